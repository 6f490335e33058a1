#pragma once

#include <QStringList>
#include <QTemporaryDir>

// Reads what the recording speech stand-in was given. Creating a SpeechLog
// points the stand-in at a fresh file for this process.
class SpeechLog {
public:
    SpeechLog();
    ~SpeechLog();

    QString path() const { return path_; }
    // Every text spoken since the last clear(), in order.
    QStringList texts() const;
    void clear();

    // Parses a file the stand-in wrote (also one written by another process).
    static QStringList readFile(const QString& path);

private:
    QTemporaryDir dir_;
    QString path_;
};
