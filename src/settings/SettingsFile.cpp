/*
 * Loads and saves settings.dat through LocalTextFile; read throws SettingsFile::Error, with a
 * reason that names the path, for an unreadable file, bad JSON or a non-object, and gives no value
 * for a missing one.
 */
#include "settings/SettingsFile.h"

#include "settings/LocalTextFile.h"

namespace {

std::string describe(const QString& path, const QString& reason)
{
    return QStringLiteral("The settings file %1 cannot be used: %2").arg(path, reason).toStdString();
}

} // namespace

std::optional<SettingsRecord> SettingsFile::read(const QString& path)
{
    const LocalTextFile::ReadResult file = LocalTextFile::read(path);
    // Checked before the text, so a file that exists but cannot be read throws instead of counting
    // as missing.
    if (!file.reason.isEmpty())
        throw Error(describe(path, file.reason));
    if (!file.text)
        return std::nullopt;

    std::string parseError;
    std::optional<JsonValue> value = parseJson(file.text->toStdString(), &parseError);
    if (!value)
        throw Error(describe(path, QStringLiteral("it is not valid JSON (%1).").arg(QString::fromStdString(parseError))));
    // Valid JSON such as [1] or 5 is refused here, since SettingsRecord's constructor asserts that
    // it gets an object.
    if (!value->isObject())
        throw Error(describe(path, QStringLiteral("it does not hold a JSON object.")));
    return SettingsRecord(std::move(*value));
}

std::optional<QString> SettingsFile::write(const SettingsRecord& record, const QString& path)
{
    // The writer produces ASCII only, which every local encoding keeps as is.
    return LocalTextFile::writeBytes(path, QByteArray::fromStdString(writeJson(record.json())));
}
