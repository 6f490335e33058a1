#include "ui/HistoryBounds.h"

#include <QLocale>
#include <QStringView>
#include <QTextBoundaryFinder>

#include <algorithm>

const QString HistoryBounds::kEarlierEntriesNotice =
    QStringLiteral("Earlier lines of this chat are no longer shown here.");

namespace {

// No note costs more than this (some 45 characters and three changes of run).
constexpr int kNoteReserve = 64;

// Characters the history starts a new paragraph at (U+FDD0 and U+FDD1 are
// the markers Qt uses for frames; text inserted with them gets paragraphs
// too).
bool startsParagraph(uint c)
{
    return c == '\n' || c == '\r' || c == QChar::ParagraphSeparator || c == 0xfdd0 || c == 0xfdd1;
}

// Where Qt's layout starts a new run of shaping: at a letter of another
// script, and at a change of writing direction (digits make runs of their
// own in right-to-left text, and the explicit direction controls change
// it). Characters of no script or direction of their own join the run
// they stand in.
class RunTracker {
public:
    bool startsRun(uint c)
    {
        bool starts = false;
        const QChar::Script script = QChar::script(c);
        if (script != QChar::Script_Common && script != QChar::Script_Inherited
            && script != QChar::Script_Unknown) {
            starts = script != script_;
            script_ = script;
        }
        const QChar::Direction direction = QChar::direction(c);
        switch (direction) {
        case QChar::DirL:
        case QChar::DirR:
        case QChar::DirAL:
        case QChar::DirEN:
        case QChar::DirAN:
            starts = starts || direction != direction_;
            direction_ = direction;
            break;
        case QChar::DirLRE:
        case QChar::DirLRO:
        case QChar::DirRLE:
        case QChar::DirRLO:
        case QChar::DirPDF:
        case QChar::DirLRI:
        case QChar::DirRLI:
        case QChar::DirFSI:
        case QChar::DirPDI:
            starts = true;
            break;
        default:
            break;
        }
        return starts;
    }

private:
    QChar::Script script_ = QChar::Script_Unknown;
    QChar::Direction direction_ = QChar::DirON;
};

// The cost of what an entry shows, added up piece by piece.
struct Meter {
    int cost = 1;  // the entry's own paragraph
    int paragraphs = 1;
    RunTracker runs;

    void add(QStringView piece)
    {
        cost += int(piece.size());
        for (int i = 0; i < piece.size(); ++i) {
            uint c = piece[i].unicode();
            if (QChar::isHighSurrogate(c) && i + 1 < piece.size() && piece[i + 1].isLowSurrogate()) {
                c = QChar::surrogateToUcs4(piece[i], piece[i + 1]);
                ++i;
            }
            if (startsParagraph(c)) {
                cost += HistoryBounds::kParagraphCost - 1;
                ++paragraphs;
            }
            if (runs.startsRun(c))
                cost += HistoryBounds::kRunChangeCost;
        }
    }
};

// The grapheme clusters of a text, found a window at a time, so that what
// is not read of a long text costs nothing.
class ClusterWalk {
public:
    explicit ClusterWalk(QStringView text)
        : text_(text)
    {
    }

    // The end of the next cluster, or -1 at the end of the text.
    int next()
    {
        if (start_ == text_.size())
            return -1;
        int end = nextInWindow();
        // A cluster longer than a window is found in windows twice as long,
        // and so on: its cost grows with its length only.
        for (int length = kWindow; end == -1; length *= 2) {
            window_start_ = start_;
            window_length_ = int(std::min<qsizetype>(length, text_.size() - start_));
            finder_ = QTextBoundaryFinder(QTextBoundaryFinder::Grapheme, text_.data() + start_,
                                          window_length_);
            end = nextInWindow();
        }
        start_ = end;
        return end;
    }

private:
    static constexpr int kWindow = 4096;

