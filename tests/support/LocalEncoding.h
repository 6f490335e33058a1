#pragma once

#include <QByteArray>
#include <QTextCodec>

// Stands in for the system's local 8-bit encoding (on Windows the ANSI code
// page) while it lives.
class LocalEncoding {
public:
    explicit LocalEncoding(const QByteArray& name)
        : previous_(QTextCodec::codecForLocale())
    {
        QTextCodec* codec = QTextCodec::codecForName(name);
        if (!codec)
            qFatal("no codec %s", name.constData());
        QTextCodec::setCodecForLocale(codec);
    }
    ~LocalEncoding() { QTextCodec::setCodecForLocale(previous_); }
    LocalEncoding(const LocalEncoding&) = delete;
    LocalEncoding& operator=(const LocalEncoding&) = delete;

private:
    QTextCodec* previous_;
};
