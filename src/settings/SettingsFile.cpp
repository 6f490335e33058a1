#include "settings/SettingsFile.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QTextCodec>

namespace {

std::string describe(const QString& path, const QString& reason)
{
    return QStringLiteral("The settings file %1 cannot be used: %2").arg(path, reason).toStdString();
}

} // namespace

std::optional<SettingsRecord> SettingsFile::read(const QString& path)
{
    const QFileInfo info(path);
    if (!info.exists())
        return std::nullopt;
    QFile file(path);
    if (info.isDir() || !file.open(QIODevice::ReadOnly | QIODevice::Text))
        throw Error(describe(path, info.isDir() ? QStringLiteral("it is a folder.") : file.errorString() + "."));
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        throw Error(describe(path, file.errorString() + "."));
    file.close();

    // The file is text in the local 8-bit encoding; the parser takes UTF-8.
    // IgnoreHeader keeps a byte-order mark in the text, where the reader
    // rejects it, instead of dropping it silently.
    QTextCodec::ConverterState state(QTextCodec::IgnoreHeader);
    const QString text = QTextCodec::codecForLocale()->toUnicode(bytes.constData(), bytes.size(), &state);
    if (state.invalidChars > 0)
        throw Error(describe(path, QStringLiteral("it holds bytes that are not text in the system's encoding.")));

    std::string parseError;
    const std::optional<JsonValue> value = parseJson(text.toStdString(), &parseError);
    if (!value)
        throw Error(describe(path, QStringLiteral("it is not valid JSON (%1).").arg(QString::fromStdString(parseError))));
    if (!value->isObject())
        throw Error(describe(path, QStringLiteral("it does not hold a JSON object.")));
    return SettingsRecord(value->asObject());
}

std::optional<QString> SettingsFile::write(const SettingsRecord& record, const QString& path)
{
    // Unbuffered: Qt 5's commit() ignores a failed flush of its buffer and
    // would put a cut-off file in place when the disk is full. Each write
    // goes to the system at once; after a short one, writing the rest brings
    // out the system's reason ("No space left on device").
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text | QIODevice::Unbuffered))
        return file.errorString();
    // The writer produces ASCII only, which every local encoding keeps as is.
    const QByteArray bytes = QByteArray::fromStdString(writeJson(record.json()));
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
