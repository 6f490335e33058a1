/*
 * Classifies UTF-16 code units as trimmable white space and cuts such units from both ends of a
 * text.
 */
#include "settings/WhiteSpace.h"

bool isTrimmableWhiteSpace(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= 0x09 && u <= 0x0D) || (u >= 0x1C && u <= 0x20) || u == 0x85 || u == 0xA0
        || u == 0x1680 || (u >= 0x2000 && u <= 0x200A) || u == 0x2028 || u == 0x2029
        || u == 0x202F || u == 0x205F || u == 0x3000;
}

QString trimWhiteSpace(const QString& text)
{
    int begin = 0;
    int end = text.size();
    while (begin < end && isTrimmableWhiteSpace(text.at(begin)))
        ++begin;
    // An all-white-space text leaves begin at end, so this loop does nothing and the result is
    // empty.
    while (end > begin && isTrimmableWhiteSpace(text.at(end - 1)))
        --end;
    return text.mid(begin, end - begin);
}
