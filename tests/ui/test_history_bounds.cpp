// What the chat history shows of an entry and of a visit, decided from the
// characters: short texts whole, what is left out said in words at its
// place, an entry's cost never less than the lines Qt lays it out in at any
// width, and a visit that keeps the newest entries that fit.

#include "HistoryInspection.h"

#include "ui/HistoryBounds.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QTest>
#include <QTextBoundaryFinder>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>

#include <deque>

using HistoryInspection::verifyShownEntry;

namespace {

const QChar kAccent(0x0301);
const QChar kParagraphSeparator(QChar::ParagraphSeparator);
const QChar kLineSeparator(QChar::LineSeparator);

QString accents(int count)
{
    return QString(count, kAccent);
}

// Lines Qt lays `text` out in, inserted as the history inserts it, and its
// paragraphs.
struct Layout {
    int lines = 0;
    int paragraphs = 0;
};

Layout layOut(const QString& text, qreal width, QTextOption::WrapMode wrap)
{
    QTextDocument document;
    QTextOption option = document.defaultTextOption();
    option.setWrapMode(wrap);
    document.setDefaultTextOption(option);
    document.setTextWidth(width);
    QTextCursor(&document).insertText(text, QTextCharFormat());
    document.documentLayout()->documentSize();
    Layout layout;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        layout.lines += block.layout()->lineCount();
        ++layout.paragraphs;
    }
    return layout;
}

} // namespace

class HistoryBoundsTest : public QObject {
    Q_OBJECT

private slots:
    void entryShowsItsTextOrSaysWhatIsLeftOut_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("shown");

