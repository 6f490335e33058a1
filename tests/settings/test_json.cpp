/*
 * Tests the JSON reader, writer and value type. parseJson turns text into a JsonValue or an error
 * ending in " at offset N". writeJson writes a value in the spaced default form or in
 * JsonStyle::Compact, escaping non-ASCII by default or writing it as itself with
 * JsonCharacters::Utf8. JsonCursor passes over text without building a value, and is expected to
 * accept and refuse exactly what parseJson does, with the same error text. Most tests read, write
 * and read again; values keep integers apart from doubles, keep object members in their given
 * order, and keep lone surrogates.
 */
#include <QtTest>

#include <cmath>
#include <limits>
#include <string>

#include "settings/Json.h"
#include "settings/JsonCursor.h"

// Lets JsonValue sit in a QTest data column and be fetched with QFETCH.
Q_DECLARE_METATYPE(JsonValue)

namespace {

// Copies the array into a std::string, the form parseJson and the cursor take.
std::string bytes(const QByteArray& data)
{
    return std::string(data.constData(), static_cast<size_t>(data.size()));
}

// Passes over the text with the cursor, building nothing: the reason it
// fails, empty when it does not.
std::string skipError(const QByteArray& text)
{
    // The copy is held in a local so the text lives as long as the cursor that reads it.
    const std::string owned = bytes(text);
    JsonCursor in(owned);
    // finish is what refuses text after the value, as the "two values" row shows, so both steps
    // must pass for an empty result.
    if (in.skipValue() && in.finish())
        return std::string();
    return in.error();
}

JsonValue parsed(const QByteArray& text)
{
    std::string error;
    const auto value = parseJson(bytes(text), &error);
    if (!value)
        qFatal("could not read %s: %s", text.constData(), error.c_str());
    return *value;
}

}  // namespace

class TestJson : public QObject {
    Q_OBJECT

private slots:
    void readThenWrite_data();
    void readThenWrite();
    void writeBuilt_data();
    void writeBuilt();
    void compactStyle();
    void utf8Characters_data();
    void utf8Characters();
    void rejected_data();
    void rejected();
    void truth_data();
    void truth();
    void equality_data();
    void equality();
    void lookupAndSet();
    void integerAsDouble_data();
    void integerAsDouble();
    void deepNesting();
};

