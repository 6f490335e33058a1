#include "settings/WhiteSpace.h"

#include <QSet>
#include <QTest>

// The trimming that every stored credential and every reply goes through.
class WhiteSpaceTest : public QObject {
    Q_OBJECT

private:
    // Unicode's White_Space characters plus the separators U+001C to U+001F.
    static QVector<char16_t> whiteSpace()
    {
        QVector<char16_t> set;
        for (char16_t c = 0x09; c <= 0x0D; ++c)
            set << c;
        for (char16_t c = 0x1C; c <= 0x20; ++c)
            set << c;
        set << 0x85 << 0xA0 << 0x1680;
        for (char16_t c = 0x2000; c <= 0x200A; ++c)
            set << c;
        set << 0x2028 << 0x2029 << 0x202F << 0x205F << 0x3000;
        return set;
    }

private slots:
    void eachCharacterAtEitherEnd_data()
    {
        QTest::addColumn<QChar>("character");
        QTest::addColumn<bool>("trimmed");
        const QVector<char16_t> set = whiteSpace();
        QCOMPARE(set.size(), 29);
        for (char16_t c : set)
            QTest::addRow("U+%04X", unsigned(c)) << QChar(c) << true;
        // Look like white space to some, but are not in the set.
        QTest::newRow("U+200B zero width space") << QChar(0x200B) << false;
        QTest::newRow("U+FEFF byte order mark") << QChar(0xFEFF) << false;
    }

    void eachCharacterAtEitherEnd()
    {
        QFETCH(QChar, character);
        QFETCH(bool, trimmed);
        const QString c(character);
        const QString inner = "sk-" + c + "key";   // the same character between others always stays
        const QString cases[] = {c + inner, inner + c, c + c + inner + c + c};
        for (const QString& text : cases)
            QCOMPARE(trimWhiteSpace(text), trimmed ? inner : text);
        QCOMPARE(trimWhiteSpace(c + c), trimmed ? QString() : c + c);
        QCOMPARE(isTrimmableWhiteSpace(character), trimmed);
    }

    // No character outside the set is taken away (QString::trimmed, for one,
    // knows no U+001C to U+001F, and QChar::isSpace adds none of its own).
    void nothingElseIsWhiteSpace()
    {
        const QVector<char16_t> list = whiteSpace();
        const QSet<char16_t> set(list.begin(), list.end());
        for (int u = 0; u <= 0xFFFF; ++u) {
            const QString text = QString(QChar(u)) + "x" + QChar(u);
            const bool expected = set.contains(char16_t(u));
            if ((trimWhiteSpace(text) == "x") != expected)
                QFAIL(qPrintable(QString("U+%1 is handled wrongly").arg(u, 4, 16, QChar('0')).toUpper()));
        }
    }

    void edges_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        QTest::newRow("empty") << "" << "";
        QTest::newRow("white space only") << " \t\r\n\u3000 " << "";
        QTest::newRow("inner white space stays") << "  a \n b  " << "a \n b";
        QTest::newRow("one character") << "a" << "a";
        QTest::newRow("surrogate pair kept") << " \U0001F600 " << "\U0001F600";
    }

    void edges()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QCOMPARE(trimWhiteSpace(text), expected);
    }
};

QTEST_APPLESS_MAIN(WhiteSpaceTest)
#include "test_whitespace.moc"
