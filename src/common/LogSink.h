#pragma once

#include <QString>

namespace pelmo {

/// Where the session log's lines go. Implementations accept lines from any thread.
class LogSink {
public:
    virtual ~LogSink() = default;
    virtual void addLog(const QString& line) = 0;
};

} // namespace pelmo
