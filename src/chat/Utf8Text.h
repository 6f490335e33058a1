#pragma once

#include <QString>

#include <string_view>

// UTF-8 to QString, keeping a leading U+FEFF: QString::fromUtf8 drops it as
// a byte order mark, but in a reply text it is a character like any other.
inline QString textFromUtf8(std::string_view bytes)
{
    constexpr std::string_view kBom = "\xEF\xBB\xBF";
    QString text;
    if (bytes.substr(0, kBom.size()) == kBom) {
        text = QChar(0xFEFF);
        bytes.remove_prefix(kBom.size());
    }
    return text + QString::fromUtf8(bytes.data(), static_cast<int>(bytes.size()));
}