// Each input is read and written in the settings-file form; the output must be
// exact, and must itself read back to the same value and write the same.
void TestJson::readThenWrite_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QByteArray>("expected");

    // The form: one line, ", " and ": ", nothing else.
    QTest::newRow("defaults record")
        << QByteArray("{\"nvda_focus_first_item\":true,\"model_name\":\"gpt-3.5-turbo\","
                      "\"menu_wrapping_enabled\":true}")
        << QByteArray("{\"nvda_focus_first_item\": true, \"model_name\": \"gpt-3.5-turbo\", "
                      "\"menu_wrapping_enabled\": true}");
    QTest::newRow("nested and empty containers")
        << QByteArray("{\"a\":[1,[],{},{\"b\":null,\"c\":false}],\"d\":{}}")
        << QByteArray("{\"a\": [1, [], {}, {\"b\": null, \"c\": false}], \"d\": {}}");
    // White space inside an empty container is dropped.
    QTest::newRow("empty array") << QByteArray("[ ]") << QByteArray("[]");
    QTest::newRow("empty object") << QByteArray(" {\t} ") << QByteArray("{}");
    QTest::newRow("bare scalar") << QByteArray("  null\n") << QByteArray("null");
    // CR LF, tabs, indentation and a space before the colon are all white space to the reader.
    QTest::newRow("multi-line indented CRLF")
        << QByteArray("{\r\n    \"a\": [\r\n        1,\r\n        2\r\n    ],\r\n\t\"b\" :\"x\"\r\n}\r\n")
        << QByteArray("{\"a\": [1, 2], \"b\": \"x\"}");

    // Objects: order as given, a repeated name keeps its first place and its
    // last value.
    QTest::newRow("member order kept")
        << QByteArray("{\"z\":1,\"a\":2,\"m\":3}") << QByteArray("{\"z\": 1, \"a\": 2, \"m\": 3}");
    // "a" keeps its first place but takes 3, its last value.
    QTest::newRow("duplicate member")
        << QByteArray("{\"a\":1,\"b\":2,\"a\":3}") << QByteArray("{\"a\": 3, \"b\": 2}");
    // Eighteen distinct names with two repeats: k3 and k16 stay in their places and take "x" and
    // "y".
    QTest::newRow("duplicate in a large object")
        << QByteArray("{\"k0\":0,\"k1\":1,\"k2\":2,\"k3\":3,\"k4\":4,\"k5\":5,\"k6\":6,\"k7\":7,"
                      "\"k8\":8,\"k9\":9,\"k10\":10,\"k11\":11,\"k12\":12,\"k13\":13,\"k14\":14,"
                      "\"k15\":15,\"k16\":16,\"k3\":\"x\",\"k16\":\"y\",\"k17\":17}")
        << QByteArray("{\"k0\": 0, \"k1\": 1, \"k2\": 2, \"k3\": \"x\", \"k4\": 4, \"k5\": 5, "
                      "\"k6\": 6, \"k7\": 7, \"k8\": 8, \"k9\": 9, \"k10\": 10, \"k11\": 11, "
                      "\"k12\": 12, \"k13\": 13, \"k14\": 14, \"k15\": 15, \"k16\": \"y\", "
                      "\"k17\": 17}");

    // Text escapes.
    QTest::newRow("quote") << QByteArray("\"a\\\"b\"") << QByteArray("\"a\\\"b\"");
    QTest::newRow("backslash") << QByteArray("\"a\\\\b\"") << QByteArray("\"a\\\\b\"");
    QTest::newRow("short escapes")
        << QByteArray("\"\\b\\t\\n\\f\\r\"") << QByteArray("\"\\b\\t\\n\\f\\r\"");
    QTest::newRow("U+0000") << QByteArray("\"\\u0000\"") << QByteArray("\"\\u0000\"");
    QTest::newRow("U+000B as \\u") << QByteArray("\"\\u000B\"") << QByteArray("\"\\u000b\"");
    QTest::newRow("U+001F") << QByteArray("\"\\u001f\"") << QByteArray("\"\\u001f\"");
    // The raw DEL byte is escaped on output, although the reader accepts it unescaped.
    QTest::newRow("raw U+007F") << QByteArray("\"\x7f\"") << QByteArray("\"\\u007f\"");
    // The default form escapes every character beyond ASCII.
    QTest::newRow("U+0080") << QByteArray("\"\xc2\x80\"") << QByteArray("\"\\u0080\"");
    QTest::newRow("raw e-acute") << QByteArray("\"caf\xc3\xa9\"") << QByteArray("\"caf\\u00e9\"");
    QTest::newRow("upper-case hex") << QByteArray("\"\\u00E9\"") << QByteArray("\"\\u00e9\"");
    QTest::newRow("U+FFFF") << QByteArray("\"\xef\xbf\xbf\"") << QByteArray("\"\\uffff\"");
    // A character beyond U+FFFF is written as a UTF-16 surrogate pair of escapes.
    QTest::newRow("non-BMP raw")
        << QByteArray("\"\xf0\x9f\x98\x80\"") << QByteArray("\"\\ud83d\\ude00\"");
    QTest::newRow("non-BMP from pair")
        << QByteArray("\"\\uD83D\\uDE00\"") << QByteArray("\"\\ud83d\\ude00\"");
    QTest::newRow("U+10FFFF") << QByteArray("\"\xf4\x8f\xbf\xbf\"") << QByteArray("\"\\udbff\\udfff\"");
    // A lone surrogate is kept and written back as the same escape, not replaced.
    QTest::newRow("lone high surrogate")
        << QByteArray("\"a\\ud800b\"") << QByteArray("\"a\\ud800b\"");
    QTest::newRow("lone low surrogate") << QByteArray("\"\\udc00\"") << QByteArray("\"\\udc00\"");
    QTest::newRow("high surrogate at the end") << QByteArray("\"\\ud800\"") << QByteArray("\"\\ud800\"");
    QTest::newRow("high surrogate then other escape")
        << QByteArray("\"\\ud800\\u0041\"") << QByteArray("\"\\ud800A\"");
    // The first high has no partner and the second pairs with the low, so both come out as they
    // were read.
    QTest::newRow("two highs then a low")
        << QByteArray("\"\\ud800\\ud83d\\ude00\"") << QByteArray("\"\\ud800\\ud83d\\ude00\"");
    // \/ reads as /, and / is not escaped on output.
    QTest::newRow("solidus not escaped") << QByteArray("\"a\\/b/c\"") << QByteArray("\"a/b/c\"");
    QTest::newRow("escapes in a name")
        << QByteArray("{\"\\u00e9\\n\":1}") << QByteArray("{\"\\u00e9\\n\": 1}");

    // Integers keep their digits.
    QTest::newRow("zero") << QByteArray("0") << QByteArray("0");
    // An integer zero keeps no sign, unlike the double -0.0 further down.
    QTest::newRow("minus zero integer has no sign") << QByteArray("-0") << QByteArray("0");
    QTest::newRow("minus zero integer in an object") << QByteArray("{\"a\": -0}") << QByteArray("{\"a\": 0}");
    QTest::newRow("negative integer") << QByteArray("-42") << QByteArray("-42");
    // Integers beyond 64 bits keep every digit.
    QTest::newRow("big integer")
        << QByteArray("123456789012345678901234567890") << QByteArray("123456789012345678901234567890");
    QTest::newRow("big negative integer")
        << QByteArray("-98765432109876543210987654321") << QByteArray("-98765432109876543210987654321");

    // Doubles: shortest digits, positional for exponents -4..15.
    QTest::newRow("100.0") << QByteArray("100.0") << QByteArray("100.0");
    QTest::newRow("1E2") << QByteArray("1E2") << QByteArray("100.0");
    QTest::newRow("0.1e1") << QByteArray("0.1e1") << QByteArray("1.0");
    QTest::newRow("0.7") << QByteArray("0.7") << QByteArray("0.7");
    QTest::newRow("-2.5") << QByteArray("-2.5") << QByteArray("-2.5");
    QTest::newRow("0.0001") << QByteArray("0.0001") << QByteArray("0.0001");
    // 1e-5 has exponent −5, below −4, so the exponent form is used, with a sign and at least two
    // digits.
    QTest::newRow("1e-05") << QByteArray("0.00001") << QByteArray("1e-05");
    QTest::newRow("1.25e-5") << QByteArray("0.0000125") << QByteArray("1.25e-05");
    // Exponent 15 is the highest still written positionally.
    QTest::newRow("exponent 15") << QByteArray("123456789012345e0") << QByteArray("123456789012345.0");
    QTest::newRow("1e15") << QByteArray("1e15") << QByteArray("1000000000000000.0");
    // At exponent 16 the exponent form starts, with a plus sign.
    QTest::newRow("1e+16") << QByteArray("1e16") << QByteArray("1e+16");
    QTest::newRow("1.5e+300") << QByteArray("15e299") << QByteArray("1.5e+300");
    QTest::newRow("largest double")
        << QByteArray("1.7976931348623157e308") << QByteArray("1.7976931348623157e+308");
    // 4.9e-324 rounds to the smallest subnormal, whose shortest digits that read back the same are
    // 5e-324.
    QTest::newRow("smallest double") << QByteArray("4.9e-324") << QByteArray("5e-324");
    QTest::newRow("shortest of 0.1+0.2")
        << QByteArray("0.30000000000000004") << QByteArray("0.30000000000000004");
    QTest::newRow("minus zero double") << QByteArray("-0.0") << QByteArray("-0.0");
    // Overflow reads as infinity and is written as the bare word Infinity, which the reader
    // accepts in turn.
    QTest::newRow("1e400 overflows") << QByteArray("1e400") << QByteArray("Infinity");
    QTest::newRow("-1e400 overflows") << QByteArray("-1e400") << QByteArray("-Infinity");
    // The leading zeros only bring the value down to 1.23e396, which is still beyond the double
    // range.
    QTest::newRow("long mantissa overflows")
        << QByteArray("0.000123e400") << QByteArray("Infinity");
    // Underflow gives zero and keeps its sign, as the next row shows.
    QTest::newRow("1e-400 underflows") << QByteArray("1e-400") << QByteArray("0.0");
    QTest::newRow("-1e-400 underflows") << QByteArray("-1e-400") << QByteArray("-0.0");
    // An exponent larger than any integer type still gives infinity, not an error.
    QTest::newRow("huge exponent") << QByteArray("1e99999999999999999999")
                                   << QByteArray("Infinity");
    // NaN, Infinity and -Infinity are accepted as words, beyond standard JSON.
    QTest::newRow("NaN") << QByteArray("NaN") << QByteArray("NaN");
    QTest::newRow("Infinity") << QByteArray("Infinity") << QByteArray("Infinity");
    QTest::newRow("-Infinity") << QByteArray("[-Infinity]") << QByteArray("[-Infinity]");

    // Bytes that are no UTF-8 pass the reader and come out as \u00XX.
    QTest::newRow("invalid UTF-8 byte") << QByteArray("\"a\xff\"") << QByteArray("\"a\\u00ff\"");
    QTest::newRow("truncated sequence")
        << QByteArray("\"\xe2\x82\"") << QByteArray("\"\\u00e2\\u0082\"");
    // An overlong form is not decoded; each of its bytes is escaped on its own.
    QTest::newRow("overlong slash") << QByteArray("\"\xc0\xaf\"") << QByteArray("\"\\u00c0\\u00af\"");
    QTest::newRow("beyond U+10FFFF")
        << QByteArray("\"\xf4\x90\x80\x80\"") << QByteArray("\"\\u00f4\\u0090\\u0080\\u0080\"");
}

