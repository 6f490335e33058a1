#include "settings/LocalTextFile.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QTextCodec>

namespace LocalTextFile {

QString withStop(QString reason)
{
    if (!reason.endsWith(QLatin1Char('.')))
        reason += QLatin1Char('.');
    return reason;
}

ReadResult read(const QString& path)
{
    ReadResult result;
    const QFileInfo info(path);
    if (!info.exists())
        return result;
    if (info.isDir()) {
        result.reason = QStringLiteral("it is a folder.");
        return result;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        result.reason = withStop(file.errorString());
        return result;
    }
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        result.reason = withStop(file.errorString());
        return result;
    }
    file.close();

    // IgnoreHeader: the bytes are the text; a byte-order mark stays in it
    // rather than being dropped silently.
    QTextCodec::ConverterState state(QTextCodec::IgnoreHeader);
    QString text = QTextCodec::codecForLocale()->toUnicode(bytes.constData(), bytes.size(), &state);
    if (state.invalidChars > 0) {
        result.reason = QStringLiteral("it holds bytes that are not text in the system's encoding.");
        return result;
    }
    // Qt's text mode would drop a lone CR; it is a line break here.
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    result.text = text;
    return result;
}

std::optional<QString> writeBytes(const QString& path, const QByteArray& bytes)
{
    // Unbuffered: Qt 5's commit() ignores a failed flush of its buffer and
    // would put a cut-off file in place when the disk is full. Each write
    // goes to the system at once; after a short one, writing the rest brings
    // out the system's reason ("No space left on device").
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text | QIODevice::Unbuffered))
        return file.errorString();
    for (qint64 written = 0; written < bytes.size();) {
        const qint64 count = file.write(bytes.constData() + written, bytes.size() - written);
        if (count <= 0) {
            const QString reason = file.errorString();
            file.cancelWriting();
            return reason;
        }
        written += count;
    }
    if (!file.commit())
        return file.errorString();
    return std::nullopt;
}

} // namespace LocalTextFile
