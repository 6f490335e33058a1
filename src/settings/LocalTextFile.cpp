#include "settings/LocalTextFile.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QTextCodec>

#include <algorithm>

#ifndef _WIN32
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace LocalTextFile {

namespace {

QString tooLarge()
{
    return QStringLiteral("it is larger than %1 MiB.").arg(kMaxReadSize / (1024 * 1024));
}

#ifndef _WIN32
// Why a file of this kind is not read; empty for a regular file.
QString refusal(mode_t mode)
{
    if (S_ISREG(mode))
        return {};
    if (S_ISDIR(mode))
        return QStringLiteral("it is a folder.");
    if (S_ISFIFO(mode))
        return QStringLiteral("it is a named pipe, not a regular file.");
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return QStringLiteral("it is a device, not a regular file.");
    if (S_ISSOCK(mode))
        return QStringLiteral("it is a socket, not a regular file.");
    return QStringLiteral("it is not a regular file.");
}

QString systemReason(int error)
{
    return withStop(QString::fromLocal8Bit(std::strerror(error)));
}

bool isMissing(int error)
{
    return error == ENOENT || error == ENOTDIR;
}

// The file's bytes, at most kMaxReadSize of them; no value (and the reason)
// when the file is missing or is refused. Reading goes on in chunks while no
// more than kMaxReadSize bytes have come, so up to one chunk beyond the bound
// is read before a file that is too large is refused.
std::optional<QByteArray> readBytes(const QString& path, QString& reason)
{
    const QByteArray name = QFile::encodeName(path);
    struct stat info {};
    // Looked at before it is opened, so that opening a device never happens.
    if (::stat(name.constData(), &info) != 0) {
        if (!isMissing(errno))
            reason = systemReason(errno);
        return std::nullopt;
    }
    reason = refusal(info.st_mode);
    if (!reason.isEmpty())
        return std::nullopt;

    // Not blocking and checked again on what was opened: a named pipe put
    // in its place in the meantime must not hold up the program.
    const int fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (!isMissing(errno))
            reason = systemReason(errno);
        return std::nullopt;
    }
    QByteArray bytes;
    if (::fstat(fd, &info) != 0)
        reason = systemReason(errno);
    else
        reason = refusal(info.st_mode);
    if (reason.isEmpty() && info.st_size > kMaxReadSize)
        reason = tooLarge();
    while (reason.isEmpty() && bytes.size() <= kMaxReadSize) {
        char chunk[65536];
        const ssize_t count = ::read(fd, chunk, sizeof chunk);
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            reason = systemReason(errno);
        if (count <= 0)
            break;
        bytes.append(chunk, int(count));
    }
    ::close(fd);
    if (reason.isEmpty() && bytes.size() > kMaxReadSize)
        reason = tooLarge();
    if (!reason.isEmpty())
        return std::nullopt;
    return bytes;
}
#else
std::optional<QByteArray> readBytes(const QString& path, QString& reason)
{
    const QFileInfo info(path);
    if (!info.exists())
        return std::nullopt;
    if (info.isDir()) {
        reason = QStringLiteral("it is a folder.");
        return std::nullopt;
    }
    if (!info.isFile()) {
        reason = QStringLiteral("it is not a regular file.");
        return std::nullopt;
    }
    if (info.size() > kMaxReadSize) {
        reason = tooLarge();
        return std::nullopt;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        reason = withStop(file.errorString());
        return std::nullopt;
    }
    const QByteArray bytes = file.read(kMaxReadSize + 1);
    if (file.error() != QFileDevice::NoError) {
        reason = withStop(file.errorString());
        return std::nullopt;
    }
    if (bytes.size() > kMaxReadSize) {
        reason = tooLarge();
        return std::nullopt;
    }
    return bytes;
}
#endif

// Turns every CR LF and every lone CR into a line feed (Qt's text mode would
// drop a lone CR; it is a line break here). One pass in place: replacing
// CR LF through QString moves the rest of the text again for each one.
void normaliseLineBreaks(QString& text)
{
    QChar* const begin = text.data();
    const QChar* const end = begin + text.size();
    QChar* out = begin;
    for (const QChar* in = begin; in != end; ++in) {
        if (*in != QLatin1Char('\r')) {
            *out++ = *in;
            continue;
        }
        *out++ = QLatin1Char('\n');
        if (in + 1 != end && in[1] == QLatin1Char('\n'))
            ++in;
    }
    text.truncate(int(out - begin));
}

// Writes all of `data` from the file's position; the reason when a write
// fails, with how much was written before in `written`.
std::optional<QString> writeAll(QFileDevice& file, const QByteArray& data, qint64* written = nullptr)
{
    qint64 done = 0;
    std::optional<QString> reason;
    while (done < data.size()) {
        const qint64 count = file.write(data.constData() + done, data.size() - done);
        if (count <= 0) {
            reason = file.errorString();
            break;
        }
        done += count;
    }
    if (written)
        *written = done;
    return reason;
}

// Writes the existing file over in place. It is not emptied first, and what
// is written over is kept: when a write fails partway (a full disk, a file
// size limit), that part is written back and the file cut back to its old
// size, so the old content stays whole. Writing back only what was written
// over needs no more room than that write took. `cannotOpen` is the reason
// given when the file cannot be opened for this.
std::optional<QString> writeInPlace(const QString& path, const QByteArray& data, const QString& cannotOpen)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite | QIODevice::ExistingOnly | QIODevice::Unbuffered))
        return cannotOpen;
    const qint64 oldSize = file.size();
    const QByteArray overwritten = file.read(data.size());
    if (overwritten.size() != std::min(oldSize, qint64(data.size())) || !file.seek(0))
        return file.errorString();

    qint64 written = 0;
    std::optional<QString> reason = writeAll(file, data, &written);
    if (!reason && data.size() < oldSize && !file.resize(data.size()))
        reason = file.errorString();
    if (reason && file.seek(0)) {
        writeAll(file, overwritten.left(int(written)));
        if (file.size() > oldSize)
            file.resize(oldSize);
    }
    return reason;
}

} // namespace

