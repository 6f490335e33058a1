#include "WindowFixture.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTest>

TemporaryWorkingDirectory::TemporaryWorkingDirectory()
    : previous_(QDir::currentPath())
{
    QDir::setCurrent(dir_.path());
}

TemporaryWorkingDirectory::~TemporaryWorkingDirectory()
{
    QDir::setCurrent(previous_);
}

void TemporaryWorkingDirectory::writeFile(const QString& name, const QByteArray& content) const
{
    QFile file(filePath(name));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        qFatal("cannot write %s", qPrintable(file.fileName()));
    file.write(content);
}

QByteArray TemporaryWorkingDirectory::readFile(const QString& name) const
{
    QFile file(filePath(name));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

WindowFixture::WindowFixture()
    : nvda(std::make_unique<NVDA>(QCoreApplication::applicationDirPath().toStdString()))
{
}

WindowFixture::~WindowFixture()
{
    // Let the last screen change finish first: Qt remembers the focus of a
    // window that is not shown yet, and a widget deleted before the window
    // showed could leave it pointing at freed memory that a later window
    // reuses.
    settle();
    window_.reset();
    settle();
}

void WindowFixture::start()
{
    window_ = std::make_unique<MainWindow>(*nvda, api_key_store);
    window_->show();
    window_->activateWindow();
    if (!QTest::qWaitForWindowActive(window_.get()))
        qWarning("main window did not become active");
}

QWidget* WindowFixture::focused() const
{
    return QApplication::focusWidget();
}

void WindowFixture::press(int key, Qt::KeyboardModifiers modifiers)
{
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
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
}
