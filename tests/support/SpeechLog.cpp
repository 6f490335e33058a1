#include "SpeechLog.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFile>
#include <QThread>

#include <dlfcn.h>

namespace {

SpeechLog* current = nullptr;

using Observer = void (*)(const char16_t* text);
using SetObserver = void (*)(Observer);

QString describe(const QWidget* widget)
{
    if (!widget)
        return {};
    if (const auto* button = qobject_cast<const QAbstractButton*>(widget))
        return button->text();
    return widget->metaObject()->className();
}

// The widget that has the focus, or that is to have it as soon as it is shown:
// a screen's new widgets wait for the event loop to be shown, and setFocus on
// one of them only marks it until then.
const QWidget* focusNowOrOnShow(const QWidget* window)
{
    if (window)
        for (const QWidget* widget : window->findChildren<QWidget*>())
            if (!widget->isVisible() && widget->focusWidget() == widget)
                return widget;
    return QApplication::focusWidget();
}

void setObserver(void* library, Observer observer)
{
    if (library)
        if (auto set = reinterpret_cast<SetObserver>(dlsym(library, "recordingSpeech_setObserver")))
            set(observer);
}

} // namespace

SpeechLog::SpeechLog()
    : path_(dir_.filePath("speech.log"))
    , previous_(current)
    // The very file the program's speech object loads, so one copy with one
    // observer.
    , library_(dlopen(TAVREL_RECORDING_SPEECH_PATH, RTLD_NOW | RTLD_LOCAL))
{
    qputenv("TAVREL_SPEECH_LOG", path_.toLocal8Bit());
    current = this;
    setObserver(library_, [](const char16_t*) {
        if (!current)
            return;
        if (current->focus_notes_ >= 0 && current->focus_when_spoken_.size() >= current->focus_notes_)
            return;
        const bool guiThread = qApp && QThread::currentThread() == qApp->thread();
        current->focus_when_spoken_
            << (guiThread ? describe(focusNowOrOnShow(QApplication::activeWindow())) : QString());
    });
}

SpeechLog::~SpeechLog()
{
    current = previous_;
    if (!current)
        setObserver(library_, nullptr);
    if (library_)
        dlclose(library_);
    qunsetenv("TAVREL_SPEECH_LOG");
}

QStringList SpeechLog::texts() const
{
    return readFile(path_);
}

void SpeechLog::clear()
{
    QFile::remove(path_);
    focus_when_spoken_.clear();
}

QStringList SpeechLog::readFile(const QString& path)
{
    QFile file(path);
    QStringList texts;
    if (!file.open(QIODevice::ReadOnly))
        return texts;
    const QByteArray data = file.readAll();
    // Each record: byte length, ':', the UTF-8 text, '\n'.
    int at = 0;
    while (at < data.size()) {
        const int colon = data.indexOf(':', at);
        if (colon < 0)
            break;
        const int length = data.mid(at, colon - at).toInt();
        texts << QString::fromUtf8(data.mid(colon + 1, length));
        at = colon + 1 + length + 1;
    }
    return texts;
}
