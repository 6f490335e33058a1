#include "settings/KeychainSecretStore.h"

SecretStore::ReadResult KeychainSecretStore::read()
{
    return {};
}

QString KeychainSecretStore::write(const QString&)
{
    return QStringLiteral("The credential store is not available.");
}