QString withStop(QString reason)
{
    if (!reason.endsWith(QLatin1Char('.')))
        reason += QLatin1Char('.');
    return reason;
}

ReadResult read(const QString& path)
{
    ReadResult result;
    const std::optional<QByteArray> bytes = readBytes(path, result.reason);
    if (!bytes)
        return result;

    // IgnoreHeader: the bytes are the text; a byte-order mark stays in it
    // rather than being dropped silently.
    QTextCodec::ConverterState state(QTextCodec::IgnoreHeader);
    QString text = QTextCodec::codecForLocale()->toUnicode(bytes->constData(), bytes->size(), &state);
    // A sequence cut off at the end is not counted as invalid but held back
    // in remainingChars and left out of the text; it is not text either.
    if (state.invalidChars > 0 || state.remainingChars > 0) {
        result.reason = QStringLiteral("it holds bytes that are not text in the system's encoding.");
        return result;
    }
    normaliseLineBreaks(text);
    result.text = text;
    return result;
}

std::optional<QString> writeBytes(const QString& path, const QByteArray& bytes)
{
#ifdef _WIN32
    // Text mode, as Qt's: each line feed is written as CR LF.
    const QByteArray data = QByteArray(bytes).replace('\n', "\r\n");
#else
    const QByteArray& data = bytes;
#endif
    // Unbuffered: Qt 5's commit() ignores a failed flush of its buffer and
    // would put a cut-off file in place when the disk is full. Each write
    // goes to the system at once; after a short one, writing the rest brings
    // out the system's reason ("No space left on device").
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        // A folder that takes no new file cannot hold the temporary file; a
        // writable file in it is then written in place, as a plain write
        // would.
        if (!QFileInfo(path).isFile())
            return file.errorString();
        return writeInPlace(path, data, file.errorString());
    }
    if (const std::optional<QString> reason = writeAll(file, data)) {
        file.cancelWriting();
        return reason;
    }
    if (!file.commit())
        return file.errorString();
    return std::nullopt;
}

} // namespace LocalTextFile
