#pragma once

#include <QString>

#include <optional>

// The plain-text credential files in the working directory: api_key.txt, a
// key kept there by hand (only ever read), and organization_id.txt. Both are
// text in the system's local 8-bit encoding (on Windows the ANSI code page).
namespace CredentialFiles {

constexpr const char* kApiKeyFileName = "api_key.txt";
constexpr const char* kOrgIdFileName = "organization_id.txt";

struct ReadResult {
    // The whole text, line breaks as line feeds; no value when the file does
    // not exist or cannot be read.
    std::optional<QString> text;
    // Set when the file exists but cannot be read: a one-line diagnostic
    // that names the file and why.
    QString error;
};

// Reads the file whole and decodes it; every CR LF and every lone CR
// becomes a line feed. Only a regular file up to LocalTextFile::kMaxReadSize
// is read; anything else is refused without waiting on it.
ReadResult read(const QString& path);

// Creates the file or replaces its content with the text exactly as given,
// in text mode (a line feed becomes CR LF on Windows), with no line break
// added. Wherever the folder allows the atomic write, the old content
// survives a failed write. Returns why the write failed, or no value.
std::optional<QString> write(const QString& path, const QString& text);

} // namespace CredentialFiles
