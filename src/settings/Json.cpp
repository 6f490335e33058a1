/*
 * Implements JsonValue and its text form in both directions. parseJson() drives a JsonCursor
 * through readValue(), which recurses through readArray() and readObject() and merges repeated
 * object names as they arrive, so each Object holds a name once. writeJson() walks a value with
 * appendValue(), which hands texts to appendString() and doubles to appendDouble(). Integers stay
 * as their digit text from reading to writing; decimalToDouble() converts them only when a double
 * is asked for.
 */
#include "settings/Json.h"

#include "settings/JsonCursor.h"

#include <cassert>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <system_error>
#include <unordered_map>

// ---------------------------------------------------------------- numbers

namespace {

// Converts a JSON number text (already checked against the grammar) to a
// double. std::from_chars is used because strtod follows the C locale, which
// a Qt program sets from the user's environment (a decimal comma would cut
// "0.7" short). Out of range means infinity or zero, with the sign kept.
double decimalToDouble(std::string_view text)
{
    double value = 0.0;
    const char* first = text.data();
    const char* last = text.data() + text.size();
    // The sign is taken off here so that the range check below sees digits.
    const bool negative = !text.empty() && text.front() == '-';
    if (negative)
        ++first;
    // For a number a double can hold, from_chars succeeds and the sign is put back; otherwise it
    // reports the value out of range and the digits are scanned below.
    const auto result = std::from_chars(first, last, value);
    if (result.ec == std::errc())
        return negative ? -value : value;

    // Out of range: find the decimal exponent of the first significant digit
    // to tell overflow from underflow.
    bool seenPoint = false;
    bool found = false;
    long long digitsBeforePoint = 0;
    long long zerosAfterPoint = 0;
    const char* p = first;
    // Scans the mantissa up to the exponent mark: digitsBeforePoint counts integer digits from the
    // first nonzero one, and zerosAfterPoint counts fraction zeros before it.
    for (; p != last && *p != 'e' && *p != 'E'; ++p) {
        if (*p == '.') {
            seenPoint = true;
            continue;
        }
        if (!seenPoint) {
            if (!found && *p != '0')
                found = true;
            if (found)
                ++digitsBeforePoint;
        } else if (!found) {
            if (*p == '0')
                ++zerosAfterPoint;
            else
                found = true;
        }
    }
    // Only zeros in the mantissa: the value is zero whatever the exponent.
    if (!found)
        return negative ? -0.0 : 0.0;
    // The decimal exponent of the first significant digit: "123.4" gives 2, and "0.00012" gives -4
    // (three zeros, then one place more).
    const long long position = digitsBeforePoint > 0 ? digitsBeforePoint - 1 : -(zerosAfterPoint + 1);

    long long exponent = 0;
    if (p != last) {
        ++p;  // 'e'
        bool exponentNegative = false;
        if (p != last && (*p == '+' || *p == '-')) {
            exponentNegative = *p == '-';
            ++p;
        }
        for (; p != last; ++p) {
            // Once past 1e9 the exponent stops growing, so a long run of exponent digits cannot
            // overflow long long.
            if (exponent < 1000000000LL)  // far beyond any double; saturate
                exponent = exponent * 10 + (*p - '0');
        }
        if (exponentNegative)
            exponent = -exponent;
    }
    // The true exponent decides: "123.4e400" gives 2 + 400 > 0, so infinity; "0.00012e-400" gives
    // -4 - 400, so zero.
    const double magnitude =
        position + exponent > 0 ? std::numeric_limits<double>::infinity() : 0.0;
    return negative ? -magnitude : magnitude;
}

// Shortest text that reads back as the same double: positional with at least
// one fraction digit for decimal exponents -4..15, otherwise d[.ddd]e±XX.
void appendDouble(std::string& out, double value)
{
    // NaN and the infinities are written as the words numberValue() reads back.
    if (std::isnan(value)) {
        out += "NaN";
        return;
    }
    if (std::isinf(value)) {
        out += value < 0 ? "-Infinity" : "Infinity";
        return;
    }
    char buffer[64];
    // Without a precision, to_chars gives the fewest significant digits that read back as the same
    // double.
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    const std::string_view text(buffer, static_cast<size_t>(result.ptr - buffer));

    // text is "[-]d[.ddd]e±XX"
    size_t i = 0;
    if (text[i] == '-') {
        out += '-';
        ++i;
    }
    // Collects the significant digits without the point: 1234.5 gives "12345" with exponent 3.
    std::string digits;
    for (; i < text.size() && text[i] != 'e'; ++i)
        if (text[i] != '.')
            digits += text[i];
    ++i;  // 'e'
    int exponent = 0;
    // from_chars takes no leading plus sign, so it is stepped over.
    std::from_chars(text.data() + i + (text[i] == '+' ? 1 : 0), text.data() + text.size(), exponent);

    if (exponent >= -4 && exponent <= 15) {
        if (exponent >= 0) {
            const size_t integerLength = static_cast<size_t>(exponent) + 1;
            // All digits fall in the integer part, so they are padded with zeros and given ".0":
            // 100.0 ("1", exponent 2) is written "100.0".
            if (digits.size() <= integerLength) {
                out += digits;
                out.append(integerLength - digits.size(), '0');
                out += ".0";
            } else {
                // Otherwise the point goes after exponent + 1 digits: "12345" with exponent 3
                // gives "1234.5".
                out.append(digits, 0, integerLength);
                out += '.';
                out.append(digits, integerLength, std::string::npos);
            }
        } else {
            // A negative exponent puts -exponent - 1 zeros after the point: exponent -4 with "12"
            // gives "0.00012".
            out += "0.";
            out.append(static_cast<size_t>(-exponent - 1), '0');
            out += digits;
        }
        return;
    }

    // Outside -4..15 the scientific form is kept, with a signed exponent of at least two digits:
    // 1e20 is "1e+20", and 1.5e-7 is "1.5e-07".
    out += digits[0];
    if (digits.size() > 1) {
        out += '.';
        out.append(digits, 1, std::string::npos);
    }
    out += 'e';
    out += exponent < 0 ? '-' : '+';
    const int absolute = exponent < 0 ? -exponent : exponent;
    if (absolute < 10)
        out += '0';
    out += std::to_string(absolute);
}

// Checks the form integerFromDigits() accepts: an optional minus, then "0" alone or digits without
// a leading zero, so "-0" passes and "012" fails. It is used only in asserts, hence maybe_unused.
[[maybe_unused]] bool isIntegerText(std::string_view text)
{
    size_t i = 0;
    if (i < text.size() && text[i] == '-')
        ++i;
    if (i == text.size())
        return false;
    if (text[i] == '0')
        return i + 1 == text.size();
    for (; i < text.size(); ++i)
        if (text[i] < '0' || text[i] > '9')
            return false;
    return true;
}

}  // namespace

