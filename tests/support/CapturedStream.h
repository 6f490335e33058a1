#pragma once

#include <QString>

#include <ostream>
#include <sstream>

// Collects what is written to a standard stream (say std::cerr) while it
// lives, in place of the stream; the stream is given back when it goes.
class CapturedStream {
public:
    explicit CapturedStream(std::ostream& stream);
    ~CapturedStream();
    CapturedStream(const CapturedStream&) = delete;
    CapturedStream& operator=(const CapturedStream&) = delete;

    QString text() const;

private:
    std::ostream& stream_;
    std::ostringstream captured_;
    std::streambuf* previous_;
};
