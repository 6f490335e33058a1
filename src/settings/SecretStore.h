#pragma once

#include <QString>

// The protected per-user storage of the API key: a read that tells a missing
// entry apart from a value, and a write that creates or replaces the entry.
class SecretStore {
public:
    struct ReadResult {
        enum class Status { Found, Missing, Failed };
        Status status = Status::Missing;
        QString value;   // Found only
        QString error;   // Failed only: why, never the secret
    };

    virtual ~SecretStore() = default;
    virtual ReadResult read() = 0;
    // Returns an empty text on success, otherwise why the write failed.
    virtual QString write(const QString& value) = 0;
};
