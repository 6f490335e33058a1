#pragma once

#include "settings/SettingsRecord.h"

#include <QString>

#include <optional>
#include <stdexcept>

// settings.dat in the working directory: one JSON object on one line.
class SettingsFile {
public:
    static constexpr const char* kFileName = "settings.dat";

    // A file that exists but cannot be used; the text is a one-line reason
    // that names the file.
    class Error : public std::runtime_error {
    public:
        using std::runtime_error::runtime_error;
    };

    // The record in the file, or no value when the file does not exist.
    // Throws Error when the file cannot be read, is no regular file, is
    // larger than LocalTextFile::kMaxReadSize, is not one JSON text in the
    // local encoding, or holds no object.
    static std::optional<SettingsRecord> read(const QString& path = kFileName);

    // Writes the whole record as LocalTextFile::writeBytes does (atomically
    // wherever the folder allows). Returns the reason on failure.
    static std::optional<QString> write(const SettingsRecord& record, const QString& path = kFileName);
};
