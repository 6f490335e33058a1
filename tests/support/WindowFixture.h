#pragma once

#include "MemorySecretStore.h"
#include "SpeechLog.h"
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

// The real main window, shown and active under the offscreen platform,
// speaking through the recording stand-in, with an in-memory key store.
// Put files into `cwd` before calling start() when the window should read
// them at construction.
class WindowFixture {
public:
    WindowFixture();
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

    TemporaryWorkingDirectory cwd;
    SpeechLog speech;
    MemorySecretStore api_key_store;
    std::unique_ptr<NVDA> nvda;

private:
    std::unique_ptr<MainWindow> window_;
};