// ---------------------------------------------------------------- the value

JsonValue::JsonValue(bool value) : type_(Type::Bool), bool_(value) {}

// Integers are held as decimal digits, the same form integerFromDigits() makes, so equality and
// writing work on the digit text.
JsonValue::JsonValue(int value) : type_(Type::Integer), text_(std::to_string(value)) {}

JsonValue::JsonValue(long long value) : type_(Type::Integer), text_(std::to_string(value)) {}

JsonValue::JsonValue(double value) : type_(Type::Double), double_(value) {}

// A null pointer gives the empty text.
JsonValue::JsonValue(const char* text) : type_(Type::String), text_(text ? text : "") {}

JsonValue::JsonValue(std::string text) : type_(Type::String), text_(std::move(text)) {}

JsonValue::JsonValue(Array elements) : type_(Type::Array), array_(std::move(elements)) {}

JsonValue::JsonValue(Object members) : type_(Type::Object)
{
    // Keep the promise that no name appears twice: a later one wins, in the
    // place of the first.
    for (auto& member : members)
        set(member.first, std::move(member.second));
}

JsonValue JsonValue::integerFromDigits(std::string digits)
{
    // The digits must already be in isIntegerText()'s form; with NDEBUG this goes unchecked.
    assert(isIntegerText(digits));
    // Zero is not negative: an integer -0 is held, and written, as 0.
    if (digits == "-0")
        digits = "0";
    JsonValue value;
    value.type_ = Type::Integer;
    value.text_ = std::move(digits);
    return value;
}

bool JsonValue::asBool() const
{
    assert(type_ == Type::Bool);
    return bool_;
}

const std::string& JsonValue::integerDigits() const
{
    assert(type_ == Type::Integer);
    return text_;
}

double JsonValue::asDouble() const
{
    assert(isNumber());
    // An Integer is converted on each call, so digits beyond double range give an infinity of
    // their sign.
    if (type_ == Type::Integer)
        return decimalToDouble(text_);
    return double_;
}

