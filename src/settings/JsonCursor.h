#pragma once

// Walks one JSON text value by value, in the grammar parseJson() reads (it
// builds its values with this cursor), keeping only what the caller asks
// for: a large document can be checked whole while a few of its values are
// taken out, at no cost for the rest.
//
//   JsonCursor in(text);
//   std::string name, id;
//   if (in.peek() == JsonCursor::Kind::Object) {
//       in.beginObject();
//       while (in.nextMember(&name))
//           name == "id" && in.peek() == JsonCursor::Kind::String ? in.readString(&id)
//                                                                 : in.skipValue();
//   } else {
//       in.skipValue();
//   }
//   if (!in.finish())
//       ... in.error() says why, as parseJson() would ...
//
// The first error ends the walk: every later call returns false at once, so
// loops over elements and members end, and finish() fails with that error.

#include <cstddef>
#include <string>
#include <string_view>

class JsonCursor {
public:
    // What the next value is, from its first byte; None where no value can
    // begin (reading or skipping it then fails).
    enum class Kind { Null, Bool, Number, String, Array, Object, None };

    // Arrays and objects nest at most this deep.
    static constexpr int kMaxDepth = 512;

    // The text is not copied: it must outlive the cursor.
    explicit JsonCursor(std::string_view text);

    Kind peek() const;

    // Each reads a value of the kind peek() gave and moves past it, handing
    // out what it read where the pointer is given. A number comes as its
    // text ("-1.5e3", "NaN", "-Infinity"); `integer` tells an integer.
    bool readNull();
    bool readBool(bool* value = nullptr);
    bool readNumber(std::string_view* text = nullptr, bool* integer = nullptr);
    // Replaces *text with the decoded text.
    bool readString(std::string* text = nullptr);

    // Enters an array; then each nextElement() that returns true is followed
    // by reading or skipping one element, until it returns false at the
    // closing bracket (or at an error).
    bool beginArray();
    bool nextElement();
    // The same for an object: nextMember() reads the member's name and the
    // colon, and the caller reads or skips its value.
    bool beginObject();
    bool nextMember(std::string* name = nullptr);

    // Checks the next value whole and moves past it, keeping nothing.
    bool skipValue();

    // After the last value: true when only white space is left and no error
    // came up on the way.
    bool finish();

    bool failed() const { return !error_.empty(); }
    // A one-line reason with the byte offset; empty while nothing failed.
    const std::string& error() const { return error_; }
    // Values begun so far, elements and member values included.
    std::size_t valueCount() const { return values_; }

private:
    bool fail(const std::string& reason, std::size_t offset);
    bool failUnexpected();
    bool atEnd() const { return pos_ >= text_.size(); }
    char current() const { return text_[pos_]; }
    void skipWhiteSpace();
    bool consumeWord(std::string_view word);
    bool readHex4(std::size_t at, unsigned& unit);
    // A text or a member's name, which is no value of its own.
    bool scanString(std::string* out);
    bool enter(char open);
    // Moves past the separator before the next element or member, or past
    // the closing `close`; true when an element or member follows.
    bool nextEntry(char close);

    std::string_view text_;
    std::size_t pos_ = 0;
    int depth_ = 0;
    // A container was just entered: no separator before its first entry.
    bool entered_ = false;
    std::size_t values_ = 0;
    std::string error_;
};
