#include "ui/ShortText.h"

#include <QTest>

// What a button shows of a model name: whole up to the bound, else cut with
// the cut said in words.
class ShortTextTest : public QObject {
    Q_OBJECT

private:
    static QString note(const char* count)
    {
        return QString::fromUtf8(" \u2026 (shortened; %1 characters in all)").arg(count);
    }

private slots:
    void shownWholeOrCutAtTheBound_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("shown");

        const int most = kMostShownCharacters;
        const QString pair = QString::fromUtf8("\U0001F511");
        const QString a(most, 'a');
        QTest::newRow("empty") << QString() << QString();
        QTest::newRow("at the bound") << a << a;
        QTest::newRow("one over") << a + "b" << a + note("301");
        // Characters, not UTF-16 units, are counted: twice the bound in units.
        QTest::newRow("pairs at the bound") << pair.repeated(most) << pair.repeated(most);
        QTest::newRow("pairs one over")
            << pair.repeated(most + 1) << pair.repeated(most) + note("301");
        // The last character shown is a pair: the cut comes after it whole.
        QTest::newRow("a pair as the last shown")
            << QString(most - 1, 'a') + pair + pair << QString(most - 1, 'a') + pair + note("301");
        // A half of a pair on its own is a character of its own.
        QTest::newRow("lone second halves")
            << QString(most + 1, QChar(0xDC00)) << QString(most, QChar(0xDC00)) + note("301");
        QTest::newRow("lone first halves")
            << QString(most + 1, QChar(0xD800)) << QString(most, QChar(0xD800)) + note("301");
        QTest::newRow("line breaks") << QString(most + 1, '\n') << QString(most, '\n') + note("301");
        // The largest a reply at the client's limit holds.
        QTest::newRow("2 MiB")
            << QString(2097140, 'g') << QString(most, 'g') + note("2,097,140");
    }

    void shownWholeOrCutAtTheBound()
    {
        QFETCH(QString, text);
        QFETCH(QString, shown);
        QCOMPARE(shortText(text), shown);
    }
};

QTEST_MAIN(ShortTextTest)
#include "test_short_text.moc"
