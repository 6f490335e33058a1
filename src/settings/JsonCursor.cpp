/*
 * Checks JSON text with one moving offset and a single error string that, once set, makes every
 * reading method return false at once. Each read method and enter() counts one value, checks its
 * grammar and advances pos_. Callers walk containers through nextEntry(), which uses entered_ to
 * tell the first entry (no comma) from later ones and tracks depth_ against kMaxDepth. skipValue()
 * drives the same methods recursively by peek()'s kind. Strings are decoded to UTF-8 with their
 * escapes resolved, while numbers are handed back as their source text.
 */
#include "settings/JsonCursor.h"

#include <cstdint>

namespace {

const char hexDigits[] = "0123456789abcdef";

// Formats a byte from its high and low four bits as two lowercase hex digits after 0x: 0x1F gives
// "0x1f".
std::string hexByte(unsigned char c)
{
    return std::string("0x") + hexDigits[c >> 4] + hexDigits[c & 0xF];
}

// Encodes one code point by the range it falls in: 0xE9 is below 0x800, so it becomes 0xC3 0xA9
// (0xC0|0x03, then 0x80|0x29). No upper bound is checked here; readHex4 and surrogate pairing keep
// values at most 0x10FFFF.
void appendUtf8(std::string& out, uint32_t codePoint)
{
    // Surrogates take the three-byte form like any other BMP character.
    if (codePoint < 0x80) {
        out += static_cast<char>(codePoint);
    } else if (codePoint < 0x800) {
        out += static_cast<char>(0xC0 | (codePoint >> 6));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    } else if (codePoint < 0x10000) {
        out += static_cast<char>(0xE0 | (codePoint >> 12));
        out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (codePoint >> 18));
        out += static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    }
}

}  // namespace

JsonCursor::JsonCursor(std::string_view text) : text_(text)
{
    // A UTF-8 byte-order mark at the start is an error at offset 0 rather than being skipped.
    // Otherwise leading white space is passed so that peek() sees the first value.
    if (text_.substr(0, 3) == "\xEF\xBB\xBF")
        fail("byte-order mark", 0);
    else
        skipWhiteSpace();
}

bool JsonCursor::fail(const std::string& reason, std::size_t offset)
{
    // Only the first error is kept, so later failures that follow from it leave the message
    // unchanged. Returning false lets callers write return fail(...).
    if (error_.empty())
        error_ = reason + " at offset " + std::to_string(offset);
    return false;
}

bool JsonCursor::failUnexpected()
{
    if (atEnd())
        return fail("unexpected end of input", pos_);
    const unsigned char c = static_cast<unsigned char>(current());
    // Printable ASCII other than space is quoted as itself. Space, control bytes and bytes from
    // 0x7F up are shown in hex, so a tab appears as 0x09.
    if (c > 0x20 && c < 0x7F)
        return fail(std::string("unexpected character '") + static_cast<char>(c) + "'", pos_);
    return fail("unexpected byte " + hexByte(c), pos_);
}

void JsonCursor::skipWhiteSpace()
{
    while (!atEnd()) {
        const char c = current();
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r')
            break;
        ++pos_;
    }
}

bool JsonCursor::consumeWord(std::string_view word)
{
    // On a mismatch, pos_ advances over the matching bytes so the error points at the first wrong
    // one. "nulx" points at 'x', while "nul" at the end of input gives an unexpected end of input.
    if (text_.substr(pos_, word.size()) != word) {
        // Point at the first byte that differs.
        for (std::size_t k = 0; k < word.size(); ++k, ++pos_)
            if (atEnd() || current() != word[k])
                break;
        return failUnexpected();
    }
    pos_ += word.size();
    return true;
}

JsonCursor::Kind JsonCursor::peek() const
{
    // Only the first byte is looked at, so 't' or 'N' may still fail to read as true or NaN. After
    // an error this returns None, which stops loops built on peek().
    if (failed() || atEnd())
        return Kind::None;
    switch (current()) {
    case '{':
        return Kind::Object;
    case '[':
        return Kind::Array;
    case '"':
        return Kind::String;
    case 't':
    case 'f':
        return Kind::Bool;
    case 'n':
        return Kind::Null;
    case 'N':
    case 'I':
    case '-':
        return Kind::Number;
    default:
        return current() >= '0' && current() <= '9' ? Kind::Number : Kind::None;
    }
}

bool JsonCursor::readNull()
{
    if (failed())
        return false;
    // Counted before the word is checked, so a malformed value still counts toward valueCount().
    ++values_;
    return consumeWord("null");
}

