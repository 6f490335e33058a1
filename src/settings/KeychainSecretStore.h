#pragma once

#include "settings/SecretStore.h"

#include <QString>

// The API key in the operating system's protected per-user credential store
// (Windows Credential Manager, macOS Keychain, the Secret Service on Linux),
// reached through QtKeychain. Never falls back to storing the key in the
// clear. Both operations block the caller until the store has answered, so
// they belong on the GUI thread, which keeps running its events meanwhile
// but holds back user input.
class KeychainSecretStore : public SecretStore {
public:
    // The name the entry is filed under: service "Tavrel", key "api_key"
    // (on the Secret Service: attributes server=Tavrel, user=api_key).
    static constexpr const char* kService = "Tavrel";
    static constexpr const char* kEntryKey = "api_key";

    // `service` other than kService keeps test runs apart from a real entry.
    explicit KeychainSecretStore(const QString& service = QString::fromLatin1(kService));

    ReadResult read() override;
    QString write(const QString& value) override;

    QString service() const { return service_; }

private:
    QString service_;
};
