#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// The program's text files (settings.dat, api_key.txt, organization_id.txt)
// are read and written whole, as text in the system's local 8-bit encoding
// (on Windows the ANSI code page).
namespace LocalTextFile {

struct ReadResult {
    // The whole text, every CR LF and lone CR turned into a line feed; no
    // value when the file does not exist or cannot be read.
    std::optional<QString> text;
    // Set when the file exists but cannot be read: why, as a sentence
    // ("it is a folder.").
    QString reason;
};

ReadResult read(const QString& path);

// Creates the file or replaces its content with these bytes, in text mode.
// A temporary file is renamed into place, so the old content survives a
// failed write. Returns why the write failed, or no value.
std::optional<QString> writeBytes(const QString& path, const QByteArray& bytes);

// Appends a full stop to a reason that lacks one.
QString withStop(QString reason);

} // namespace LocalTextFile
