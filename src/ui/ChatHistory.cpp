#include "ui/ChatHistory.h"

#include <QScrollBar>
#include <QTextBlock>
#include <QTextBoundaryFinder>
#include <QTextCursor>
#include <QTextDocument>

#include <algorithm>
#include <cmath>

namespace {

// Word wrapping searches back for a break point on every line it makes, so
// a text with no break point costs time that grows with the square of its
// length (a 100 KB word took seconds). Past this many characters without
// one the history wraps anywhere instead, which costs linear time; below it
// words stay whole, so lines read as words.
constexpr int kLongestRunForWordWrap = 1000;

// The most characters between two places where `text` may break a line.
int longestRunWithoutBreak(const QString& text)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Line, text);
    int longest = 0;
    int previous = 0;
    for (int next = finder.toNextBoundary(); next != -1; next = finder.toNextBoundary()) {
        longest = std::max(longest, next - previous);
        previous = next;
    }
    return std::max(longest, int(text.size()) - previous);
}

} // namespace

ChatHistory::ChatHistory(QWidget* parent)
    : QTextEdit(parent)
    , bounds_(int(std::ceil(QFontMetricsF(document()->defaultFont()).lineSpacing())))
{
    // Nothing is undone in a read-only view, and the undo stack would keep
    // every dropped paragraph.
    document()->setUndoRedoEnabled(false);
    // A scroll bar that came and went would change the text's width, and
    // each change lays out the whole history again.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
}

void ChatHistory::appendEntry(const QString& line)
{
    const HistoryBounds::Entry entry = bounds_.shownEntry(line);

    QScrollBar* scroll_bar = verticalScrollBar();
    const bool at_bottom = scroll_bar->value() == scroll_bar->maximum();

    // Each change its own edit: one edit that spans the history from top
    // to end would lay all of it out again.
    const bool notice_shown = bounds_.dropsEarlierEntries();
    if (const int dropped = bounds_.admit(entry))
        dropOldest(dropped, notice_shown);

    if (wordWrapMode() != QTextOption::WrapAnywhere
        && longestRunWithoutBreak(entry.text) > kLongestRunForWordWrap)
        setWordWrapMode(QTextOption::WrapAnywhere);

    QTextCursor cursor(document());
    cursor.movePosition(QTextCursor::End);
    // The first line goes into the document's one empty paragraph.
    if (!document()->isEmpty())
        cursor.insertBlock(QTextBlockFormat(), QTextCharFormat());
    cursor.insertText(entry.text, QTextCharFormat());

    // Follow the conversation unless the user has scrolled back.
    if (at_bottom)
        scroll_bar->setValue(scroll_bar->maximum());
}

void ChatHistory::dropOldest(int paragraphs, bool notice_shown)
{
    // The notice takes the place of what goes (the notice of an earlier
    // drop included); the break before the first paragraph kept stays.
    const QTextBlock last = document()->findBlockByNumber((notice_shown ? 1 : 0) + paragraphs - 1);
    QTextCursor cursor(document());
    cursor.setPosition(last.position() + last.length() - 1, QTextCursor::KeepAnchor);
    cursor.insertText(HistoryBounds::kEarlierEntriesNotice, QTextCharFormat());
}
