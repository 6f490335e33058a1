#include "MemorySecretStore.h"

SecretStore::ReadResult MemorySecretStore::read()
{
    ReadResult result;
    if (!failure.isEmpty()) {
        result.status = ReadResult::Status::Failed;
        result.error = failure;
    } else if (has_value) {
        result.status = ReadResult::Status::Found;
        result.value = value;
    }
    return result;
}

QString MemorySecretStore::write(const QString& new_value)
{
    if (!failure.isEmpty())
        return failure;
    has_value = true;
    value = new_value;
    ++writes;
    return {};
}
