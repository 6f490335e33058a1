#include "SpeechLog.h"

#include <QFile>

SpeechLog::SpeechLog()
    : path_(dir_.filePath("speech.log"))
{
    qputenv("TAVREL_SPEECH_LOG", path_.toLocal8Bit());
}

SpeechLog::~SpeechLog()
{
    qunsetenv("TAVREL_SPEECH_LOG");
}

QStringList SpeechLog::texts() const
{
    return readFile(path_);
}

void SpeechLog::clear()
{
    QFile::remove(path_);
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
