#include "settings/CredentialFiles.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QTextCodec>

namespace CredentialFiles {

namespace {

QString cannotRead(const QString& path, const QString& reason)
{
    return QStringLiteral("%1 cannot be read: %2").arg(path, reason);
}

QString withStop(QString reason)
{
    if (!reason.endsWith(QLatin1Char('.')))
        reason += QLatin1Char('.');
    return reason;
}

} // namespace

ReadResult read(const QString& path)
{
    ReadResult result;
    const QFileInfo info(path);
    if (!info.exists())
        return result;
    if (info.isDir()) {
        result.error = cannotRead(path, QStringLiteral("it is a folder."));
        return result;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        result.error = cannotRead(path, withStop(file.errorString()));
        return result;
    }
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        result.error = cannotRead(path, withStop(file.errorString()));
        return result;
    }
    file.close();

    // IgnoreHeader: the bytes are the text, with no byte-order mark taken away.
    QTextCodec::ConverterState state(QTextCodec::IgnoreHeader);
    QString text = QTextCodec::codecForLocale()->toUnicode(bytes.constData(), bytes.size(), &state);
    if (state.invalidChars > 0) {
        result.error = cannotRead(path, QStringLiteral("it holds bytes that are not text in the system's encoding."));
        return result;
    }
    // Qt's text mode would drop a lone CR; it is a line break here.
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    result.text = text;
    return result;
}

std::optional<QString> write(const QString& path, const QString& text)
{
    QTextCodec* codec = QTextCodec::codecForLocale();
    QTextCodec::ConverterState state(QTextCodec::IgnoreHeader);
    const QByteArray bytes = codec->fromUnicode(text.constData(), text.size(), &state);
    // Some encoders substitute a look-alike instead of counting a character
    // as invalid; reading the bytes back shows that too.
    QTextCodec::ConverterState back(QTextCodec::IgnoreHeader);
    if (state.invalidChars > 0 || codec->toUnicode(bytes.constData(), bytes.size(), &back) != text)
        return QStringLiteral("the text holds characters that the system's encoding (%1) cannot represent.")
            .arg(QString::fromLatin1(codec->name()));

    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text))
        return QStringLiteral("%1 cannot be written: %2").arg(path, withStop(file.errorString()));
    if (file.write(bytes) != bytes.size()) {
        const QString reason = file.errorString();
        file.cancelWriting();
        return QStringLiteral("%1 cannot be written: %2").arg(path, withStop(reason));
    }
    if (!file.commit())
        return QStringLiteral("%1 cannot be written: %2").arg(path, withStop(file.errorString()));
    return std::nullopt;
}

} // namespace CredentialFiles
