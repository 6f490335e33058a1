#include "ui/ShortText.h"

#include <QLocale>

QString shortText(const QString& text)
{
    // A code point takes one or two units, so a text this short has few
    // enough characters.
    if (text.size() <= kMostShownCharacters)
        return text;

    const ushort* units = text.utf16();
    int characters = 0;
    int cut = text.size();
    for (int i = 0; i < text.size(); ++i) {
        // The second half of a pair is part of the character before it.
        if (i > 0 && QChar::isLowSurrogate(units[i]) && QChar::isHighSurrogate(units[i - 1]))
            continue;
        if (characters == kMostShownCharacters)
            cut = i;
        ++characters;
    }
    if (characters <= kMostShownCharacters)
        return text;
    return text.left(cut) + QStringLiteral(" \u2026 (shortened; %1 characters in all)")
                                .arg(QLocale(QLocale::English).toString(characters));
}
