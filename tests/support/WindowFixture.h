#pragma once

#include "MemorySecretStore.h"
#include "SpeechLog.h"
#include "settings/KeychainSecretStore.h"
#include "speech/NVDA.h"
#include "ui/MainWindow.h"

#include <QString>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include <memory>

// A temporary working directory that the process switches into for the
// fixture's lifetime, so settings.dat and the credential files are real
// files that no other test sees.
class TemporaryWorkingDirectory {
public:
    TemporaryWorkingDirectory();
    ~TemporaryWorkingDirectory();
    QString path() const { return dir_.path(); }
    QString filePath(const QString& name) const { return dir_.filePath(name); }
    void writeFile(const QString& name, const QByteArray& content) const;
    QByteArray readFile(const QString& name) const;

private:
    QTemporaryDir dir_;
    QString previous_;
};

// True inside the private session of scripts/with-test-session.sh (its own
// D-Bus and an unlocked gnome-keyring). Keyring code must never run outside
// it: a developer's own keyring could be locked and pop up a password prompt.
bool inKeyringSession();

// Why a write did not save, in words; empty once saved.
QString writeFailure(const SecretStore::WriteResult& result);

// The real main window, shown and active under the offscreen platform,
// speaking through the recording stand-in, with an in-memory key store or
// the real keyring-backed one. Put files into `cwd` before calling start()
// when the window should read them at construction.
class WindowFixture {
public:
    enum class KeyStore { Memory, Keychain };

    // With KeyStore::Keychain the window reads and writes the Secret Service
    // under a service name of this fixture's own, so no two fixtures (or test
    // runs) share an entry; it needs inKeyringSession().
    explicit WindowFixture(KeyStore key_store = KeyStore::Memory);
    // The window uses `key_store`, which must outlive the fixture.
    explicit WindowFixture(SecretStore& key_store);
    ~WindowFixture();

    // Constructs, shows and activates the window.
    void start();

    MainWindow& window() { return *window_; }
    QWidget* focused() const;
    // Sends one key press (and release) to the widget that has the focus.
    void press(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier);
    void type(const QString& text);
    // Lets deferred deletions and queued signals run.
    void settle();

    // The settings screen's model button, given the focus as with Tab and
    // pressed with Space, what was spoken cleared first; the listing runs
    // inside the press.
    void pressModelButton();
    // From the main menu: its "Settings" entry, given the focus and pressed
    // with Space, then the model button as above.
    void openModelList();

    // The store the window uses, and a way to put a key into it; false (with
    // the reason in `failure`) when the store refused.
    SecretStore& keyStore();
    bool storeKey(const QString& key, QString* failure = nullptr);

    TemporaryWorkingDirectory cwd;
    SpeechLog speech;
    MemorySecretStore api_key_store;
    // Set with KeyStore::Keychain only.
    std::unique_ptr<KeychainSecretStore> keychain_store;
    std::unique_ptr<NVDA> nvda;

private:
    SecretStore* given_store_ = nullptr;
    std::unique_ptr<MainWindow> window_;
};