bool JsonCursor::readBool(bool* value)
{
    if (failed())
        return false;
    ++values_;
    // Anything not starting with 't' is checked against "false", so input such as "x" fails at its
    // first byte.
    const bool truth = !atEnd() && current() == 't';
    if (!consumeWord(truth ? "true" : "false"))
        return false;
    if (value)
        *value = truth;
    return true;
}

bool JsonCursor::readNumber(std::string_view* text, bool* integer)
{
    if (failed())
        return false;
    ++values_;
    // Accepts NaN, Infinity or -Infinity, or else an optional minus, then 0 or a digit run, an
    // optional fraction and an optional exponent. whole stays true only for the plain integer
    // form, so "-0" is an integer and "1e3" is not.
    const std::size_t start = pos_;
    bool whole = true;
    const auto isDigit = [this] { return !atEnd() && current() >= '0' && current() <= '9'; };
    if (!atEnd() && current() == 'N') {
        if (!consumeWord("NaN"))
            return false;
        whole = false;
    } else if (!atEnd() && current() == 'I') {
        if (!consumeWord("Infinity"))
            return false;
        whole = false;
    } else {
        if (!atEnd() && current() == '-')
            ++pos_;
        if (!atEnd() && current() == 'I') {
            if (!consumeWord("Infinity"))
                return false;
            whole = false;
        } else {
            if (!isDigit())
                return failUnexpected();
            // A single 0 must not be followed by a digit: "012" fails at the offset of the 0,
            // while "0.5" goes on to the fraction.
            if (current() == '0') {
                ++pos_;
                if (isDigit())
                    return fail("leading zero", pos_ - 1);
            } else {
                while (isDigit())
                    ++pos_;
            }
            if (!atEnd() && current() == '.') {
                whole = false;
                ++pos_;
                if (!isDigit())
                    return failUnexpected();
                while (isDigit())
                    ++pos_;
            }
            if (!atEnd() && (current() == 'e' || current() == 'E')) {
                whole = false;
                ++pos_;
                if (!atEnd() && (current() == '+' || current() == '-'))
                    ++pos_;
                if (!isDigit())
                    return failUnexpected();
                while (isDigit())
                    ++pos_;
            }
        }
    }
    // The text is a view into the input and stays valid only as long as the input does.
    if (text)
        *text = text_.substr(start, pos_ - start);
    if (integer)
        *integer = whole;
    return true;
}

// Reads the four hex digits of a \u escape whose backslash is at `at`.
bool JsonCursor::readHex4(std::size_t at, unsigned& unit)
{
    unit = 0;
    for (std::size_t k = at + 2; k < at + 6; ++k) {
        if (k >= text_.size()) {
            pos_ = k;
            return failUnexpected();
        }
        const char c = text_[k];
        unsigned digit;
        if (c >= '0' && c <= '9')
            digit = static_cast<unsigned>(c - '0');
        else if (c >= 'a' && c <= 'f')
            digit = static_cast<unsigned>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F')
            digit = static_cast<unsigned>(c - 'A' + 10);
        else
            return fail("invalid \\u escape", at);
        unit = unit * 16 + digit;
    }
    return true;
}

bool JsonCursor::readString(std::string* text)
{
    if (failed())
        return false;
    ++values_;
    return scanString(text);
}

