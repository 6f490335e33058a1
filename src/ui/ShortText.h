#pragma once

#include <QString>

// The most characters a control shows of a text it is given; a longer text
// is shown shortened. Laying out a button's text costs time and memory
// growing with its length (a 2 MiB one took some 900 MiB and seconds on
// every layout), while a model's name is a few dozen characters.
constexpr int kMostShownCharacters = 300;

// What a control shows for `text`: the text itself when it has at most
// kMostShownCharacters characters; else its first kMostShownCharacters,
// then " \u2026 (shortened; 2,097,140 characters in all)" with the text's
// own count, which says the cut in words for a screen reader. A character
// is a Unicode code point: a surrogate pair is never cut apart.
QString shortText(const QString& text);
