/*
 * Runs one chat-completion request on the worker's own thread through a ChatClient built inside
 * run(). The client gets a copy of the stored options whose abort flag points at aborted_. abort()
 * only sets that flag; the client sees it while waiting and ends with RequestAborted, which run()
 * swallows. Each signal is sent only if the flag is still false at that point.
 */
#include "chat/GPTWorker.h"

#include "chat/ServiceError.h"
#include "settings/WhiteSpace.h"

GPTWorker::GPTWorker(const Conversation& messages, const QString& api_key,
                     const std::optional<QString>& org_id, const QString& model_name)
    : QThread(nullptr),
      messages(messages),
      api_key(api_key),
      org_id(org_id),
      model_name(model_name)
{
}

GPTWorker::~GPTWorker()
{
    // Setting the flag first makes a blocked request end within about one check interval, so
    // wait() does not last the full time limit.
    if (isRunning()) {
        abort();
        wait();
    }
}

void GPTWorker::setClientOptions(const ClientOptions& options)
{
    options_ = options;
}

void GPTWorker::abort()
{
    aborted_.store(true, std::memory_order_release);
}

void GPTWorker::run()
{
    // Nothing may escape the thread body: an exception here would end the
    // whole program.
    try {
        // A copy, so the abort flag set here never leaks into options_ or a later setClientOptions
        // call.
        ClientOptions options = options_;
        options.abortFlag = &aborted_;
        std::optional<QString> organization;
        if (org_id && !org_id->isEmpty())
            organization = org_id;
        ChatClient client(api_key, organization, std::move(options));

        QString response_text;
        try {
            response_text = trimWhiteSpace(client.chatCompletion(
                model_name, messages, ChatClient::kDefaultMaxTokens,
                ChatClient::kDefaultTemperature));
        } catch (const ServiceError& error) {
            // Checked again so that a failure caused by, or racing with, an abort reports nothing.
            if (!aborted_.load(std::memory_order_acquire))
                emit error_occurred(QStringLiteral("Error: ") + QString::fromStdString(error.what()));
            return;
        }
        if (!aborted_.load(std::memory_order_acquire))
            emit response_received(response_text);
    } catch (...) {
        // An unusable reply, an abort or any other failure: no signal.
    }
}