void TestJson::readThenWrite()
{
    QFETCH(QByteArray, input);
    QFETCH(QByteArray, expected);

    const JsonValue value = parsed(input);
    const std::string written = writeJson(value);
    // The output must match exactly, and the cursor must accept the same input.
    QCOMPARE(QByteArray::fromStdString(written), expected);
    QCOMPARE(skipError(input), std::string());

    // Reading the expected text and writing it again must give it back unchanged, so the written
    // form is a fixed point.
    const JsonValue again = parsed(expected);
    QCOMPARE(QByteArray::fromStdString(writeJson(again)), expected);
}

// Values the program builds itself, as the chat body and settings do.
void TestJson::writeBuilt_data()
{
    QTest::addColumn<JsonValue>("value");
    QTest::addColumn<QByteArray>("expected");

    // The initializer lists keep member order; 0.7 is held as a double and 500 as an integer,
    // which is why they are written as they are.
    JsonValue body(JsonValue::Object{
        {"model", "gpt-3.5-turbo"},
        {"messages", JsonValue::Array{JsonValue::Object{{"role", "user"}, {"content", "Hi"}}}},
        {"temperature", 0.7},
        {"max_tokens", 500},
    });
    QTest::newRow("chat body")
        << body
        << QByteArray("{\"model\": \"gpt-3.5-turbo\", \"messages\": [{\"role\": \"user\", "
                      "\"content\": \"Hi\"}], \"temperature\": 0.7, \"max_tokens\": 500}");
    QTest::newRow("whole double") << JsonValue(100.0) << QByteArray("100.0");
    QTest::newRow("minus zero double") << JsonValue(-0.0) << QByteArray("-0.0");
    QTest::newRow("int") << JsonValue(-7) << QByteArray("-7");
    // The most negative long long is written with all its digits.
    QTest::newRow("long long min") << JsonValue(std::numeric_limits<long long>::min())
                                   << QByteArray("-9223372036854775808");
    // integerFromDigits holds a 30-digit negative integer and writes it back digit for digit.
    QTest::newRow("integer from digits")
        << JsonValue::integerFromDigits("-123456789012345678901234567890")
        << QByteArray("-123456789012345678901234567890");
    QTest::newRow("NaN") << JsonValue(std::numeric_limits<double>::quiet_NaN()) << QByteArray("NaN");
    QTest::newRow("-Infinity") << JsonValue(-std::numeric_limits<double>::infinity())
                               << QByteArray("-Infinity");
    QTest::newRow("raw control characters")
        << JsonValue(std::string("\x01\x1f\x7f\t", 4)) << QByteArray("\"\\u0001\\u001f\\u007f\\t\"");
    QTest::newRow("embedded NUL") << JsonValue(std::string("a\0b", 3)) << QByteArray("\"a\\u0000b\"");
    QTest::newRow("lone surrogate held") << JsonValue("\xed\xa0\x80") << QByteArray("\"\\ud800\"");
    // A lead byte with nothing after it at the end is escaped alone.
    QTest::newRow("bad byte at the end") << JsonValue("ok\xc3") << QByteArray("\"ok\\u00c3\"");
    QTest::newRow("stray continuation byte")
        << JsonValue("\x80z") << QByteArray("\"\\u0080z\"");
    // A built object follows the reader's rule: a repeated name keeps its first place and its last
    // value.
    QTest::newRow("repeated name in built object")
        << JsonValue(JsonValue::Object{{"a", 1}, {"b", 2}, {"a", 3}})
        << QByteArray("{\"a\": 3, \"b\": 2}");
}

