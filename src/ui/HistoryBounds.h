#pragma once

#include <QString>

#include <deque>

// What the chat history shows, decided from the characters alone, so that
// laying it out stays fast, and within what Qt's text layout can do, at any
// window width.
//
// Qt's text layout stops working once a document is taller than 2^23 pixels
// (an append then runs for minutes), and its time grows with the lines,
// paragraphs and runs of one script and writing direction that it makes. At
// a width narrow enough, any character can take a line of its own (a tab or
// a wide letter fills one, U+2028 always starts one), and no character takes
// more than one. So every shown character costs one unit, a paragraph break
// and a change of script or direction cost more for the extra work they
// make, and an entry costs one unit more for its own paragraph: an entry's
// cost is never less than the lines it can take. The history shows what
// fits the budget of one entry, and keeps shown only the newest entries that
// fit the budget of the visit, which is set from the line height so that
// the history, with the budget spent, is at most half of 2^23 pixels tall:
// the other half is room for lines that fallback fonts make taller, up to
// twice the height of the history's own. Width plays no part, so this holds
// in a window of any size.
//
// One character with a very long run of marks after it (or any other very
// long grapheme cluster) is shaped in time that grows faster than its
// length, so such a cluster shows only its first kLongestCluster code units.
// Every cut is said in words where it is made.
class HistoryBounds {
public:
    // Document height up to which the history is kept, in pixels.
    static constexpr int kSafeHeight = 1 << 22;
    // The most one entry costs: far above any real reply (a reply is limited
    // to 500 tokens), and laid out in well under 200 ms at the narrowest
    // window.
    static constexpr int kEntryBudget = 50000;
    // What a paragraph break costs in all, and what a change of run adds,
    // in lines' worth of layout work (measured at the narrowest window:
    // about four, and one to two).
    static constexpr int kParagraphCost = 4;
    static constexpr int kRunChangeCost = 2;
    // In UTF-16 code units: a letter and 31 accents.
    static constexpr int kLongestCluster = 32;

    // What an entry shows.
    struct Entry {
        QString text;
        int cost = 0;
        // Paragraphs the text makes in the history.
        int paragraphs = 1;
    };

    // The first paragraph of a history whose oldest entries are no longer
    // shown.
    static const QString kEarlierEntriesNotice;

    // The bounds of a history whose lines are `line_height` pixels tall.
    explicit HistoryBounds(int line_height);

    int entryBudget() const { return entry_budget_; }
    int visitBudget() const { return visit_budget_; }

    // What `text` shows as one entry, within `budget`: the text itself when
    // it fits, else its start followed by a note that says how many more
    // characters are not shown; a cluster longer than kLongestCluster code
    // units shows its start and a note, and the text goes on after it.
    static Entry shownWithin(const QString& text, int budget);
    Entry shownEntry(const QString& text) const { return shownWithin(text, entry_budget_); }

    // Records `entry` as appended at the end of the history. Returns how many
    // paragraphs the history must drop from its top (after the notice) so
    // that what stays fits the visit's budget; the notice goes first once
    // any has been dropped.
    int admit(const Entry& entry);
    // True once entries have been dropped, so the notice shows.
    bool dropsEarlierEntries() const { return dropped_; }

private:
    struct Shown {
        int cost;
        int paragraphs;
    };

    int visit_budget_;
    int entry_budget_;
    int notice_cost_;
    std::deque<Shown> shown_;
    long long shown_cost_ = 0;
    bool dropped_ = false;
};
