/*
 * Swaps the stream's buffer for a string buffer while alive, restoring the previous buffer on
 * destruction.
 */
#include "CapturedStream.h"

CapturedStream::CapturedStream(std::ostream& stream)
    : stream_(stream)
    , previous_(stream.rdbuf(captured_.rdbuf()))
{
}

CapturedStream::~CapturedStream()
{
    stream_.rdbuf(previous_);
}

QString CapturedStream::text() const
{
    return QString::fromStdString(captured_.str());
}