void TestJson::writeBuilt()
{
    QFETCH(JsonValue, value);
    QFETCH(QByteArray, expected);
    QCOMPARE(QByteArray::fromStdString(writeJson(value)), expected);
}

void TestJson::compactStyle()
{
    const JsonValue value =
        parsed("{ \"a\" : [1, 2.5, {\"b\": [], \"c\": {}}], \"d\": \"x, y: z\" }");
    // Compact drops every space between tokens, but commas and colons inside text stay as they
    // are.
    QCOMPARE(QByteArray::fromStdString(writeJson(value, JsonStyle::Compact)),
             QByteArray("{\"a\":[1,2.5,{\"b\":[],\"c\":{}}],\"d\":\"x, y: z\"}"));
}

// The UTF-8 form writes characters as themselves, and escapes only what must
// be escaped or is no character; it reads back to the same value.
void TestJson::utf8Characters_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("accented, from bytes") << QByteArray("\"caf\xc3\xa9\"")
                                          << QByteArray("\"caf\xc3\xa9\"");
    // Escapes decode and are written as raw UTF-8 bytes in this form.
    QTest::newRow("accented, from escapes")
        << QByteArray(R"("Cl\u00e9 invalide \u2014 r\u00e9essayez")")
        << QByteArray("\"Cl\xc3\xa9 invalide \xe2\x80\x94 r\xc3\xa9" "essayez\"");
    QTest::newRow("beyond U+FFFF, from a pair") << QByteArray(R"("\ud83c\udf0d")")
                                                << QByteArray("\"\xf0\x9f\x8c\x8d\"");
    QTest::newRow("member name") << QByteArray(R"({"\u00fcber":1})")
                                 << QByteArray("{\"\xc3\xbc" "ber\":1}");
    // Quote, backslash, controls and DEL stay escaped even in the UTF-8 form.
    QTest::newRow("controls stay escaped") << QByteArray(R"("a\nb\u0001\u007f\"\\")")
                                           << QByteArray(R"("a\nb\u0001\u007f\"\\")");
    QTest::newRow("lone surrogate stays escaped") << QByteArray(R"(["\ud800x","\udc00"])")
                                                  << QByteArray(R"(["\ud800x","\udc00"])");
    QTest::newRow("byte that is no UTF-8") << QByteArray("\"a\xffz\"")
                                           << QByteArray(R"("a\u00ffz")");
}

