/*
 * Answers the SecretStore calls from public fields that a test sets and reads, with a non-empty
 * failure making every read and write fail.
 */
#include "MemorySecretStore.h"

SecretStore::ReadResult MemorySecretStore::read()
{
    ReadResult result;
    // failure is checked first, so it hides any stored value.
    if (!failure.isEmpty()) {
        result.status = ReadResult::Status::Failed;
        result.error = failure;
    } else if (has_value) {
        result.status = ReadResult::Status::Found;
        result.value = value;
    }
    return result;
}

SecretStore::WriteResult MemorySecretStore::write(const QString& new_value)
{
    WriteResult result;
    if (!failure.isEmpty()) {
        result.status = WriteResult::Status::Failed;
        result.error = failure;
        return result;
    }
    has_value = true;
    value = new_value;
    // Counts only writes that succeeded.
    ++writes;
    return result;
}
