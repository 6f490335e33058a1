#pragma once

// The program's one JSON reader and writer: settings.dat, the chat request
// body and the service's replies all go through it. The reader builds its
// values with JsonCursor, which also walks a text without building them.
//
// Texts are held as UTF-8. A lone UTF-16 surrogate read from a \u escape is
// kept in the generalised UTF-8 form (three bytes, as if it were a character),
// so that it is written back as the same escape.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class JsonValue {
public:
    enum class Type { Null, Bool, Integer, Double, String, Array, Object };
    using Array = std::vector<JsonValue>;
    using Member = std::pair<std::string, JsonValue>;
    // Members in the order they came in; no name appears twice.
    using Object = std::vector<Member>;

    JsonValue() = default;  // null
    JsonValue(bool value);
    JsonValue(int value);
    JsonValue(long long value);
    JsonValue(double value);
    JsonValue(const char* text);
    JsonValue(std::string text);
    JsonValue(Array elements);
    JsonValue(Object members);

    // An integer of any size, given as its decimal digits with an optional
    // leading minus sign ("-123", "123456789012345678901234567890"); "-0" is
    // taken as 0.
    static JsonValue integerFromDigits(std::string digits);

    Type type() const { return type_; }
    bool isNull() const { return type_ == Type::Null; }
    bool isBool() const { return type_ == Type::Bool; }
    bool isNumber() const { return type_ == Type::Integer || type_ == Type::Double; }
    bool isString() const { return type_ == Type::String; }
    bool isArray() const { return type_ == Type::Array; }
    bool isObject() const { return type_ == Type::Object; }

    // Accessors; calling one for another type is a programming error.
    bool asBool() const;
    const std::string& integerDigits() const;  // Integer only
    double asDouble() const;                    // Integer or Double
    const std::string& asString() const;
    const Array& asArray() const;
    Array& asArray();
    const Object& asObject() const;
    Object& asObject();

    // Object member lookup; nullptr when absent or when this is no object.
    const JsonValue* find(std::string_view name) const;
    // Sets a member of an object: replaces the value in its place, or adds the
    // member last.
    void set(const std::string& name, JsonValue value);

    // Truth test: false for false, null, a number equal to zero, an empty
    // text, an empty array and an empty object; true for everything else.
    bool isTruthy() const;

    // Structural equality: members compare in order; an Integer equals only
    // an Integer of the same digits; Doubles compare by value, with NaN equal
    // to NaN so that a value equals what its written form reads back as.
    friend bool operator==(const JsonValue& a, const JsonValue& b);
    friend bool operator!=(const JsonValue& a, const JsonValue& b) { return !(a == b); }

private:
    Type type_ = Type::Null;
    bool bool_ = false;
    double double_ = 0.0;
    std::string text_;  // String: the text; Integer: the digits
    Array array_;
    Object object_;
};

enum class JsonStyle {
    Spaced,   // ", " between members and elements, ": " after a name
    Compact,  // "," and ":" with no blanks
};

// Reads exactly one JSON value (RFC 8259, plus NaN, Infinity and -Infinity)
// with optional white space around it. On failure returns no value and, when
// `error` is given, a one-line reason with the byte offset. Arrays and objects
// nest at most 512 deep. Bytes of a text outside escapes are kept as they are,
// even when they are no UTF-8.
std::optional<JsonValue> parseJson(std::string_view text, std::string* error = nullptr);

enum class JsonCharacters {
    Ascii,  // every character above U+007F as a \u escape
    Utf8,   // characters above U+007F as themselves; a lone surrogate, which
            // is no character, still as its \u escape
};

// Writes the value on one line, with no trailing line break. A byte of a text
// that is no UTF-8 is written as the \u escape of the character with that
// number (0xFF as \u00ff), so the output is always valid UTF-8.
std::string writeJson(const JsonValue& value, JsonStyle style = JsonStyle::Spaced,
                      JsonCharacters characters = JsonCharacters::Ascii);
