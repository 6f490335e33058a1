#pragma once

#include <QString>
#include <QVector>

// One record of the conversation: role "user" for what the user typed,
// "assistant" for a reply.
struct ChatMessage {
    QString role;
    QString content;
};

using Conversation = QVector<ChatMessage>;
