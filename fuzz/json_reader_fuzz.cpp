// Reads arbitrary bytes. Whatever reads must write, in both styles, to text
// that reads back as the same value and writes again to the same text.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "settings/Json.h"

namespace {

[[noreturn]] void failProperty(const char* what, std::string_view detail)
{
    std::fprintf(stderr, "property failed: %s\n%.*s\n", what, static_cast<int>(detail.size()),
                 detail.data());
    std::abort();
}

// True when the text is generalised UTF-8 (surrogates allowed) with no high
// surrogate directly before a low one. Only such texts are written out and
// read back byte for byte: other bytes come back as the \u00XX characters
// they were written as, and a held high+low pair comes back as one character.
bool isCanonicalText(std::string_view text)
{
    bool afterHighSurrogate = false;
    size_t i = 0;
    while (i < text.size()) {
        const unsigned char lead = static_cast<unsigned char>(text[i]);
        size_t length;
        uint32_t codePoint;
        uint32_t minimum;
        if (lead < 0x80) {
            length = 1, codePoint = lead, minimum = 0;
        } else if ((lead & 0xE0) == 0xC0) {
            length = 2, codePoint = lead & 0x1F, minimum = 0x80;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3, codePoint = lead & 0x0F, minimum = 0x800;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4, codePoint = lead & 0x07, minimum = 0x10000;
        } else {
            return false;
        }
        if (i + length > text.size())
            return false;
        for (size_t k = 1; k < length; ++k) {
            const unsigned char next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80)
                return false;
            codePoint = (codePoint << 6) | (next & 0x3F);
        }
        if (codePoint < minimum || codePoint > 0x10FFFF)
            return false;
        const bool high = codePoint >= 0xD800 && codePoint <= 0xDBFF;
        const bool low = codePoint >= 0xDC00 && codePoint <= 0xDFFF;
        if (afterHighSurrogate && low)
            return false;
        afterHighSurrogate = high;
        i += length;
    }
    return true;
}

bool isCanonical(const JsonValue& value)
{
    switch (value.type()) {
    case JsonValue::Type::String:
        return isCanonicalText(value.asString());
    case JsonValue::Type::Array:
        for (const auto& element : value.asArray())
            if (!isCanonical(element))
                return false;
        return true;
    case JsonValue::Type::Object:
        for (const auto& member : value.asObject())
            if (!isCanonicalText(member.first) || !isCanonical(member.second))
                return false;
        return true;
    default:
        return true;
    }
}

void checkWritten(const std::string& text)
{
    for (const char c : text) {
        const unsigned char byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte > 0x7E)
            failProperty("written text is not one line of printable ASCII", text);
    }
}

JsonValue reread(const std::string& text)
{
    std::string error;
    auto value = parseJson(text, &error);
    if (!value)
        failProperty(("written text does not read: " + error).c_str(), text);
    return *value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    std::string error;
    const auto first = parseJson(input, &error);
    if (!first) {
        if (error.empty() || error.find('\n') != std::string::npos
            || error.find(" at offset ") == std::string::npos)
            failProperty("bad error text", error);
        return 0;
    }

    const std::string spaced = writeJson(*first, JsonStyle::Spaced);
    const std::string compact = writeJson(*first, JsonStyle::Compact);
    checkWritten(spaced);
    checkWritten(compact);
    const JsonValue second = reread(spaced);
    if (reread(compact) != second)
        failProperty("the two styles read back differently", spaced);

    if (isCanonical(*first)) {
        if (second != *first)
            failProperty("value read back differs", spaced);
        if (writeJson(second, JsonStyle::Spaced) != spaced)
            failProperty("written again differs", spaced);
        if (writeJson(second, JsonStyle::Compact) != compact)
            failProperty("written again differs (compact)", compact);
    } else {
        // The first write settles the texts; from then on nothing changes.
        const std::string settled = writeJson(second);
        const JsonValue third = reread(settled);
        if (third != second || writeJson(third) != settled)
            failProperty("settled value changes on another round", settled);
    }
    return 0;
}
