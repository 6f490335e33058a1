#pragma once

// This process's resident memory, as the kernel counts it: the peak since
// the last resetPeak(), and the current size, in bytes; and how far a piece
// of work raises the peak.

#include <QByteArray>
#include <QFile>
#include <QtGlobal>

#include <cstddef>
#include <malloc.h>
#include <optional>

namespace ProcessMemory {

// "VmHWM" (the peak) or "VmRSS" (now) from /proc/self/status.
inline std::optional<std::size_t> statusBytes(const char* field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray prefix = QByteArray(field) + ':';
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (!line.startsWith(prefix))
            continue;
        bool ok = false;
        const qulonglong kib = line.mid(prefix.size()).trimmed().split(' ').first().toULongLong(&ok);
        return ok ? std::optional<std::size_t>(std::size_t(kib) * 1024) : std::nullopt;
    }
    return std::nullopt;
}

// Starts a new peak at the current size ("5" to clear_refs), after handing
// back the memory that earlier work freed, so that what comes next is
// counted rather than served from it.
inline bool resetPeak()
{
    malloc_trim(0);
    QFile clearRefs(QStringLiteral("/proc/self/clear_refs"));
    return clearRefs.open(QIODevice::WriteOnly) && clearRefs.write("5") == 1;
}

// What a reply's transfer may grow the process by beyond the copies of its
// body that it holds: threads, curl's buffers, the fake service's pieces in
// flight. Under AddressSanitizer freed blocks are held back for a while, so
// every short-lived buffer of the transfer counts too.
#if defined(__SANITIZE_ADDRESS__)
constexpr std::size_t kTransferMargin = std::size_t(16) << 20;
#else
constexpr std::size_t kTransferMargin = std::size_t(4) << 20;
#endif

inline std::optional<std::size_t> peak() { return statusBytes("VmHWM"); }
inline std::optional<std::size_t> current() { return statusBytes("VmRSS"); }

// How far the process's peak memory rises above its size before while
// `work` runs; logged in MiB.
template <typename Work>
std::size_t peakGrowth(Work work)
{
    if (!resetPeak())
        qFatal("the peak memory cannot be reset");
    const std::size_t before = current().value();
    work();
    const std::size_t grown = peak().value() - before;
    qInfo("peak growth %.1f MiB", grown / 1048576.0);
    return grown;
}

}  // namespace ProcessMemory
