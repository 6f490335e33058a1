#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// The program's text files (settings.dat, api_key.txt, organization_id.txt)
// are read and written whole, as text in the system's local 8-bit encoding
// (on Windows the ANSI code page).
namespace LocalTextFile {

// The largest file that is read, 16 MiB. A real settings or credential file
// holds a few hundred bytes at most; a file beyond this is refused rather
// than read into memory. Reading stops once the bytes read pass this, so it
// may read up to one chunk (64 KiB) beyond it, and never returns more than
// this (a device or a file that keeps growing cannot use up the memory).
constexpr qint64 kMaxReadSize = 16 * 1024 * 1024;

struct ReadResult {
    // The whole text, every CR LF and lone CR turned into a line feed; no
    // value when the file does not exist or cannot be read.
    std::optional<QString> text;
    // Set when the file exists but cannot be read: why, as a sentence
    // ("it is a folder."). Only regular files are read (links are
    // followed); a named pipe or a device is refused without waiting on it.
    QString reason;
};

ReadResult read(const QString& path);

// Creates the file or replaces its content with these bytes, in text mode.
// Where the folder allows it, a temporary file is renamed into place, so
// the old content survives a failed write; in a folder that cannot take a
// new file but with a file that can be read and written, the file is
// written in place, and a write that fails partway puts the old content
// back. Returns why the write failed, or no value.
std::optional<QString> writeBytes(const QString& path, const QByteArray& bytes);

// Appends a full stop to a reason that lacks one.
QString withStop(QString reason);

} // namespace LocalTextFile
