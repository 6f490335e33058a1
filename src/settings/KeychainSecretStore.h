#pragma once

#include "settings/SecretStore.h"

// The API key in the operating system's credential store.
class KeychainSecretStore : public SecretStore {
public:
    ReadResult read() override;
    QString write(const QString& value) override;
};