void TestJson::utf8Characters()
{
    QFETCH(QByteArray, input);
    QFETCH(QByteArray, expected);
    const JsonValue value = parsed(input);
    const std::string written = writeJson(value, JsonStyle::Compact, JsonCharacters::Utf8);
    QCOMPARE(QByteArray::fromStdString(written), expected);
    if (!input.contains('\xff'))
        QCOMPARE(parsed(QByteArray::fromStdString(written)), value);
}

void TestJson::rejected_data()
{
    QTest::addColumn<QByteArray>("input");
    // offset is where the error must be reported, counted in bytes from 0.
    QTest::addColumn<int>("offset");

    QTest::newRow("empty") << QByteArray("") << 0;
    // After white space only, the error points at the end, offset 4.
    QTest::newRow("only white space") << QByteArray(" \r\n\t") << 4;
    // A byte order mark is refused at its first byte.
    QTest::newRow("byte-order mark") << QByteArray("\xef\xbb\xbf{}") << 0;
    // The first value parses; the error points at the second one, at offset 3.
    QTest::newRow("two values") << QByteArray("{} {}") << 3;
    QTest::newRow("trailing garbage") << QByteArray("1 x") << 2;
    // Form feed is not white space to the reader.
    QTest::newRow("form feed as white space") << QByteArray("\f1") << 0;
    QTest::newRow("raw line feed in text") << QByteArray("\"a\nb\"") << 2;
    QTest::newRow("raw tab in text") << QByteArray("\"a\tb\"") << 2;
    QTest::newRow("raw NUL in text") << QByteArray("\"a\0b\"", 5) << 2;
    // An unterminated text is reported at its opening quote, offset 1 after the bracket.
    QTest::newRow("unterminated text") << QByteArray("[\"abc") << 1;
    QTest::newRow("backslash at the end") << QByteArray("\"abc\\") << 0;
    QTest::newRow("invalid escape") << QByteArray("\"\\x41\"") << 1;
    QTest::newRow("escaped apostrophe") << QByteArray("\"\\'\"") << 1;
    QTest::newRow("short \\u") << QByteArray("\"\\u12\"") << 1;
    QTest::newRow("\\u cut off") << QByteArray("\"\\u12") << 5;
    QTest::newRow("bad hex") << QByteArray("\"\\u12g4\"") << 1;
    // Offset 7 is the backslash of the second escape, after a valid high surrogate.
    QTest::newRow("bad hex after high surrogate") << QByteArray("\"\\ud800\\uzzzz\"") << 7;
    QTest::newRow("leading zero") << QByteArray("01") << 0;
    QTest::newRow("negative leading zero") << QByteArray("[-012]") << 2;
    QTest::newRow("plus sign") << QByteArray("+1") << 0;
    QTest::newRow("leading point") << QByteArray(".5") << 0;
    QTest::newRow("trailing point") << QByteArray("1.") << 2;
    // Offset 2 is the e, where a digit was needed after the point.
    QTest::newRow("point before exponent") << QByteArray("1.e5") << 2;
    QTest::newRow("empty exponent") << QByteArray("1e") << 2;
    QTest::newRow("signed empty exponent") << QByteArray("1e+") << 3;
    QTest::newRow("lone minus") << QByteArray("-") << 1;
    // The minus must begin a number, so NaN after it fails at offset 1.
    QTest::newRow("minus NaN") << QByteArray("-NaN") << 1;
    QTest::newRow("plus Infinity") << QByteArray("+Infinity") << 0;
    // The word is case-sensitive, so lower case fails at the second letter.
    QTest::newRow("lower-case nan") << QByteArray("nan") << 1;
    QTest::newRow("hex number") << QByteArray("0x10") << 1;
    QTest::newRow("truncated word") << QByteArray("tru") << 3;
    QTest::newRow("misspelt word") << QByteArray("[nul]") << 4;
    // A word must not run on into letters, so truex fails at the x.
    QTest::newRow("word run on") << QByteArray("truex") << 4;
    QTest::newRow("trailing comma in array") << QByteArray("[1,]") << 3;
    QTest::newRow("trailing comma in object") << QByteArray("{\"a\":1,}") << 7;
    QTest::newRow("leading comma") << QByteArray("[,1]") << 1;
    QTest::newRow("missing comma") << QByteArray("[1 2]") << 3;
    // Offset 5 is the 1, where the colon was expected.
    QTest::newRow("missing colon") << QByteArray("{\"a\" 1}") << 5;
    QTest::newRow("missing value") << QByteArray("{\"a\":}") << 5;
    QTest::newRow("unquoted name") << QByteArray("{a:1}") << 1;
    QTest::newRow("number as name") << QByteArray("{1:1}") << 1;
    QTest::newRow("single quotes") << QByteArray("['a']") << 1;
    QTest::newRow("line comment") << QByteArray("[1] // note") << 4;
    QTest::newRow("block comment") << QByteArray("/* note */ 1") << 0;
    QTest::newRow("unclosed array") << QByteArray("[1, 2") << 5;
    QTest::newRow("unclosed object") << QByteArray("{\"a\": 1") << 7;
    QTest::newRow("mismatched close") << QByteArray("[1}") << 2;
    QTest::newRow("close only") << QByteArray("]") << 0;
    // Outside text, raw non-ASCII is refused at its first byte.
    QTest::newRow("raw non-ASCII outside text") << QByteArray("[\xc3\xa9]") << 1;
}

