#pragma once

#include <QRegularExpression>
#include <QString>
#include <QTest>

// Checks of what the chat history shows of an entry.
namespace HistoryInspection {

// A short form of a long text for messages.
inline QString brief(const QString& text)
{
    return text.size() <= 120 ? text
                              : text.left(100) + QString("... (%1 characters)").arg(text.size());
}

// `shown`, what the history shows of an entry (its plain text, or what the
// history was given to show), is `entry` whole, or, when `cut`, `entry` with
// parts left out, each replaced by a note that says how many characters are
// not shown there.
inline void verifyShownEntry(const QString& shown, const QString& entry, bool cut)
{
    // The history shows each carriage return as a paragraph, like a line
    // feed, and a carriage return with a line feed as one.
    const QString expected = QString(entry).replace("\r\n", "\n").replace('\r', '\n');
    const QString seen = QString(shown).replace('\r', '\n');
    static const QRegularExpression note(
        QStringLiteral(" … \\(([0-9,]+) more (?:combining )?characters? not shown\\) ?"));
    int at = 0;
    int from = 0;
    int notes = 0;
    for (QRegularExpressionMatchIterator it = note.globalMatch(seen); it.hasNext(); ++notes) {
        const QRegularExpressionMatch match = it.next();
        const QString piece = seen.mid(from, match.capturedStart() - from);
        QVERIFY2(expected.mid(at, piece.size()) == piece, qPrintable(brief(piece)));
        at += piece.size();
        for (int skipped = match.captured(1).remove(',').toInt(); skipped > 0; --skipped) {
            QVERIFY2(at < expected.size(), "the note counts more characters than are left");
            at += expected.at(at).isHighSurrogate() ? 2 : 1;
        }
        from = match.capturedEnd();
    }
    QVERIFY2(seen.mid(from) == expected.mid(at), qPrintable(brief(seen.mid(from))));
    QCOMPARE(notes > 0, cut);
}

} // namespace HistoryInspection
