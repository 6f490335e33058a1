#pragma once

// A small blocking client for the chat service, made afresh for every
// request (no connection outlives it).
//
//   ChatClient client(apiKey, orgId);          // org: empty or none = none
//   QString text = client.chatCompletion(model, conversation);
//   QStringList ids = client.listModels();     // every model's "id"
//
// Both calls block until the reply is in or the client gives up, and throw:
// - ServiceError (what() = "Request timed out.", "Connection error.", the
//   "Error code: ..." text, or the too-large text) when the service cannot be
//   reached, does not answer in time, still answers with an error status
//   after the retries, or sends a reply too large to take (see
//   kMaxReplyBytes, kMaxReplyHeaderBytes and ServiceError::status);
// - UnexpectedReplyError when a success reply cannot be used;
// - RequestAborted when ClientOptions::abortFlag turned true.
// See ServiceError.h.
//
// The address is $OPENAI_BASE_URL (default https://api.openai.com/v1).
// Every request carries the key as a bearer token, JSON Accept and
// Content-Type, "Tavrel/<version>" as User-Agent, "OpenAI-Organization"
// (the given organization, else $OPENAI_ORG_ID) and "OpenAI-Project"
// ($OPENAI_PROJECT_ID) when not empty. Certificates are always verified and
// redirects are not followed, so the key goes to no other host.

#include "chat/ChatMessage.h"
#include "chat/RetryPolicy.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>

struct ClientOptions {
    // Time allowed to set up the connection.
    std::chrono::milliseconds connectTimeout{5'000};
    // Once connected, an attempt ends as a time-out when no byte has moved
    // either way for this long.
    std::chrono::milliseconds phaseTimeout{600'000};
    // The back-off waits between attempts.
    RetryPolicy retry;
    // Gives a number in [0, 1) for the back-off jitter; empty = a random one.
    std::function<double()> randomUnit;
    // When it turns true (from any thread) the request ends at once, also
    // during a retry wait, with RequestAborted.
    const std::atomic<bool>* abortFlag = nullptr;
};

// The address the client sends to: $OPENAI_BASE_URL without trailing
// slashes, or the public endpoint.
std::string serviceBaseUrl();

class ChatClient {
public:
    // The longest reply body either request takes, error replies included.
    // Far above what the service sends (a 500-token reply is a few KB even
    // with every character escaped; a list of a few hundred models, some tens
    // of KB), yet small enough that a reply at the limit costs the process a
    // few times this much and shows in the chat history within a couple of
    // seconds. A longer body is abandoned as soon as it is known to be one
    // (its announced length, or the bytes received) and is not tried again:
    // the service would send the same.
    static constexpr std::size_t kMaxReplyBytes = 2 * 1024 * 1024;
    // The most bytes of header lines either request takes, counted over the
    // whole attempt (status lines and interim replies included); more is
    // refused as a body past kMaxReplyBytes is. Real replies send a few KB.
    static constexpr std::size_t kMaxReplyHeaderBytes = 64 * 1024;

    static constexpr int kDefaultMaxTokens = 500;
    static constexpr double kDefaultTemperature = 0.7;

    explicit ChatClient(const QString& apiKey, const std::optional<QString>& organization = {},
                        ClientOptions options = {});

    // POST /chat/completions; returns the content of the first choice's
    // message, untrimmed. A reply with no such text (no "choices", an empty
    // list, a null content) is an UnexpectedReplyError.
    QString chatCompletion(const QString& model, const Conversation& messages,
                           int maxTokens = kDefaultMaxTokens,
                           double temperature = kDefaultTemperature);

    // GET /models; returns the "id" of every element of the reply's "data"
    // array, in the reply's order, duplicates kept. A reply without a "data"
    // array, or with an element that has no text "id", is an
    // UnexpectedReplyError.
    QStringList listModels();

    // The chat request body: "messages", "model", "max_tokens",
    // "temperature", in that order.
    static std::string chatCompletionBody(const QString& model, const Conversation& messages,
                                          int maxTokens, double temperature);

private:
    // The body of a success reply.
    std::string send(const char* method, const std::string& path, const std::string& body);

    std::string apiKey_;
    std::string organization_;
    std::string project_;
    std::string baseUrl_;
    ClientOptions options_;
};