void TestJson::rejected()
{
    QFETCH(QByteArray, input);
    QFETCH(int, offset);

    std::string error;
    const auto value = parseJson(bytes(input), &error);
    // On an unexpected success, the written value is printed to show what was read.
    QVERIFY2(!value, value ? writeJson(*value).c_str() : "");
    QVERIFY(!error.empty());
    // The error must be one line and end with " at offset N".
    QVERIFY2(error.find('\n') == std::string::npos, error.c_str());
    const std::string where = " at offset " + std::to_string(offset);
    QVERIFY2(error.size() >= where.size()
                 && error.compare(error.size() - where.size(), where.size(), where) == 0,
             error.c_str());

    // The error text is optional.
    QVERIFY(!parseJson(bytes(input)));
    // Passing over the text fails the same way.
    QCOMPARE(skipError(input), error);
}

// The rows treat false, null, every zero (including minus zero and underflow), and empty text,
// arrays and objects as false. Non-empty text such as "0" or "false", NaN and the infinities count
// as true.
void TestJson::truth_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<bool>("truthy");

    QTest::newRow("false") << QByteArray("false") << false;
    QTest::newRow("true") << QByteArray("true") << true;
    QTest::newRow("null") << QByteArray("null") << false;
    QTest::newRow("integer zero") << QByteArray("0") << false;
    QTest::newRow("integer minus zero") << QByteArray("-0") << false;
    QTest::newRow("integer ten") << QByteArray("10") << true;
    QTest::newRow("negative integer") << QByteArray("-1") << true;
    QTest::newRow("double zero") << QByteArray("0.0") << false;
    QTest::newRow("double minus zero") << QByteArray("-0e5") << false;
    QTest::newRow("underflow to zero") << QByteArray("1e-400") << false;
    QTest::newRow("small double") << QByteArray("5e-324") << true;
    QTest::newRow("NaN") << QByteArray("NaN") << true;
    QTest::newRow("-Infinity") << QByteArray("-Infinity") << true;
    QTest::newRow("empty text") << QByteArray("\"\"") << false;
    QTest::newRow("text 0") << QByteArray("\"0\"") << true;
    QTest::newRow("text false") << QByteArray("\"false\"") << true;
    QTest::newRow("empty array") << QByteArray("[]") << false;
    QTest::newRow("array of false") << QByteArray("[false]") << true;
    QTest::newRow("empty object") << QByteArray("{}") << false;
    QTest::newRow("object") << QByteArray("{\"a\":null}") << true;
}