const std::string& JsonValue::asString() const
{
    assert(type_ == Type::String);
    return text_;
}

const JsonValue::Array& JsonValue::asArray() const
{
    assert(type_ == Type::Array);
    return array_;
}

JsonValue::Array& JsonValue::asArray()
{
    assert(type_ == Type::Array);
    return array_;
}

const JsonValue::Object& JsonValue::asObject() const
{
    assert(type_ == Type::Object);
    return object_;
}

JsonValue::Object& JsonValue::asObject()
{
    assert(type_ == Type::Object);
    return object_;
}

const JsonValue* JsonValue::find(std::string_view name) const
{
    if (type_ != Type::Object)
        return nullptr;
    // A linear search; since names are unique, the first match is the only one.
    for (const auto& member : object_)
        if (member.first == name)
            return &member.second;
    return nullptr;
}

void JsonValue::set(const std::string& name, JsonValue value)
{
    assert(type_ == Type::Object);
    // An existing name keeps its place and takes the new value, so set() never reorders members.
    for (auto& member : object_) {
        if (member.first == name) {
            member.second = std::move(value);
            return;
        }
    }
    object_.emplace_back(name, std::move(value));
}

bool JsonValue::isTruthy() const
{
    switch (type_) {
    case Type::Null:
        return false;
    case Type::Bool:
        return bool_;
    case Type::Integer:
        // True when any digit other than 0 appears: "0" is false and "10" is true; -0 is stored as
        // "0".
        return text_.find_first_not_of("-0") != std::string::npos;
    case Type::Double:
        return double_ != 0.0;  // NaN is true
    case Type::String:
        return !text_.empty();
    case Type::Array:
        return !array_.empty();
    case Type::Object:
        return !object_.empty();
    }
    return false;
}

bool operator==(const JsonValue& a, const JsonValue& b)
{
    // Values of different types are never equal, so Integer 1 and Double 1.0 differ.
    if (a.type_ != b.type_)
        return false;
    switch (a.type_) {
    case JsonValue::Type::Null:
        return true;
    case JsonValue::Type::Bool:
        return a.bool_ == b.bool_;
    case JsonValue::Type::Integer:
    case JsonValue::Type::String:
        return a.text_ == b.text_;
    case JsonValue::Type::Double:
        // NaN equals NaN so that a value equals what it reads back as.
        return a.double_ == b.double_ || (std::isnan(a.double_) && std::isnan(b.double_));
    case JsonValue::Type::Array:
        // Arrays and objects compare element by element in order, so the same members in another
        // order are unequal.
        return a.array_ == b.array_;
    case JsonValue::Type::Object:
        return a.object_ == b.object_;
    }
    return false;
}

// ---------------------------------------------------------------- writer

namespace {

const char hexDigits[] = "0123456789abcdef";

void appendUnicodeEscape(std::string& out, uint32_t unit)
{
    out += "\\u";
    out += hexDigits[(unit >> 12) & 0xF];
    out += hexDigits[(unit >> 8) & 0xF];
    out += hexDigits[(unit >> 4) & 0xF];
    out += hexDigits[unit & 0xF];
}

bool isContinuation(unsigned char byte)
{
    return (byte & 0xC0) == 0x80;
}

// Decodes one character of generalised UTF-8 (surrogates allowed) at `i`.
// Returns its length in bytes, or 0 when the bytes there are no character.
size_t decodeUtf8(std::string_view text, size_t i, uint32_t& codePoint)
{
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[i + k]); };
    const size_t left = text.size() - i;
    const unsigned char lead = byte(0);
    // Leads 0xC0 and 0xC1 are left out, since they could only start an overlong form of an ASCII
    // character.
    if (lead >= 0xC2 && lead <= 0xDF) {
        if (left < 2 || !isContinuation(byte(1)))
            return 0;
        codePoint = ((lead & 0x1Fu) << 6) | (byte(1) & 0x3Fu);
        return 2;
    }
    // Lead 0xED is not limited, so the three-byte forms of U+D800..U+DFFF are taken; lone
    // surrogates are kept in this generalised form.
    if (lead >= 0xE0 && lead <= 0xEF) {
        if (left < 3 || !isContinuation(byte(1)) || !isContinuation(byte(2)))
            return 0;
        if (lead == 0xE0 && byte(1) < 0xA0)
            return 0;  // overlong
        // E2 82 AC gives 0x2000 | 0x80 | 0x2C = 0x20AC.
        codePoint = ((lead & 0x0Fu) << 12) | ((byte(1) & 0x3Fu) << 6) | (byte(2) & 0x3Fu);
        return 3;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        if (left < 4 || !isContinuation(byte(1)) || !isContinuation(byte(2))
            || !isContinuation(byte(3)))
            return 0;
        if ((lead == 0xF0 && byte(1) < 0x90) || (lead == 0xF4 && byte(1) > 0x8F))
            return 0;  // overlong, or beyond U+10FFFF
        codePoint = ((lead & 0x07u) << 18) | ((byte(1) & 0x3Fu) << 12)
                    | ((byte(2) & 0x3Fu) << 6) | (byte(3) & 0x3Fu);
        return 4;
    }
    return 0;
}

