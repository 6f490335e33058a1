/*
 * Builds the two credential entry screens, for the API key and the organization ID, from one
 * builder driven by a table, and saves and loads both credentials. Opening a screen replaces the
 * layout's widgets and points the matching input member at the new field. OK, or Return in the
 * field, runs the save method, which reads that member. A successful save or a cancel returns to
 * the main menu through initUI, while a failed save keeps the screen. The API key is written to
 * the SecretStore, and reading it falls back to its credential file; the organization ID lives
 * only in its file.
 */
#include "ui/MainWindow.h"

#include "settings/CredentialFiles.h"
#include "settings/SecretStore.h"
#include "settings/WhiteSpace.h"
#include "speech/NVDA.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <iostream>

namespace {

// What sets the two entry screens apart.
struct EntryScreen {
    const char* screen;
    const char* title;
    const char* prompt;
    const char* placeholder;
    QLineEdit::EchoMode echo_mode;
    // Pointer to the window member that comes to name the new field, so that the save method can
    // later read the typed text through it.
    QPointer<QLineEdit> MainWindow::*field;
    void (MainWindow::*save)();
    void (MainWindow::*cancel)();
};

const EntryScreen kApiKeyScreen = {
    "enter_api_key",
    "Enter API Key",
    "Please enter your OpenAI API key:",
    "Your API Key",
    QLineEdit::Password,
    &MainWindow::api_key_input,
    &MainWindow::save_api_key,
    &MainWindow::cancel_api_key,
};

const EntryScreen kOrgIdScreen = {
    "enter_org_id",
    "Enter Organization ID",
    "Please enter your OpenAI Organization ID:",
    "Your Organization ID",
    QLineEdit::Normal,
    &MainWindow::org_id_input,
    &MainWindow::save_org_id,
    &MainWindow::cancel_org_id,
};

// Label, field, "OK", "Cancel", top to bottom; the field always gets the
// focus and nothing is spoken (the screen reader announces the field).
void buildEntryScreen(MainWindow& window, const EntryScreen& entry)
{
    window.current_screen = entry.screen;
    window.setWindowTitle(entry.title);
    window.clear_layout();

    auto* label = new QLabel(entry.prompt);
    window.layout->addWidget(label);

    auto* field = new QLineEdit();
    // Sets api_key_input or org_id_input; once clear_layout deletes the field on leaving the
    // screen, the QPointer turns null, which the save methods' null check relies on.
    window.*entry.field = field;
    field->setEchoMode(entry.echo_mode);
    field->setPlaceholderText(entry.placeholder);
    window.layout->addWidget(field);

    auto* save_button = new QPushButton("OK");
    QObject::connect(save_button, &QPushButton::clicked, &window, entry.save);
    window.layout->addWidget(save_button);

    auto* cancel_button = new QPushButton("Cancel");
    QObject::connect(cancel_button, &QPushButton::clicked, &window, entry.cancel);
    window.layout->addWidget(cancel_button);

    // Return saves like OK; the window's key handling records the field as the press's first
    // receiver, so a button that initUI focuses is not clicked as well.
    QObject::connect(field, &QLineEdit::returnPressed, &window, entry.save);
    field->setFocus();
}

// A credential file's text trimmed, or no value; a file that exists but
// cannot be read is reported on standard error and gives no value.
std::optional<QString> readTrimmed(const char* path)
{
    const CredentialFiles::ReadResult file = CredentialFiles::read(path);
    // The error is printed whether or not text was also read; only a missing text gives no value.
    if (!file.error.isEmpty())
        std::cerr << file.error.toStdString() << std::endl;
    if (!file.text)
        return std::nullopt;
    return trimWhiteSpace(*file.text);
}

} // namespace

void MainWindow::enter_api_key()
{
    buildEntryScreen(*this, kApiKeyScreen);
}

void MainWindow::save_api_key()
{
    if (!api_key_input)
        return;
    const QString api_key = api_key_input->text();
    if (api_key.isEmpty()) {
        nvda.message("Please enter a valid API key.");
        return;
    }
    // Unless saved, the screen and the typed key stay, so the user can try
    // again; the reason never holds the key.
    const SecretStore::WriteResult saved = api_key_store.write(api_key);
    switch (saved.status) {
    case SecretStore::WriteResult::Status::Saved:
        nvda.message("API key saved successfully.");
        initUI();
        break;
    case SecretStore::WriteResult::Status::Failed:
        nvda.message("The API key could not be saved: " + saved.error);
        break;
    // The store timed out after the time named in saved.waited; the screen stays, since the write
    // may still complete later.
    case SecretStore::WriteResult::Status::Unanswered:
        nvda.message("The system's credential store did not answer within " + saved.waited
                     + "; the API key may still be saved once the store answers.");
        break;
    }
}

void MainWindow::cancel_api_key()
{
    nvda.message("API key entry cancelled.");
    initUI();
}

void MainWindow::enter_org_id()
{
    buildEntryScreen(*this, kOrgIdScreen);
}

void MainWindow::save_org_id()
{
    if (!org_id_input)
        return;
    const QString org_id = org_id_input->text();
    if (org_id.isEmpty()) {
        nvda.message("Please enter a valid Organization ID.");
        return;
    }
    // write gives a failure reason or no value; on failure the screen and the typed ID stay.
    if (const std::optional<QString> failure = CredentialFiles::write(CredentialFiles::kOrgIdFileName, org_id)) {
        nvda.message("The Organization ID could not be saved: " + *failure);
        return;
    }
    nvda.message("Organization ID saved successfully.");
    initUI();
}

void MainWindow::cancel_org_id()
{
    nvda.message("Organization ID entry cancelled.");
    initUI();
}

std::optional<QString> MainWindow::load_api_key()
{
    const SecretStore::ReadResult stored = api_key_store.read();
    // The credential store is asked first; both Failed and Missing fall through to the credential
    // file.
    switch (stored.status) {
    case SecretStore::ReadResult::Status::Found:
        return trimWhiteSpace(stored.value);
    case SecretStore::ReadResult::Status::Failed:
        // Without the credential store a key kept in api_key.txt still serves.
        std::cerr << "The API key cannot be read from the credential store: " << stored.error.toStdString()
                  << std::endl;
        break;
    case SecretStore::ReadResult::Status::Missing:
        break;
    }
    return readTrimmed(CredentialFiles::kApiKeyFileName);
}

// The organization ID is read only from its file, never from the credential store.
std::optional<QString> MainWindow::load_org_id()
{
    return readTrimmed(CredentialFiles::kOrgIdFileName);
}
