/*
 * Builds the real main window for UI tests inside a temporary working directory, with a speech log
 * and a chosen key store. Members are built in declaration order: cwd switches the directory
 * first, then speech, the stores and nvda. The window is made only by start(), so files placed in
 * cwd beforehand are what it reads. press and type send keys to the focused widget, and settle
 * runs deferred deletions and queued events.
 */
#include "WindowFixture.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QTest>

TemporaryWorkingDirectory::TemporaryWorkingDirectory()
    : previous_(QDir::currentPath())
{
    // This changes the process-wide directory, so relative names like "settings.dat" resolve here.
    // The destructor switches back before dir_, declared first and destroyed last, is removed.
    QDir::setCurrent(dir_.path());
}

TemporaryWorkingDirectory::~TemporaryWorkingDirectory()
{
    QDir::setCurrent(previous_);
}

void TemporaryWorkingDirectory::writeFile(const QString& name, const QByteArray& content) const
{
    QFile file(filePath(name));
    // Truncate lets shorter content fully replace a longer file; a failed open aborts the test
    // program.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        qFatal("cannot write %s", qPrintable(file.fileName()));
    file.write(content);
}

QByteArray TemporaryWorkingDirectory::readFile(const QString& name) const
{
    QFile file(filePath(name));
    // A missing or unreadable file gives an empty array, just like an empty file.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

bool inKeyringSession()
{
    // Both a password and a session bus address are needed.
    return qEnvironmentVariableIsSet("TAVREL_TEST_KEYRING_PASSWORD")
        && !qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS");
}

namespace {

// A keyring service name that no other fixture of any run uses.
QString uniqueKeychainService()
{
    // The counter is per process and the pid tells processes apart, giving for example
    // "Tavrel-test-4242-3".
    static int fixtures = 0;
    return QStringLiteral("Tavrel-test-%1-%2").arg(QCoreApplication::applicationPid()).arg(++fixtures);
}

} // namespace

WindowFixture::WindowFixture(KeyStore key_store)
    : nvda(std::make_unique<NVDA>(QCoreApplication::applicationDirPath().toStdString()))
{
    if (key_store == KeyStore::Keychain) {
        // Aborts rather than falling back, so keyring code never runs outside that session.
        if (!inKeyringSession())
            qFatal("the keychain window fixture needs the keyring session of scripts/with-test-session.sh");
        keychain_store = std::make_unique<KeychainSecretStore>(uniqueKeychainService());
    }
}

WindowFixture::~WindowFixture()
{
    // Let the last screen change finish first: Qt remembers the focus of a
    // window that is not shown yet, and a widget deleted before the window
    // showed could leave it pointing at freed memory that a later window
    // reuses.
    settle();
    // Settling on both sides lets the last screen change finish, then lets the window's own
    // deferred deletions run.
    window_.reset();
    settle();
}

void WindowFixture::start()
{
    window_ = std::make_unique<MainWindow>(*nvda, keyStore());
    window_->show();
    window_->activateWindow();
    // Only warns, so the test continues with an inactive window.
    if (!QTest::qWaitForWindowActive(window_.get()))
        qWarning("main window did not become active");
}

QWidget* WindowFixture::focused() const
{
    return QApplication::focusWidget();
}

void WindowFixture::press(int key, Qt::KeyboardModifiers modifiers)
{
    // Falls back to the window when no widget has the focus.
    QWidget* target = focused() ? focused() : window_.get();
    QTest::keyClick(target, Qt::Key(key), modifiers);
}

void WindowFixture::type(const QString& text)
{
    QWidget* target = focused() ? focused() : window_.get();
    QTest::keyClicks(target, text);
}

void WindowFixture::settle()
{
    // Runs pending deleteLater calls first, then the other queued events.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
}

void WindowFixture::pressModelButton()
{
    QVERIFY(window_->model_button);
    window_->model_button->setFocus();
    // Cleared after the focus moves, so the log holds only what the press spoke.
    speech.clear();
    press(Qt::Key_Space);
    settle();
}

void WindowFixture::openModelList()
{
    // This relies on "Settings" being the fourth button.
    window_->buttons.at(3)->setFocus();  // "Settings"
    press(Qt::Key_Space);
    settle();
    pressModelButton();
}

WindowFixture::WindowFixture(SecretStore& key_store)
    : nvda(std::make_unique<NVDA>(QCoreApplication::applicationDirPath().toStdString()))
    , given_store_(&key_store)
{
}

SecretStore& WindowFixture::keyStore()
{
    // A given store wins, then the keychain, then the in-memory store.
    if (given_store_)
        return *given_store_;
    if (keychain_store)
        return *keychain_store;
    return api_key_store;
}

QString writeFailure(const SecretStore::WriteResult& result)
{
    switch (result.status) {
    case SecretStore::WriteResult::Status::Saved:
        break;
    case SecretStore::WriteResult::Status::Failed:
        return result.error;
    case SecretStore::WriteResult::Status::Unanswered:
        return "no answer within " + result.waited;
    }
    return {};
}

bool WindowFixture::storeKey(const QString& key, QString* failure)
{
    // An empty reason means saved; `failure` is overwritten even on success.
    const QString reason = writeFailure(keyStore().write(key));
    if (failure)
        *failure = reason;
    return reason.isEmpty();
}