bool JsonCursor::scanString(std::string* out)
{
    if (atEnd() || current() != '"')
        return failUnexpected();
    if (out)
        out->clear();
    // start marks the opening quote, which is where an unterminated text is reported.
    const std::size_t start = pos_;
    ++pos_;  // opening quote
    for (;;) {
        // Take the plain run at once; bytes above 0x7F pass as they are.
        const std::size_t runStart = pos_;
        while (!atEnd()) {
            const unsigned char c = static_cast<unsigned char>(current());
            // The run stops at a quote, a backslash or a control byte below 0x20, and each of
            // these stops is handled below.
            if (c == '"' || c == '\\' || c < 0x20)
                break;
            ++pos_;
        }
        if (out)
            out->append(text_, runStart, pos_ - runStart);
        if (atEnd())
            return fail("unterminated text", start);
        const unsigned char c = static_cast<unsigned char>(current());
        if (c == '"') {
            ++pos_;
            return true;
        }
        if (c < 0x20)
            return fail("control character " + hexByte(c) + " in text", pos_);
        // Backslash.
        const std::size_t escape = pos_;
        // A backslash as the final byte leaves the text unterminated.
        if (escape + 1 >= text_.size())
            return fail("unterminated text", start);
        const char kind = text_[escape + 1];
        pos_ = escape + 2;
        char plain = 0;
        switch (kind) {
        case '"': plain = '"'; break;
        case '\\': plain = '\\'; break;
        case '/': plain = '/'; break;
        case 'b': plain = '\b'; break;
        case 'f': plain = '\f'; break;
        case 'n': plain = '\n'; break;
        case 'r': plain = '\r'; break;
        case 't': plain = '\t'; break;
        case 'u': {
            unsigned unit;
            if (!readHex4(escape, unit))
                return false;
            pos_ = escape + 6;
            // A high surrogate is paired only when the next escape is a low surrogate. D83D
            // followed by DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
            if (unit >= 0xD800 && unit <= 0xDBFF && text_.substr(pos_, 2) == "\\u") {
                unsigned low;
                if (!readHex4(pos_, low))
                    return false;
                if (low >= 0xDC00 && low <= 0xDFFF) {
                    unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
                    pos_ += 6;
                }
                // Otherwise the high one stands alone and the next escape
                // is read on its own.
            }
            if (out)
                appendUtf8(*out, unit);
            // continue skips the single-byte append below, since the UTF-8 bytes are already
            // added.
            continue;
        }
        default: {
            const unsigned char k = static_cast<unsigned char>(kind);
            if (k > 0x20 && k < 0x7F)
                return fail(std::string("invalid escape '\\") + kind + "'", escape);
            return fail("invalid escape", escape);
        }
        }
        if (out)
            *out += plain;
    }
}

bool JsonCursor::enter(char open)
{
    if (failed())
        return false;
    ++values_;
    // The value is counted even when the bracket is missing. The depth check comes after the
    // bracket check, so nesting past kMaxDepth is reported at the offset of the bracket that would
    // exceed it.
    if (atEnd() || current() != open)
        return failUnexpected();
    if (depth_ >= kMaxDepth)
        return fail("nesting deeper than " + std::to_string(kMaxDepth) + " levels", pos_);
    ++depth_;
    ++pos_;
    entered_ = true;
    return true;
}

bool JsonCursor::nextEntry(char close)
{
    if (failed())
        return false;
    skipWhiteSpace();
    // Right after enter(), the first call takes no comma: a close bracket ends an empty container,
    // and anything else is the first entry. Later calls need a comma or the close bracket, so "[1
    // 2]" fails at the 2. "[1,]" fails instead in the element read that follows.
    if (entered_) {
        entered_ = false;
        if (atEnd() || current() != close)
            return true;
    } else {
        if (atEnd())
            return failUnexpected();
        if (current() == ',') {
            ++pos_;
            skipWhiteSpace();
            return true;
        }
        if (current() != close)
            return failUnexpected();
    }
    // Leaving the container moves pos_ past the close bracket and lowers depth_. White space after
    // it is skipped by the next nextEntry() or by finish().
    ++pos_;
    --depth_;
    return false;
}

bool JsonCursor::beginArray()
{
    return enter('[');
}

bool JsonCursor::nextElement()
{
    return nextEntry(']');
}

bool JsonCursor::beginObject()
{
    return enter('{');
}

bool JsonCursor::nextMember(std::string* name)
{
    if (!nextEntry('}'))
        return false;
    // The name goes through scanString, so it is decoded like a text but is not counted as a
    // value.
    if (!scanString(name))
        return false;
    skipWhiteSpace();
    if (atEnd() || current() != ':')
        return failUnexpected();
    ++pos_;
    skipWhiteSpace();
    return true;
}

bool JsonCursor::skipValue()
{
    switch (peek()) {
    case Kind::Null:
        return readNull();
    case Kind::Bool:
        return readBool();
    case Kind::Number:
        return readNumber();
    case Kind::String:
        return readString();
    case Kind::Array:
        if (!beginArray())
            return false;
        // The loop ends at the closing bracket or on an error, and failed() tells which of the two
        // happened.
        while (nextElement())
            if (!skipValue())
                return false;
        return !failed();
    case Kind::Object:
        if (!beginObject())
            return false;
        while (nextMember())
            if (!skipValue())
                return false;
        return !failed();
    case Kind::None:
        break;
    }
    // After an earlier error peek() gives None, and that error is kept. Otherwise the byte where
    // no value can begin is reported.
    return failed() ? false : failUnexpected();
}

bool JsonCursor::finish()
{
    if (failed())
        return false;
    skipWhiteSpace();
    // Anything other than white space after the last value, such as a second value, fails at its
    // first byte.
    return atEnd() || failUnexpected();
}