void TestJson::truth()
{
    QFETCH(QByteArray, input);
    QFETCH(bool, truthy);
    QCOMPARE(parsed(input).isTruthy(), truthy);
}

void TestJson::equality_data()
{
    QTest::addColumn<QByteArray>("a");
    QTest::addColumn<QByteArray>("b");
    QTest::addColumn<bool>("equal");

    // Type counts: the integer 1 differs from the double 1.0, while two texts of the same double
    // are equal.
    QTest::newRow("integer vs double") << QByteArray("1") << QByteArray("1.0") << false;
    QTest::newRow("same double, other text") << QByteArray("1.0") << QByteArray("10e-1") << true;
    QTest::newRow("integer digits differ") << QByteArray("10") << QByteArray("-10") << false;
    QTest::newRow("integer zero has no sign") << QByteArray("0") << QByteArray("-0") << true;
    QTest::newRow("big integers differ in last digit")
        << QByteArray("123456789012345678901") << QByteArray("123456789012345678902") << false;
    // NaN equals NaN here, unlike IEEE comparison.
    QTest::newRow("NaN equals NaN") << QByteArray("NaN") << QByteArray("NaN") << true;
    QTest::newRow("infinities by sign") << QByteArray("Infinity") << QByteArray("-Infinity") << false;
    QTest::newRow("null vs false") << QByteArray("null") << QByteArray("false") << false;
    QTest::newRow("text vs number") << QByteArray("\"1\"") << QByteArray("1") << false;
    // Escaped and raw forms of a character give equal texts.
    QTest::newRow("escaped vs raw text")
        << QByteArray("\"\\u00e9\"") << QByteArray("\"\xc3\xa9\"") << true;
    QTest::newRow("member order matters")
        << QByteArray("{\"a\":1,\"b\":2}") << QByteArray("{\"b\":2,\"a\":1}") << false;
    QTest::newRow("member value differs")
        << QByteArray("{\"a\":[1,{\"b\":true}]}") << QByteArray("{\"a\":[1,{\"b\":false}]}") << false;
    QTest::newRow("array length differs") << QByteArray("[1,2]") << QByteArray("[1,2,3]") << false;
    QTest::newRow("nested equal")
        << QByteArray("{\"a\":[1,{\"b\":NaN}]}") << QByteArray("{ \"a\" : [ 1 , { \"b\" : NaN } ] }")
        << true;
}

