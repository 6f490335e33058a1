#pragma once

#include "settings/Json.h"

#include <QString>

#include <stdexcept>
#include <string>

// The settings of the program: an ordered map from member name to JSON value.
// Three members are known; any other member read from settings.dat keeps its
// value and position and is written back unchanged.
class SettingsRecord {
public:
    static constexpr const char* kNvdaFocusFirstItem = "nvda_focus_first_item";
    static constexpr const char* kModelName = "model_name";
    static constexpr const char* kMenuWrappingEnabled = "menu_wrapping_enabled";
    static constexpr const char* kDefaultModel = "gpt-3.5-turbo";

    // A new record holding the three defaults, in their order.
    SettingsRecord();
    // A record holding exactly the members of a JSON object as read (whose
    // names are unique already); taken over whole, in time linear in its size.
    explicit SettingsRecord(JsonValue object);

    // Every read is a read with the member's default.
    JsonValue value(const std::string& name) const;
    // A switch, by the truth test; a missing switch counts as true.
    bool flag(const std::string& name) const;
    // model_name as shown to the user and sent to the service; a value that is
    // no text (a hand-edited file) is shown as its JSON form.
    QString modelName() const;

    // Replaces the member's value in place, or adds it last.
    void set(const std::string& name, JsonValue value);

    const JsonValue& json() const { return record_; }

private:
    static JsonValue defaultOf(const std::string& name);

    JsonValue record_;
};
