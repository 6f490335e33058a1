#pragma once

#include "ui/HistoryBounds.h"

#include <QTextEdit>

// The chat screen's history: a read-only text view that shows each line
// appended as a paragraph of plain text, within the bounds of HistoryBounds
// for the one visit of the screen it belongs to.
class ChatHistory : public QTextEdit {
public:
    explicit ChatHistory(QWidget* parent = nullptr);

    // Adds `line` as a new paragraph at the end, as plain text: a reply that
    // holds markup must show its characters, never formatting or links.
    void appendEntry(const QString& line);

private:
    // Replaces the oldest `paragraphs` paragraphs, and the notice before
    // them when it is shown, with the notice.
    void dropOldest(int paragraphs, bool notice_shown);

    HistoryBounds bounds_;
};