        const QString markup = "<b>bold</b> & <a href=\"http://example.invalid/\">a link</a>";
        QTest::newRow("markup") << markup << markup;
        const QString breaks = QString("one\ntwo\rthree") + kParagraphSeparator + "four"
                               + kLineSeparator + "five\tsix";
        QTest::newRow("breaks of every kind, and a tab") << breaks << breaks;
        QTest::newRow("carriage return and line feed, one break") << "a\r\nb\r\n\r\nc"
                                                                   << "a\nb\n\nc";
        const QString longest = "a" + accents(HistoryBounds::kLongestCluster - 1);
        QTest::newRow("a letter with as many accents as a character shows") << longest + "b"
                                                                             << longest + "b";
        QTest::newRow("one accent too many") << longest + kAccent + "b"
                                             << longest + " … (1 more combining character not shown) b";
        QTest::newRow("accents to the end of the text")
            << longest + accents(9) << longest + " … (9 more combining characters not shown)";
        QTest::newRow("a count in thousands, and the text goes on")
            << "x " + longest + accents(1200) + " and on"
            << "x " + longest + " … (1,200 more combining characters not shown)  and on";
        // U+1D167, a combining mark written as two UTF-16 units, across the
        // place a character is cut: the pair stays whole, out of the text.
        const QString pair = QString::fromUcs4(U"\U0001D167", 1);
        const QString beforePair = "a" + accents(HistoryBounds::kLongestCluster - 2);
        QTest::newRow("a pair of surrogates where a character is cut")
            << beforePair + pair + accents(2) << beforePair + " … (3 more combining characters not shown)";
    }

    void entryShowsItsTextOrSaysWhatIsLeftOut()
    {
        QFETCH(QString, text);
        QFETCH(QString, shown);
        const HistoryBounds::Entry entry = HistoryBounds::shownWithin(text, HistoryBounds::kEntryBudget);
        QCOMPARE(entry.text, shown);
    }

    // Texts far over the budget of one entry, of every kind of character that
    // adds lines or work: what is shown keeps to the budget, is the start of
    // the text (with any character that is cut short) and says how much is
    // not shown, and never splits a pair of surrogates.
    void longTextsKeepToTheBudget_data()
    {
        QTest::addColumn<QString>("text");

        const int length = 4 * HistoryBounds::kEntryBudget;
        QTest::newRow("tabs") << "a" + QString(length, '\t') + "b";
        QTest::newRow("words") << QString("lorem ipsum dolor sit amet ").repeated(length / 27);
        QTest::newRow("line feeds") << "a" + QString(length, '\n') + "b";
        QTest::newRow("carriage returns") << "a" + QString(length, '\r') + "b";
        QTest::newRow("carriage returns and line feeds") << "a" + QString("\r\n").repeated(length / 2) + "b";
        QTest::newRow("paragraph separators") << "a" + QString(length, kParagraphSeparator) + "b";
        QTest::newRow("frame markers") << "a" + (QString(QChar(0xfdd0)) + QChar(0xfdd1)).repeated(length / 2);
        QTest::newRow("line separators") << "a" + QString(length, kLineSeparator) + "b";
        QTest::newRow("Hebrew and Latin in turn") << (QString(QChar(0x05d0)) + "a").repeated(length / 2);
        QTest::newRow("Hebrew and digits in turn") << (QString(QChar(0x05d0)) + "1").repeated(length / 2);
        QTest::newRow("direction overrides") << (QString(QChar(0x202e)) + "a").repeated(length / 2);
        QTest::newRow("emoji") << QString::fromUcs4(U"\U0001F600", 1).repeated(length / 2);
        QTest::newRow("letters with too many accents") << ("a" + accents(40)).repeated(length / 41);
        QTest::newRow("one letter under a million accents") << "a" + accents(1000000);
    }

    void longTextsKeepToTheBudget()
    {
        QFETCH(QString, text);
        for (const int budget : {HistoryBounds::kEntryBudget, 1000}) {
            const HistoryBounds::Entry entry = HistoryBounds::shownWithin(text, budget);
            QVERIFY2(entry.cost <= budget, qPrintable(QString::number(entry.cost)));
            QVERIFY(entry.text.isValidUtf16());
            verifyShownEntry(entry.text, text, true);
            QTextBoundaryFinder clusters(QTextBoundaryFinder::Grapheme, entry.text);
            for (int start = 0, end = clusters.toNextBoundary(); end != -1;
                 start = end, end = clusters.toNextBoundary())
                QVERIFY2(end - start <= HistoryBounds::kLongestCluster, qPrintable(QString::number(start)));
            if (QTest::currentTestFailed())
                return;
        }
    }

    // Every character can take a line of its own at a width narrow enough,
    // and Qt starts a paragraph at each break: an entry's cost is never less
    // than the lines it takes, at any width and wrapping, and its paragraphs
    // are the ones Qt makes of it.
    void anEntryCostsAtLeastItsLines_data()
    {
        QTest::addColumn<QString>("text");

        QTest::newRow("tabs") << QString(300, '\t');
        QTest::newRow("letters and tabs") << QString("a\t").repeated(150);
        QTest::newRow("line separators") << (QString("a") + kLineSeparator).repeated(150);
        QTest::newRow("breaks of every kind")
            << (QString("a\nb\rc\r\nd") + kParagraphSeparator + "e" + QChar(0xfdd0) + "f"
                + QChar(0xfdd1)).repeated(40);
        QTest::newRow("empty paragraphs") << QString(300, '\n');
        QTest::newRow("words") << QString("lorem ipsum dolor sit amet ").repeated(12);
        QTest::newRow("one long word") << QString(300, 'W');
        QTest::newRow("Chinese") << (QString(QChar(0x4e2d)) + QChar(0x6587)).repeated(150);
        QTest::newRow("emoji") << QString::fromUcs4(U"\U0001F600", 1).repeated(150);
        QTest::newRow("Hebrew and Latin in turn") << (QString(QChar(0x05d0)) + "a").repeated(150);
        QTest::newRow("a wide ligature") << QString(100, QChar(0xfdfd));
        QTest::newRow("letters with accents") << ("a" + accents(9)).repeated(30);
        QTest::newRow("spaces of no width") << QString(300, QChar(0x200b));
    }

    void anEntryCostsAtLeastItsLines()
    {
        QFETCH(QString, text);
        const HistoryBounds::Entry entry = HistoryBounds::shownWithin(text, HistoryBounds::kEntryBudget);
        for (const qreal width : {1.0, 30.0, 250.0}) {
            for (const QTextOption::WrapMode wrap :
                 {QTextOption::WrapAtWordBoundaryOrAnywhere, QTextOption::WrapAnywhere}) {
                const Layout layout = layOut(entry.text, width, wrap);
                QVERIFY2(layout.lines <= entry.cost,
                         qPrintable(QString("%1 lines at %2 px, cost %3")
                                        .arg(layout.lines)
                                        .arg(width)
                                        .arg(entry.cost)));
                QCOMPARE(entry.paragraphs, layout.paragraphs);
            }
        }
    }

    // Entries of many sizes appended one after another: the history keeps
    // the newest entries, whole, as many as fit the visit with the notice,
    // and drops the oldest first.
    void theVisitKeepsTheNewestEntriesThatFit()
    {
        const int lineHeight = HistoryBounds::kSafeHeight / 3000;
        HistoryBounds bounds(lineHeight);
        QVERIFY(bounds.visitBudget() * lineHeight <= HistoryBounds::kSafeHeight);
        const int noticeCost =
            HistoryBounds::shownWithin(HistoryBounds::kEarlierEntriesNotice, bounds.visitBudget()).cost;

        struct Shown {
            int cost;
            int paragraphs;
        };
        std::deque<Shown> shown;
        int appended = 0;
        for (const int length : {10, 900, 30, 1400, 5, 600, 1450, 70, 1450, 1, 1, 800, 350, 1450}) {
            // Every other entry of two paragraphs.
            const QString text = QString(length, 'x') + (appended % 2 ? "\ny" : "");
            const HistoryBounds::Entry entry = bounds.shownEntry(text);
            QCOMPARE(entry.text, text);
            int dropped = bounds.admit(entry);
            ++appended;
            shown.push_back({entry.cost, entry.paragraphs});
            int droppedCost = 0;
            while (dropped > 0) {
                QVERIFY2(shown.size() > 1, "the newest entry is dropped");
                dropped -= shown.front().paragraphs;
                droppedCost = shown.front().cost;
                shown.pop_front();
            }
            QCOMPARE(dropped, 0);

            int kept = 0;
            for (const Shown& entry : shown)
                kept += entry.cost;
            const int notice = bounds.dropsEarlierEntries() ? noticeCost : 0;
            QVERIFY2(kept + notice <= bounds.visitBudget(), qPrintable(QString::number(kept)));
            // Nothing went that would still have fit.
            QVERIFY(droppedCost == 0 || kept + droppedCost + notice > bounds.visitBudget());
            QCOMPARE(bounds.dropsEarlierEntries(), int(shown.size()) < appended);
        }
        QVERIFY(bounds.dropsEarlierEntries());
    }
};

QTEST_MAIN(HistoryBoundsTest)
#include "test_history_bounds.moc"
