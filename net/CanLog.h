// CAN log files in the format of candump -l.
//
// One frame a line: "(1734355200.123456) can0 605#4018100100000000", the
// time in seconds and microseconds since the epoch, the interface name and
// the frame in cansend notation: three hexadecimal digits for an 11-bit
// identifier, eight for a 29-bit one, '#', then the data bytes as pairs of
// digits (dots between them allowed), or 'R' and an optional length digit
// for a remote request.  The reader also takes what the CAN utilities
// write besides: a length code above 8 after an underscore ("_C"), a
// direction or other word after the frame.  CAN FD frames ("##") and error
// frames (identifier bit 29) are counted and passed over: the monitor
// shows classic frames.  Plain C++, no Qt.
#ifndef TESSARO_NET_CANLOG_H
#define TESSARO_NET_CANLOG_H

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

#include "net/FrameDecoder.h"

namespace tnet {

struct LogRecord {
    int64_t seconds = 0;  // since the epoch
    int micros = 0;       // 0 to 999999
    std::string ifname;
    Frame frame;
};

enum class LogLine {
    Frame,      // a classic frame, in the record
    Blank,      // nothing but blanks
    Skipped,    // a CAN FD or error frame
    Malformed,  // not a log line; the reason in *why
};

// Reads one line (without its line end).
LogLine parseLogLine(const std::string &line, LogRecord &record, std::string *why = nullptr);

// The line for a record, without the line end.  An empty interface name is
// written "can", blanks in it as '_', so that the line stays one record.
std::string formatLogLine(const LogRecord &record);

// Outcome of reading a whole log.
struct LogReadResult {
    bool ok = true;
    std::string error;  // "line 12: ..." or the file's error
    unsigned long frames = 0;
    unsigned long skipped = 0;  // CAN FD and error frames
};

// Reads the log in fp line by line and hands each frame to onFrame (which
// returns false to stop).  Stops at the first malformed line; the frames
// before it have been handed on.
LogReadResult readLog(std::FILE *fp, const std::function<bool(const LogRecord &)> &onFrame);
// The same for a named file.
LogReadResult readLogFile(const std::string &path, const std::function<bool(const LogRecord &)> &onFrame);

// Writes a log as frames come: every line reaches the file at once, so that
// a program that is stopped leaves every frame it showed in the file.
class LogWriter
{
public:
    LogWriter() = default;
    ~LogWriter();
    LogWriter(const LogWriter &) = delete;
    LogWriter &operator=(const LogWriter &) = delete;

    // Creates or empties the file; false with the reason in *why.
    bool open(const std::string &path, std::string *why = nullptr);
    // False with the reason in *why once a write failed.
    bool write(const LogRecord &record, std::string *why = nullptr);
    bool close(std::string *why = nullptr);
    bool isOpen() const { return m_fp != nullptr; }

private:
    std::FILE *m_fp = nullptr;
};

}  // namespace tnet

#endif
