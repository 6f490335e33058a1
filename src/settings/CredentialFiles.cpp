/*
 * Wraps LocalTextFile for the credential files and turns its failure reasons into messages that
 * name the path. Before writing, write() encodes the text with the locale codec and refuses any
 * text whose bytes do not decode back to it, so no file is written that would read back as
 * different text.
 */
#include "settings/CredentialFiles.h"

#include "settings/LocalTextFile.h"

#include <QTextCodec>

namespace CredentialFiles {

ReadResult read(const QString& path)
{
    const LocalTextFile::ReadResult file = LocalTextFile::read(path);
    ReadResult result;
    result.text = file.text;
    if (!file.reason.isEmpty())
        result.error = QStringLiteral("%1 cannot be read: %2").arg(path, file.reason);
    return result;
}

std::optional<QString> write(const QString& path, const QString& text)
{
    QTextCodec* codec = QTextCodec::codecForLocale();
    // IgnoreHeader keeps the codec from putting a byte order mark before the encoded bytes.
    QTextCodec::ConverterState state(QTextCodec::IgnoreHeader);
    const QByteArray bytes = codec->fromUnicode(text.constData(), text.size(), &state);
    // Some encoders substitute a look-alike instead of counting a character
    // as invalid; reading the bytes back shows that too.
    QTextCodec::ConverterState back(QTextCodec::IgnoreHeader);
    if (state.invalidChars > 0 || codec->toUnicode(bytes.constData(), bytes.size(), &back) != text)
        return QStringLiteral("the text holds characters that the system's encoding (%1) cannot represent.")
            .arg(QString::fromLatin1(codec->name()));

    if (const std::optional<QString> reason = LocalTextFile::writeBytes(path, bytes))
        return QStringLiteral("%1 cannot be written: %2").arg(path, LocalTextFile::withStop(*reason));
    return std::nullopt;
}

} // namespace CredentialFiles
