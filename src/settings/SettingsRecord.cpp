/*
 * Keeps the settings as one JSON object and answers each read with the stored member or, when it
 * is absent, that member's default, so a file that lacks a known member behaves as if it held the
 * default.
 */
#include "settings/SettingsRecord.h"

#include <cassert>

SettingsRecord::SettingsRecord()
    : record_(JsonValue::Object{
        {kNvdaFocusFirstItem, JsonValue(true)},
        {kModelName, JsonValue(kDefaultModel)},
        {kMenuWrappingEnabled, JsonValue(true)},
    })
{
}

SettingsRecord::SettingsRecord(JsonValue object)
    : record_(std::move(object))
{
    assert(record_.isObject());
}

JsonValue SettingsRecord::defaultOf(const std::string& name)
{
    if (name == kModelName)
        return JsonValue(kDefaultModel);
    if (name == kNvdaFocusFirstItem || name == kMenuWrappingEnabled)
        return JsonValue(true);
    // A name that is none of the three known members gets a default-constructed JsonValue.
    return JsonValue();
}

JsonValue SettingsRecord::value(const std::string& name) const
{
    const JsonValue* member = record_.find(name);
    return member ? *member : defaultOf(name);
}

bool SettingsRecord::flag(const std::string& name) const
{
    return value(name).isTruthy();
}

QString SettingsRecord::modelName() const
{
    const JsonValue model = value(kModelName);
    // A hand-edited model_name of 5 comes out as the text "5" rather than as an empty name.
    return QString::fromStdString(model.isString() ? model.asString() : writeJson(model));
}

void SettingsRecord::set(const std::string& name, JsonValue value)
{
    record_.set(name, std::move(value));
}