void appendString(std::string& out, std::string_view text, JsonCharacters characters)
{
    out += '"';
    size_t i = 0;
    while (i < text.size()) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        // Printable ASCII is copied, with a backslash before a quote or a backslash.
        if (c >= 0x20 && c < 0x7F) {
            if (c == '"' || c == '\\')
                out += '\\';
            out += static_cast<char>(c);
            ++i;
            continue;
        }
        if (c < 0x80) {
            switch (c) {
            case '\b': out += "\\b"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\f': out += "\\f"; break;
            case '\r': out += "\\r"; break;
            default: appendUnicodeEscape(out, c); break;
            }
            ++i;
            continue;
        }
        uint32_t codePoint = 0;
        const size_t length = decodeUtf8(text, i, codePoint);
        if (length == 0) {
            // Not UTF-8: the byte is written as the character of that number,
            // so nothing is lost and the output stays valid UTF-8.
            appendUnicodeEscape(out, c);
            ++i;
            continue;
        }
        const bool surrogate = codePoint >= 0xD800 && codePoint <= 0xDFFF;
        // In Utf8 mode a character is copied as its bytes; a surrogate, and every character in
        // Ascii mode, becomes escapes.
        if (characters == JsonCharacters::Utf8 && !surrogate) {
            out.append(text, i, length);
        } else if (codePoint > 0xFFFF) {
            codePoint -= 0x10000;
            appendUnicodeEscape(out, 0xD800 + (codePoint >> 10));
            appendUnicodeEscape(out, 0xDC00 + (codePoint & 0x3FF));
        } else {
            appendUnicodeEscape(out, codePoint);
        }
        i += length;
    }
    out += '"';
}

void appendValue(std::string& out, const JsonValue& value, JsonStyle style,
                 JsonCharacters characters)
{
    // The style changes only these two separators; the output never holds a line break.
    const char* separator = style == JsonStyle::Spaced ? ", " : ",";
    const char* nameSeparator = style == JsonStyle::Spaced ? ": " : ":";
    switch (value.type()) {
    case JsonValue::Type::Null:
        out += "null";
        return;
    case JsonValue::Type::Bool:
        out += value.asBool() ? "true" : "false";
        return;
    case JsonValue::Type::Integer:
        out += value.integerDigits();
        return;
    // NaN and the infinities come out as words outside RFC 8259, which parseJson() reads back.
    case JsonValue::Type::Double:
        appendDouble(out, value.asDouble());
        return;
    case JsonValue::Type::String:
        appendString(out, value.asString(), characters);
        return;
    case JsonValue::Type::Array: {
        out += '[';
        bool first = true;
        for (const auto& element : value.asArray()) {
            if (!first)
                out += separator;
            first = false;
            appendValue(out, element, style, characters);
        }
        out += ']';
        return;
    }
    case JsonValue::Type::Object: {
        out += '{';
        bool first = true;
        for (const auto& member : value.asObject()) {
            if (!first)
                out += separator;
            first = false;
            // Member names are escaped the same way as texts, in the same characters mode.
            appendString(out, member.first, characters);
            out += nameSeparator;
            appendValue(out, member.second, style, characters);
        }
        out += '}';
        return;
    }
    }
}

}  // namespace

std::string writeJson(const JsonValue& value, JsonStyle style, JsonCharacters characters)
{
    std::string out;
    appendValue(out, value, style, characters);
    return out;
}

// ---------------------------------------------------------------- reader

