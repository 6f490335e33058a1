#pragma once

#include "FakeChatService.h"

#include "settings/Json.h"
#include "ui/MainWindow.h"

#include <QStringList>
#include <QTextEdit>

#include <cstddef>
#include <optional>

// What the chat screen shows and holds, and what the service received, as
// lists of lines that a test can compare whole.
namespace ChatInspection {

// The history's lines; none for an empty history.
inline QStringList historyLines(const MainWindow& window)
{
    const QString text = window.chat_history->toPlainText();
    return text.isEmpty() ? QStringList() : text.split('\n');
}

// "role: content" for each record of the window's conversation.
inline QStringList conversation(const MainWindow& window)
{
    QStringList records;
    for (const ChatMessage& message : window.messages)
        records << message.role + ": " + message.content;
    return records;
}

// "role: content" for each record that request `index` carried.
inline QStringList sentConversation(const FakeChatService& fake, std::size_t index)
{
    const std::optional<JsonValue> body = fake.requests().at(index).json();
    QStringList records;
    if (!body || !body->find("messages"))
        return {"<no messages>"};
    for (const JsonValue& record : body->find("messages")->asArray())
        records << QString::fromStdString(record.find("role")->asString()) + ": "
                       + QString::fromStdString(record.find("content")->asString());
    return records;
}

} // namespace ChatInspection
