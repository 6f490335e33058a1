#pragma once

#include "chat/ChatClient.h"
#include "chat/ChatMessage.h"

#include <QString>
#include <QThread>

#include <atomic>
#include <optional>

// Makes one chat-completion request on a thread of its own and reports the
// outcome as one signal: the trimmed reply text, or "Error: " + the service
// error's text. Any other failure (an unusable reply, an abort, any
// exception) ends the thread with no signal. Made without a parent; the
// owner keeps it until its thread has ended, or calls abort() and wait().
class GPTWorker : public QThread {
    Q_OBJECT

public:
    GPTWorker(const Conversation& messages, const QString& api_key,
              const std::optional<QString>& org_id, const QString& model_name);
    // Aborts and waits for a thread still running, so deleting never ends
    // the program.
    ~GPTWorker() override;

    // Time limits and waits for the request; call before start(). The
    // defaults are the real ones; tests shorten them.
    void setClientOptions(const ClientOptions& options);

    // Ends a running request promptly, with no signal. Safe from any thread.
    void abort();

signals:
    void response_received(QString response);
    void error_occurred(QString error);

protected:
    void run() override;

private:
    const Conversation messages;
    const QString api_key;
    const std::optional<QString> org_id;
    const QString model_name;

    ClientOptions options_;
    std::atomic<bool> aborted_{false};
};
