// The UTF-16 form of a path that start-up hands to Windows' wide-character
// environment: plain code, so it is checked here on any system.

#include "AppDirectory.h"

#include <QTest>

#include <string>

// Lets QTest data columns and QFETCH carry std::string and std::u16string, which have no Qt
// metatype otherwise.
Q_DECLARE_METATYPE(std::string)
Q_DECLARE_METATYPE(std::u16string)

class TestWidePath : public QObject {
    Q_OBJECT

private slots:
    void conversion_data()
    {
        QTest::addColumn<std::string>("utf8");
        QTest::addColumn<std::u16string>("utf16");

        QTest::newRow("empty") << std::string() << std::u16string();
        QTest::newRow("ASCII folder, backslashes kept")
            << std::string("C:\\Program Files\\Tavrel\\qt-runtime\\Qt\\plugins")
            << std::u16string(u"C:\\Program Files\\Tavrel\\qt-runtime\\Qt\\plugins");
        QTest::newRow("two-byte character: José")
            << std::string("C:\\Users\\Jos\xC3\xA9\\Tavrel")
            << std::u16string{u'C', u':', u'\\', u'U', u's', u'e', u'r', u's', u'\\', u'J', u'o', u's', 0x00E9,
                              u'\\', u'T', u'a', u'v', u'r', u'e', u'l'};
        QTest::newRow("three-byte character")
            << std::string("D:\\\xE4\xB8\xAD\\x") << std::u16string{u'D', u':', u'\\', 0x4E2D, u'\\', u'x'};
        // A code point above U+FFFF needs two UTF-16 units, so four input bytes become one high
        // and one low surrogate.
        QTest::newRow("above U+FFFF: a surrogate pair")
            << std::string("E:\\\xF0\x9D\x84\x9E\\x")
            << std::u16string{u'E', u':', u'\\', 0xD834, 0xDD1E, u'\\', u'x'};
        QTest::newRow("highest code point")
            << std::string("\xF4\x8F\xBF\xBF") << std::u16string{0xDBFF, 0xDFFF};
        // The literal is split after \xFF so that b is not read as part of the hex escape; the
        // lone byte becomes one U+FFFD.
        QTest::newRow("byte that starts nothing")
            << std::string("a\xFF" "b") << std::u16string{u'a', 0xFFFD, u'b'};
        QTest::newRow("sequence cut off at the end")
            << std::string("a\xC3") << std::u16string{u'a', 0xFFFD};
        // Each byte of a broken sequence gets its own U+FFFD: the two leading bytes give two, and
        // the plain b after them survives.
        QTest::newRow("sequence cut off by a plain byte")
            << std::string("\xE4\xB8" "b") << std::u16string{0xFFFD, 0xFFFD, u'b'};
        // Over-long, surrogate and out-of-range forms are also replaced byte by byte, so the
        // counts here equal the input lengths: two, three and four.
        QTest::newRow("over-long slash")
            << std::string("\xC0\xAF") << std::u16string{0xFFFD, 0xFFFD};
        QTest::newRow("encoded surrogate")
            << std::string("\xED\xA0\x80") << std::u16string{0xFFFD, 0xFFFD, 0xFFFD};
        QTest::newRow("above U+10FFFF")
            << std::string("\xF4\x90\x80\x80") << std::u16string{0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD};
    }

    void conversion()
    {
        QFETCH(std::string, utf8);
        QFETCH(std::u16string, utf16);
        const std::u16string converted = utf16FromUtf8(utf8);
        // Compared as QString first so that a failure prints both texts; the direct comparison
        // then checks the code units themselves.
        QCOMPARE(QString::fromStdU16String(converted), QString::fromStdU16String(utf16));
        QVERIFY(converted == utf16);
    }
};

// No application object is created; the conversion needs none.
QTEST_APPLESS_MAIN(TestWidePath)
#include "test_wide_path.moc"