void TestJson::equality()
{
    QFETCH(QByteArray, a);
    QFETCH(QByteArray, b);
    QFETCH(bool, equal);
    // Both operators are checked in both orders, so == and != must agree and be symmetric.
    QCOMPARE(parsed(a) == parsed(b), equal);
    QCOMPARE(parsed(b) != parsed(a), !equal);
}

void TestJson::lookupAndSet()
{
    JsonValue value = parsed("{\"a\": 1, \"b\": {\"c\": \"x\"}, \"d\": null}");

    // find gives a pointer-like result that is empty when the name is absent; matching keeps case,
    // so A finds nothing.
    QVERIFY(value.find("b"));
    QCOMPARE(value.find("b")->find("c")->asString(), std::string("x"));
    QVERIFY(value.find("d") && value.find("d")->isNull());
    QVERIFY(!value.find("c"));
    QVERIFY(!value.find("A"));
    // find on a number or an array gives nothing rather than failing.
    QVERIFY(!value.find("a")->find("a"));             // a number is no object
    QVERIFY(!parsed("[\"a\"]").find("a"));            // nor is an array

    // set on an existing name replaces the value in its place, while a new name is appended at the
    // end, as the written order shows.
    value.set("a", JsonValue("replaced"));
    value.set("e", JsonValue(JsonValue::Array{}));
    value.set("d", JsonValue(2.5));
    QCOMPARE(QByteArray::fromStdString(writeJson(value)),
             QByteArray("{\"a\": \"replaced\", \"b\": {\"c\": \"x\"}, \"d\": 2.5, \"e\": []}"));

    JsonValue empty(JsonValue::Object{});
    empty.set("only", true);
    QCOMPARE(QByteArray::fromStdString(writeJson(empty)), QByteArray("{\"only\": true}"));
}

// An integer stays of type Integer and is converted by asDouble: exact when small, the nearest
// double beyond 2^53, and an infinity of the right sign beyond the double range.
void TestJson::integerAsDouble_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<double>("expected");

    QTest::newRow("500") << QByteArray("500") << 500.0;
    QTest::newRow("-3") << QByteArray("-3") << -3.0;
    QTest::newRow("beyond 2^53")
        << QByteArray("123456789012345678901234567890") << 1.2345678901234568e29;
    QTest::newRow("beyond the double range")
        << QByteArray("1" + QByteArray(400, '0')) << std::numeric_limits<double>::infinity();
    QTest::newRow("negative beyond the double range")
        << QByteArray("-9" + QByteArray(400, '9')) << -std::numeric_limits<double>::infinity();
}

void TestJson::integerAsDouble()
{
    QFETCH(QByteArray, input);
    QFETCH(double, expected);

    const JsonValue value = parsed(input);
    QCOMPARE(value.type(), JsonValue::Type::Integer);
    QCOMPARE(value.asDouble(), expected);
}

void TestJson::deepNesting()
{
    // Nesting of 512 levels is accepted, and 512 is the limit the rest of the test relies on.
    const int limit = 512;
    const QByteArray deepest = QByteArray(limit, '[') + QByteArray(limit, ']');
    const JsonValue value = parsed(deepest);
    QCOMPARE(QByteArray::fromStdString(writeJson(value)), deepest);
    QCOMPARE(skipError(deepest), std::string());

    const QByteArray tooDeep = QByteArray(limit + 1, '[') + QByteArray(limit + 1, ']');
    std::string error;
    QVERIFY(!parseJson(bytes(tooDeep), &error));
    // Offset 512 is the 513th bracket, the first one past the limit, and the cursor must report it
    // the same way.
    QVERIFY2(error.find("offset 512") != std::string::npos, error.c_str());
    QCOMPARE(skipError(tooDeep), error);

    // Far too deep and unclosed: a clean error, not a stack overflow.
    error.clear();
    QVERIFY(!parseJson(std::string(100000, '['), &error));
    QVERIFY(!error.empty());

    // Objects count toward the same depth, so a hundred thousand nested openings of {"a": must
    // also be refused with an error.
    QByteArray objects;
    for (int i = 0; i < 100000; ++i)
        objects += "{\"a\":";
    error.clear();
    QVERIFY(!parseJson(bytes(objects), &error));
    QVERIFY(!error.empty());
}

QTEST_GUILESS_MAIN(TestJson)
#include "test_json.moc"
