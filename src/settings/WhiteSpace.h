#pragma once

#include <QString>

// The white space that every trimmed text loses at both ends: Unicode's
// White_Space characters plus the four separators U+001C to U+001F.
// U+200B and U+FEFF are not white space here.
bool isTrimmableWhiteSpace(QChar c);

// Removes every leading and trailing white-space character; what lies
// between the first and last other character stays.
QString trimWhiteSpace(const QString& text);
