#include "chat/ServiceError.h"

#include "chat/Utf8Text.h"
#include "settings/Json.h"
#include "settings/JsonCursor.h"
#include "settings/WhiteSpace.h"

#include <QString>

ServiceError::ServiceError(Kind kind, int status, const std::string& text)
    : std::runtime_error(text), kind_(kind), status_(status)
{
}

ServiceError ServiceError::timeout()
{
    return ServiceError(Kind::Timeout, 0, "Request timed out.");
}

ServiceError ServiceError::connection()
{
    return ServiceError(Kind::Connection, 0, "Connection error.");
}

ServiceError ServiceError::status(int status, std::string_view body)
{
    std::optional<std::string> text = statusErrorText(status, body);
    if (!text)
        return tooLarge();
    return ServiceError(Kind::Status, status, *text);
}

ServiceError ServiceError::tooLarge()
{
    return ServiceError(Kind::TooLarge, 0, "The reply from the service was too large.");
}

RequestAborted::RequestAborted() : std::runtime_error("The request was aborted.") {}

std::optional<std::string> statusErrorText(int status, std::string_view body)
{
    const std::string trimmed =
        trimWhiteSpace(textFromUtf8(body))
            .toStdString();
    const std::string prefix = "Error code: " + std::to_string(status);
    if (trimmed.empty())
        return prefix;
    // Checked and counted before any value is built.
    JsonCursor check(trimmed);
    if (check.skipValue() && check.finish()) {
        if (check.valueCount() > kMaxErrorBodyValues)
            return std::nullopt;
        // Characters as themselves: escapes would be read out to the user as
        // backslashes and digits.
        return prefix + " - "
            + writeJson(parseJson(trimmed).value(), JsonStyle::Compact, JsonCharacters::Utf8);
    }
    // A body that is not JSON (an HTML page from a proxy, plain text) is
    // shown as it is: the status would only repeat what it says.
    return trimmed;
}
