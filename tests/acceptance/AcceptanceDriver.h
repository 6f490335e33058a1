#pragma once

// Drives the installed program as a user would: a separate process with a
// real window on the X display, real key presses sent through xdotool, its
// speech read from the recording stand-in's log, and the chat service
// played by acceptance_fake_service. Every wait is on a condition and
// bounded; a helper that fails says why in its returned text (empty = fine).

#include "settings/Json.h"

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QVector>

#include <functional>
#include <memory>

namespace acceptance {

// Polls `condition` every few milliseconds until it holds or `timeoutMs`
// has passed; Qt events keep running meanwhile.
bool waitUntil(const std::function<bool()>& condition, int timeoutMs);

struct CommandResult {
    bool finished = false;
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
    QString describe() const;
};
// Runs a helper program to its end, killing it after `timeoutMs`.
CommandResult run(const QString& program, const QStringList& arguments, int timeoutMs = 15000,
                  const QByteArray& input = QByteArray());

// The stand-in service process; see fake_service_main.cpp.
class FakeService {
public:
    FakeService(const QString& program, const QString& requestsFile);
    ~FakeService();

    // Empty when it listens; else why not.
    QString start();
    int port() const { return port_; }
    QString baseUrl() const;
    // Sends one script line and waits for its "ok".
    QString command(const QString& line);
    // Every request received so far, in order.
    QVector<JsonValue> requests() const;
    bool waitForRequests(int count, int timeoutMs = 15000) const;

private:
    QString program_;
    QString requestsFile_;
    QProcess process_;
    int port_ = -1;
};

// One run of the program under test.
class Program {
public:
    Program(const QString& executable, const QString& workingDirectory,
            const QProcessEnvironment& environment);
    ~Program();

    QString start();
    // Waits for the main window (or a message box) titled `title` and gives
    // it the keyboard focus.
    QString findWindow(const QString& title = QStringLiteral("Tavrel"), int timeoutMs = 30000);
    QString windowId() const { return window_; }

    // xdotool key names: "Down", "Return", "Escape", "Tab", "space", ...
    QString press(const QString& key);
    QString type(const QString& text);
    QString title() const;
    QString waitForTitle(const QString& title, int timeoutMs = 15000);
    // A picture of the window for people to look at; failures only warn.
    void screenshot(const QString& path) const;

    bool running() const;
    QString waitForExit(int timeoutMs = 15000);
    int exitCode() const { return process_.exitCode(); }
    QProcess::ExitStatus exitStatus() const { return process_.exitStatus(); }
    QByteArray standardOutput() const { return out_; }
    QByteArray standardError() const { return err_; }

private:
    void collectOutput();

    QString executable_;
    QProcess process_;
    QString window_;
    QByteArray out_;
    QByteArray err_;
};

} // namespace acceptance
