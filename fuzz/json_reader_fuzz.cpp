// Reads arbitrary bytes. Whatever reads must write, in both styles, to text
// that reads back as the same value and writes again to the same text. The
// readers that walk a text without building it must agree with the reader
// that builds it: the cursor passing over the whole text accepts and refuses
// the same texts with the same reasons, and the service-reply readers give
// what the built value holds, or refuse it with the same reason.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "chat/ServiceError.h"
#include "chat/ServiceReply.h"
#include "settings/Json.h"
#include "settings/JsonCursor.h"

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

// What a service-reply reader gave: its result, or the text of its refusal.
template <typename Result>
struct Outcome {
    std::optional<Result> result;
    std::string refusal;
    bool operator!=(const Outcome& other) const
    {
        return result != other.result || refusal != other.refusal;
    }
};

template <typename Result, typename Read>
Outcome<Result> outcomeOf(Read read)
{
    try {
        return {read(), {}};
    } catch (const UnexpectedReplyError& error) {
        return {std::nullopt, error.what()};
    }
}

// The same readers over the built value.
const JsonValue& replyObject(const std::optional<JsonValue>& reply)
{
    if (!reply)
        throw UnexpectedReplyError("the body is not JSON.");
    if (!reply->isObject())
        throw UnexpectedReplyError("the body is not a JSON object.");
    return *reply;
}

std::string builtChatContent(const std::optional<JsonValue>& reply)
{
    const JsonValue* choices = replyObject(reply).find("choices");
    if (!choices || !choices->isArray())
        throw UnexpectedReplyError("it has no \"choices\" list.");
    if (choices->asArray().empty())
        throw UnexpectedReplyError("its \"choices\" list is empty.");
    const JsonValue* message = choices->asArray().front().find("message");
    const JsonValue* content = message ? message->find("content") : nullptr;
    if (!content || !content->isString())
        throw UnexpectedReplyError("its first choice holds no message text.");
    return content->asString();
}

std::vector<std::string> builtModelIds(const std::optional<JsonValue>& reply)
{
    const JsonValue* list = replyObject(reply).find("data");
    if (!list || !list->isArray())
        throw UnexpectedReplyError("it has no \"data\" list.");
    std::vector<std::string> ids;
    for (const JsonValue& model : list->asArray()) {
        const JsonValue* id = model.find("id");
        if (!id || !id->isString())
            throw UnexpectedReplyError("a model in its \"data\" list has no text \"id\".");
        ids.push_back(id->asString());
    }
    return ids;
}

void checkWalkingReaders(std::string_view input, const std::optional<JsonValue>& built,
                         const std::string& error)
{
    JsonCursor cursor(input);
    const bool passed = cursor.skipValue() && cursor.finish();
    if (passed != built.has_value() || cursor.error() != error)
        failProperty("passing over the text differs from reading it", cursor.error());
    if (outcomeOf<std::string>([&] { return chatReplyContent(input); })
        != outcomeOf<std::string>([&] { return builtChatContent(built); }))
        failProperty("the chat reply's text differs", input);
    if (outcomeOf<std::vector<std::string>>([&] { return modelListIds(input); })
        != outcomeOf<std::vector<std::string>>([&] { return builtModelIds(built); }))
        failProperty("the model list's ids differ", input);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    std::string error;
    const auto first = parseJson(input, &error);
    checkWalkingReaders(input, first, error);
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
