#pragma once

#include <QString>

// The protected per-user storage of the API key: a read that tells a missing
// entry apart from a value, and a write that creates or replaces the entry
// and tells a refusal apart from a store that did not answer in time.
class SecretStore {
public:
    struct ReadResult {
        enum class Status { Found, Missing, Failed };
        Status status = Status::Missing;
        QString value;   // Found only
        QString error;   // Failed only: why, never the secret
    };

    struct WriteResult {
        enum class Status { Saved, Failed, Unanswered };
        Status status = Status::Saved;
        QString error;   // Failed only: why, never the secret
        // Unanswered only: how long the store was given, in words ("25
        // seconds"). The write cannot be called back, so the store may still
        // carry it out once it answers.
        QString waited;
    };

    virtual ~SecretStore() = default;
    virtual ReadResult read() = 0;
    virtual WriteResult write(const QString& value) = 0;
};