namespace {

double numberValue(std::string_view text)
{
    // The cursor's number text may be one of the three words parseJson() accepts besides RFC 8259
    // numbers; any other text is a decimal number.
    if (text == "NaN")
        return std::numeric_limits<double>::quiet_NaN();
    if (text == "Infinity")
        return std::numeric_limits<double>::infinity();
    if (text == "-Infinity")
        return -std::numeric_limits<double>::infinity();
    return decimalToDouble(text);
}

// Declared ahead because readArray() and readObject() read their contents through it.
bool readValue(JsonCursor& in, JsonValue& out);

bool readArray(JsonCursor& in, JsonValue& out)
{
    if (!in.beginArray())
        return false;
    JsonValue::Array elements;
    while (in.nextElement()) {
        // Each element is built in place in the vector. On failure, out is left as it was.
        elements.emplace_back();
        if (!readValue(in, elements.back()))
            return false;
    }
    // nextElement() returns false both at the closing bracket and on an error; failed() tells the
    // two apart before the array is kept.
    if (in.failed())
        return false;
    out = JsonValue(std::move(elements));
    return true;
}

bool readObject(JsonCursor& in, JsonValue& out)
{
    if (!in.beginObject())
        return false;
    JsonValue::Object members;
    // Where each name stands, for objects large enough that a linear search
    // for repeated names would cost too much.
    std::unordered_map<std::string, size_t> index;
    // A linear scan is used up to 16 members. When the 17th value arrives, the map is filled once
    // from the members so far and then kept up to date as names are added.
    constexpr size_t indexFrom = 16;
    std::string name;
    while (in.nextMember(&name)) {
        JsonValue value;
        if (!readValue(in, value))
            return false;

        // A repeated name: the last value counts, in the first one's place.
        size_t found = members.size();
        if (members.size() < indexFrom) {
            for (size_t k = 0; k < members.size(); ++k)
                if (members[k].first == name) {
                    found = k;
                    break;
                }
        } else {
            if (index.empty())
                for (size_t k = 0; k < members.size(); ++k)
                    index.emplace(members[k].first, k);
            const auto it = index.find(name);
            if (it != index.end())
                found = it->second;
            else
                index.emplace(name, members.size());
        }
        // For a repeated name, {"a":1,"b":2,"a":3} ends as a=3, b=2, with a still first.
        if (found < members.size())
            members[found].second = std::move(value);
        else
            members.emplace_back(std::move(name), std::move(value));
    }
    // nextMember() also returns false on an error, so a broken object is not kept.
    if (in.failed())
        return false;
    // Taken over as it stands: its names are unique already.
    out = JsonValue(JsonValue::Object());
    // Assigning through asObject() skips the Object constructor, which would call set(), a linear
    // search, once per member.
    out.asObject() = std::move(members);
    return true;
}

bool readValue(JsonCursor& in, JsonValue& out)
{
    switch (in.peek()) {
    case JsonCursor::Kind::Null:
        out = JsonValue();
        return in.readNull();
    case JsonCursor::Kind::Bool: {
        bool truth = false;
        if (!in.readBool(&truth))
            return false;
        out = JsonValue(truth);
        return true;
    }
    case JsonCursor::Kind::Number: {
        std::string_view text;
        bool integer = false;
        if (!in.readNumber(&text, &integer))
            return false;
        // An integer keeps its digit text, so 12345678901234567890 survives unchanged; any other
        // number becomes a double.
        out = integer ? JsonValue::integerFromDigits(std::string(text))
                      : JsonValue(numberValue(text));
        return true;
    }
    case JsonCursor::Kind::String: {
        std::string text;
        if (!in.readString(&text))
            return false;
        out = JsonValue(std::move(text));
        return true;
    }
    case JsonCursor::Kind::Array:
        return readArray(in, out);
    case JsonCursor::Kind::Object:
        return readObject(in, out);
    case JsonCursor::Kind::None:
        break;
    }
    // No value begins here: the cursor says why.
    return in.skipValue();
}

}  // namespace

std::optional<JsonValue> parseJson(std::string_view text, std::string* error)
{
    JsonCursor in(text);
    JsonValue value;
    // finish() must succeed too, so the one value has to be the whole text apart from the white
    // space around it.
    if (readValue(in, value) && in.finish())
        return value;
    // The reason is written only on failure; on success *error is left untouched.
    if (error)
        *error = in.error();
    return std::nullopt;
}