    // Where a boundary lies depends only on the text before it, so the
    // boundaries a window shows are right, all but its end, which the text
    // after the window may move.
    int nextInWindow()
    {
        if (!finder_.isValid())
            return -1;
        const int boundary = finder_.toNextBoundary();
        if (boundary == -1
            || (boundary == window_length_ && window_start_ + window_length_ < text_.size()))
            return -1;
        return window_start_ + boundary;
    }

    QStringView text_;
    int start_ = 0;
    int window_start_ = 0;
    int window_length_ = 0;
    QTextBoundaryFinder finder_;
};

// Characters as the history shows them: a pair of surrogates is one, and
// so is a carriage return with a line feed.
int characters(QStringView text)
{
    int count = 0;
    for (int i = 0; i < text.size(); ++i) {
        const bool second = i > 0
                            && ((text[i].isLowSurrogate() && text[i - 1].isHighSurrogate())
                                || (text[i] == QLatin1Char('\n') && text[i - 1] == QLatin1Char('\r')));
        if (!second)
            ++count;
    }
    return count;
}

QString notShown(int count, const char* what)
{
    return QStringLiteral(" … (%1 more %2%3 not shown)")
        .arg(QLocale(QLocale::English, QLocale::UnitedStates).toString(count),
             QLatin1String(what), QLatin1String(count == 1 ? "" : "s"));
}

} // namespace

HistoryBounds::HistoryBounds(int line_height)
    : visit_budget_(kSafeHeight / std::max(1, line_height))
    , entry_budget_(std::min(kEntryBudget, visit_budget_ / 2))
    , notice_cost_(shownWithin(kEarlierEntriesNotice, visit_budget_).cost)
{
}

HistoryBounds::Entry HistoryBounds::shownWithin(const QString& text, int budget)
{
    Meter meter;
    QString shown;
    // The last point at which the text could still end with the note that
    // the rest is not shown.
    Meter meter_at_cut = meter;
    int shown_at_cut = 0;
    int text_at_cut = 0;

    ClusterWalk clusters(text);
    int start = 0;
    for (int end = clusters.next(); end != -1 && meter.cost <= budget; end = clusters.next()) {
        if (meter.cost + kNoteReserve <= budget) {
            meter_at_cut = meter;
            shown_at_cut = int(shown.size());
            text_at_cut = start;
        }
        QStringView cluster = QStringView(text).mid(start, end - start);
        // One break per CR LF, not two.
        if (cluster.size() == 2 && cluster[0] == QLatin1Char('\r') && cluster[1] == QLatin1Char('\n'))
            cluster = cluster.mid(1);
        int kept = int(cluster.size());
        if (kept > kLongestCluster)
            kept = cluster[kLongestCluster - 1].isHighSurrogate() ? kLongestCluster - 1 : kLongestCluster;
        meter.add(cluster.left(kept));
        shown.append(cluster.data(), kept);
        if (kept < cluster.size()) {
            QString note = notShown(characters(cluster.mid(kept)), "combining character");
            if (end < text.size())
                note += QLatin1Char(' ');
            meter.add(note);
            shown += note;
        }
        start = end;
    }
    if (meter.cost > budget) {
        meter = meter_at_cut;
        shown.truncate(shown_at_cut);
        const QString note = notShown(characters(QStringView(text).mid(text_at_cut)), "character");
        meter.add(note);
        shown += note;
    }
    return Entry{shown, meter.cost, meter.paragraphs};
}

int HistoryBounds::admit(const Entry& entry)
{
    shown_.push_back(Shown{entry.cost, entry.paragraphs});
    shown_cost_ += entry.cost;
    if (shown_cost_ > visit_budget_)
        dropped_ = true;
    const long long room = visit_budget_ - (dropped_ ? notice_cost_ : 0);
    int paragraphs = 0;
    while (shown_cost_ > room) {
        paragraphs += shown_.front().paragraphs;
        shown_cost_ -= shown_.front().cost;
        shown_.pop_front();
    }
    return paragraphs;
}
