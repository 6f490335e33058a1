#pragma once

#include "settings/SecretStore.h"

// An in-memory credential store for window tests; the keyring-backed store
// has its own tests against a real Secret Service.
class MemorySecretStore : public SecretStore {
public:
    ReadResult read() override;
    WriteResult write(const QString& value) override;

    bool has_value = false;
    QString value;
    // When set, reads and writes fail with this reason.
    QString failure;
    int writes = 0;
};
