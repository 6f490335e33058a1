#pragma once

#include "settings/SecretStore.h"

#include <QString>

#include <chrono>
#include <memory>

// The API key in the operating system's protected per-user credential store
// (Windows Credential Manager, macOS Keychain, the Secret Service on Linux),
// reached through QtKeychain. Never falls back to storing the key in the
// clear.
//
// Both operations block the calling thread until the store has answered, and
// dispatch none of its events meanwhile: the store's job runs on the
// process's credential store thread, which has an event loop of its own, so a
// result that another thread has queued for the caller waits until the
// operation has returned. A read that gets no answer within the answer limit
// counts as failed; a write then counts as unanswered, as its job cannot be
// called back and may still be carried out.
class KeychainSecretStore : public SecretStore {
public:
    // The name the entry is filed under: service "Tavrel", key "api_key"
    // (on the Secret Service: attributes server=Tavrel, user=api_key).
    static constexpr const char* kService = "Tavrel";
    static constexpr const char* kEntryKey = "api_key";
    // As long as the session bus itself waits for an answer by default.
    static constexpr std::chrono::milliseconds kAnswerLimit{25000};

    // `service` other than kService keeps test runs apart from a real entry;
    // `answer_limit` is how long one read or write waits for the store.
    explicit KeychainSecretStore(const QString& service = QString::fromLatin1(kService),
                                 std::chrono::milliseconds answer_limit = kAnswerLimit);

    ReadResult read() override;
    WriteResult write(const QString& value) override;

    QString service() const { return service_; }

private:
    struct Outcome;

    // Runs one job on the credential store thread and waits for its end, at
    // most the answer limit; false when it did not end in time.
    bool run(bool writing, const QString& value, const std::shared_ptr<Outcome>& outcome);
    // The answer limit in words: "25 seconds".
    QString limitInWords() const;

    QString service_;
    std::chrono::milliseconds answer_limit_;
};
