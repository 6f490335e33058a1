#include "chat/ChatClient.h"

#include "chat/ServiceError.h"
#include "chat/ServiceReply.h"
#include "chat/Utf8Text.h"
#include "settings/Json.h"

#include <curl/curl.h>

// CURLOPT_PREREQFUNCTION, CURLOPT_PROTOCOLS_STR and CURLOPT_QUICK_EXIT.
#if LIBCURL_VERSION_NUM < 0x075700
#error "libcurl 7.87 or newer is needed"
#endif

#include <QByteArray>
#include <QtGlobal>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kDefaultBaseUrl = "https://api.openai.com/v1";
constexpr const char* kUserAgent = "Tavrel/" TAVREL_VERSION;
// How often a waiting request looks at the abort flag and its time limit.
constexpr std::chrono::milliseconds kCheckInterval{20};

// libcurl's global set-up is not thread-safe; run it once, before the first
// handle on any thread.
void ensureCurlReady()
{
    static const CURLcode ready = curl_global_init(CURL_GLOBAL_DEFAULT);
    (void)ready;
}

struct EasyDeleter {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct MultiDeleter {
    void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
struct SlistDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;
using MultiHandle = std::unique_ptr<CURLM, MultiDeleter>;
using HeaderList = std::unique_ptr<curl_slist, SlistDeleter>;

bool isAborted(const std::atomic<bool>* flag)
{
    return flag && flag->load(std::memory_order_acquire);
}

// Values go into header lines as they are: a line break would end the line.
bool fitsInHeader(const std::string& value)
{
    return value.find_first_of(std::string("\r\n\0", 3)) == std::string::npos;
}

// One try at the request: what arrived, and when bytes last moved.
struct Attempt {
    bool connected = false;
    Clock::time_point lastActivity = Clock::now();
    curl_off_t bytesMoved = 0;
    const std::atomic<bool>* abortFlag = nullptr;
    ReplyHeaders headers;
    // Bytes of header lines so far, of every reply of the attempt.
    std::size_t headerBytes = 0;
    std::string body;
    // The reply is, or announced that it would be, larger than the client
    // takes.
    bool tooLarge = false;
};

// Ends the transfer (a write callback that takes less than it is given stops
// curl at once) and lets go of what arrived.
size_t refuseTooLarge(Attempt& attempt)
{
    attempt.tooLarge = true;
    std::string().swap(attempt.body);
    return 0;
}

size_t onBody(char* data, size_t size, size_t count, void* user)
{
    auto* attempt = static_cast<Attempt*>(user);
    const size_t length = size * count;
    std::string& body = attempt->body;
    if (length > ChatClient::kMaxReplyBytes - body.size())
        return refuseTooLarge(*attempt);
    // A body of unknown length gets room for the limit at once: the system
    // hands out the pages only as bytes fill them, and a buffer that never
    // moves never holds its old and new copies together.
    if (body.size() + length > body.capacity())
        body.reserve(ChatClient::kMaxReplyBytes);
    body.append(data, length);
    attempt->lastActivity = Clock::now();
    return length;
}

// The announced length of the body, when the headers give a number.
std::optional<unsigned long long> contentLength(const ReplyHeaders& headers)
{
    const std::optional<std::string> value = headers.value("content-length");
    if (!value || value->empty())
        return std::nullopt;
    unsigned long long length = 0;
    const char* end = value->data() + value->size();
    const auto [stop, error] = std::from_chars(value->data(), end, length);
    if (error == std::errc::result_out_of_range)
        return std::numeric_limits<unsigned long long>::max();
    if (error != std::errc() || stop != end)
        return std::nullopt;
    return length;
}

size_t onHeader(char* data, size_t size, size_t count, void* user)
{
    auto* attempt = static_cast<Attempt*>(user);
    attempt->lastActivity = Clock::now();
    const std::string_view line(data, size * count);
    // Bounded here rather than left to curl, whose own bound depends on its
    // version.
    if (line.size() > ChatClient::kMaxReplyHeaderBytes - attempt->headerBytes)
        return refuseTooLarge(*attempt);
    attempt->headerBytes += line.size();
    if (line.rfind("HTTP/", 0) == 0) {
        // A new reply begins (after an interim one): only its headers count.
        attempt->headers.clear();
    } else if (line == "\r\n" || line == "\n") {
        // The headers are complete: a body announced as too long is not
        // waited for, and one that fits is given its room at once.
        if (const auto length = contentLength(attempt->headers)) {
            if (*length > ChatClient::kMaxReplyBytes)
                return refuseTooLarge(*attempt);
            attempt->body.reserve(static_cast<size_t>(*length));
        }
    } else {
        attempt->headers.addLine(line);
    }
    return size * count;
}

int onProgress(void* user, curl_off_t, curl_off_t downloaded, curl_off_t, curl_off_t uploaded)
{
    auto* attempt = static_cast<Attempt*>(user);
    if (downloaded + uploaded != attempt->bytesMoved) {
        attempt->bytesMoved = downloaded + uploaded;
        attempt->lastActivity = Clock::now();
    }
    return isAborted(attempt->abortFlag) ? 1 : 0;
}

// The connection is up: from here on the phase limit counts.
int onConnected(void* user, char*, char*, int, int)
{
    auto* attempt = static_cast<Attempt*>(user);
    attempt->connected = true;
    attempt->lastActivity = Clock::now();
    return CURL_PREREQFUNC_OK;
}

enum class Outcome { Reply, Timeout, Connection, Aborted };

// Drives the transfer in short slices so that the abort flag and the phase
// limit are seen promptly whatever curl is waiting for.
Outcome perform(CURL* easy, Attempt& attempt, const ClientOptions& options)
{
    MultiHandle multi(curl_multi_init());
    if (!multi || curl_multi_add_handle(multi.get(), easy) != CURLM_OK)
        return Outcome::Connection;
    struct Detach {
        CURLM* multi;
        CURL* easy;
        ~Detach() { curl_multi_remove_handle(multi, easy); }
    } detach{multi.get(), easy};

    for (;;) {
        int running = 0;
        if (curl_multi_perform(multi.get(), &running) != CURLM_OK)
            return Outcome::Connection;
        if (isAborted(options.abortFlag)) {
            // Do not wait for a name look-up still running in curl's
            // resolver thread: it ends by itself.
            curl_easy_setopt(easy, CURLOPT_QUICK_EXIT, 1L);
            return Outcome::Aborted;
        }
        if (running == 0)
            break;
        auto wait = kCheckInterval;
        if (attempt.connected) {
            const auto idle = Clock::now() - attempt.lastActivity;
            if (idle >= options.phaseTimeout)
                return Outcome::Timeout;
            const auto left =
                std::chrono::ceil<std::chrono::milliseconds>(options.phaseTimeout - idle);
            wait = std::min(wait, left);
        }
        if (curl_multi_poll(multi.get(), nullptr, 0, static_cast<int>(wait.count()), nullptr)
            != CURLM_OK)
            return Outcome::Connection;
    }

    int queued = 0;
    CURLcode result = CURLE_RECV_ERROR;
    while (CURLMsg* message = curl_multi_info_read(multi.get(), &queued)) {
        if (message->msg == CURLMSG_DONE && message->easy_handle == easy)
            result = message->data.result;
    }
    switch (result) {
    case CURLE_OK:
        return Outcome::Reply;
    case CURLE_OPERATION_TIMEDOUT:
        return Outcome::Timeout;
    case CURLE_ABORTED_BY_CALLBACK:
        return isAborted(options.abortFlag) ? Outcome::Aborted : Outcome::Connection;
    default:
        return Outcome::Connection;
    }
}

double randomUnit(const ClientOptions& options)
{
    if (options.randomUnit)
        return options.randomUnit();
    thread_local std::mt19937_64 engine{std::random_device{}()};
    // The distribution may round up to 1 itself; the jitter wants [0, 1).
    return std::min(std::uniform_real_distribution<double>(0.0, 1.0)(engine),
                    std::nextafter(1.0, 0.0));
}

// Sleeps, waking often enough to end soon after an abort.
void waitUnlessAborted(std::chrono::milliseconds wait, const std::atomic<bool>* abortFlag)
{
    const auto until = Clock::now() + wait;
    for (;;) {
        if (isAborted(abortFlag))
            throw RequestAborted();
        const auto now = Clock::now();
        if (now >= until)
            return;
        std::this_thread::sleep_for(
            std::min<Clock::duration>(until - now, kCheckInterval));
    }
}

std::string environmentText(const char* name)
{
    return qEnvironmentVariable(name).toStdString();
}

}  // namespace

std::string serviceBaseUrl()
{
    std::string url = environmentText("OPENAI_BASE_URL");
    if (url.empty())
        url = kDefaultBaseUrl;
    while (!url.empty() && url.back() == '/')
        url.pop_back();
    return url;
}

ChatClient::ChatClient(const QString& apiKey, const std::optional<QString>& organization,
                       ClientOptions options)
    : apiKey_(apiKey.toStdString()),
      organization_(organization ? organization->toStdString() : std::string()),
      project_(environmentText("OPENAI_PROJECT_ID")),
      baseUrl_(serviceBaseUrl()),
      options_(std::move(options))
{
    // A stored organization takes the place of the environment's.
    if (organization_.empty())
        organization_ = environmentText("OPENAI_ORG_ID");
}

std::string ChatClient::chatCompletionBody(const QString& model, const Conversation& messages,
                                           int maxTokens, double temperature)
{
    // Built by moving, not from initializer lists, which would copy every
    // record once more.
    JsonValue::Array records;
    records.reserve(static_cast<std::size_t>(messages.size()));
    for (const ChatMessage& message : messages) {
        JsonValue::Object record;
        record.reserve(2);
        record.emplace_back("role", JsonValue(message.role.toStdString()));
        record.emplace_back("content", JsonValue(message.content.toStdString()));
        records.emplace_back(std::move(record));
    }
    JsonValue::Object members;
    members.reserve(4);
    members.emplace_back("messages", JsonValue(std::move(records)));
    members.emplace_back("model", JsonValue(model.toStdString()));
    members.emplace_back("max_tokens", JsonValue(maxTokens));
    members.emplace_back("temperature", JsonValue(temperature));
    const JsonValue body(std::move(members));
    return writeJson(body, JsonStyle::Compact);
}

QString ChatClient::chatCompletion(const QString& model, const Conversation& messages,
                                   int maxTokens, double temperature)
{
    const std::string reply =
        send("POST", "/chat/completions", chatCompletionBody(model, messages, maxTokens, temperature));
    return textFromUtf8(chatReplyContent(reply));
}

QStringList ChatClient::listModels()
{
    const std::vector<std::string> ids = modelListIds(send("GET", "/models", std::string()));
    QStringList texts;
    texts.reserve(static_cast<int>(ids.size()));
    for (const std::string& id : ids)
        texts.append(textFromUtf8(id));
    return texts;
}

std::string ChatClient::send(const char* method, const std::string& path, const std::string& body)
{
    ensureCurlReady();
    if (isAborted(options_.abortFlag))
        throw RequestAborted();
    // Such a value cannot go out as sent, and must not split the request.
    if (!fitsInHeader(apiKey_) || !fitsInHeader(organization_) || !fitsInHeader(project_))
        throw ServiceError::connection();

    HeaderList headers;
    auto addHeader = [&headers](const std::string& line) {
        curl_slist* grown = curl_slist_append(headers.get(), line.c_str());
        if (!grown)
            throw std::bad_alloc();
        (void)headers.release();
        headers.reset(grown);
    };
    addHeader("Authorization: Bearer " + apiKey_);
    addHeader("Accept: application/json");
    addHeader("Content-Type: application/json");
    if (!organization_.empty())
        addHeader("OpenAI-Organization: " + organization_);
    if (!project_.empty())
        addHeader("OpenAI-Project: " + project_);
    // Send the body at once rather than first asking whether it is welcome.
    addHeader("Expect:");

    const std::string url = baseUrl_ + path;
    const bool post = std::string_view(method) == "POST";

    for (int retriesMade = 0;; ++retriesMade) {
        Attempt attempt;
        attempt.abortFlag = options_.abortFlag;
        EasyHandle easy(curl_easy_init());
        if (!easy)
            throw ServiceError::connection();
        CURL* h = easy.get();
        curl_easy_setopt(h, CURLOPT_URL, url.c_str());
        curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
        curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
        curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS,
                         static_cast<long>(options_.connectTimeout.count()));
        curl_easy_setopt(h, CURLOPT_USERAGENT, kUserAgent);
        curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
        if (post) {
            curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
            curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.data());
        } else {
            curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
        }
        curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, onBody);
        curl_easy_setopt(h, CURLOPT_WRITEDATA, &attempt);
        curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, onHeader);
        curl_easy_setopt(h, CURLOPT_HEADERDATA, &attempt);
        curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, onProgress);
        curl_easy_setopt(h, CURLOPT_XFERINFODATA, &attempt);
        curl_easy_setopt(h, CURLOPT_PREREQFUNCTION, onConnected);
        curl_easy_setopt(h, CURLOPT_PREREQDATA, &attempt);

        const Outcome outcome = perform(h, attempt, options_);
        if (outcome == Outcome::Aborted)
            throw RequestAborted();
        if (attempt.tooLarge)
            throw ServiceError::tooLarge();

        long status = 0;
        AttemptFailure failure = AttemptFailure::Connection;
        if (outcome == Outcome::Reply) {
            curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
            if (status >= 200 && status < 300)
                return std::move(attempt.body);
            failure = AttemptFailure::Status;
        } else if (outcome == Outcome::Timeout) {
            failure = AttemptFailure::Timeout;
        }

        // Headers of a reply that broke off say nothing about retrying.
        if (failure != AttemptFailure::Status)
            attempt.headers.clear();
        const bool retry = retriesMade < RetryPolicy::kMaxRetries
            && RetryPolicy::shouldRetry(failure, static_cast<int>(status), attempt.headers);
        if (!retry) {
            switch (failure) {
            case AttemptFailure::Status:
                throw ServiceError::status(static_cast<int>(status), attempt.body);
            case AttemptFailure::Timeout:
                throw ServiceError::timeout();
            case AttemptFailure::Connection:
                throw ServiceError::connection();
            }
        }
        easy.reset();
        waitUnlessAborted(
            options_.retry.waitBeforeRetry(attempt.headers, retriesMade, randomUnit(options_)),
            options_.abortFlag);
    }
}
