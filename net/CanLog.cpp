/*
 * Reads and writes CAN logs as text, one frame per line, such as "(12.000345) can0 123#1122".
 * readLog cuts a stream into lines, has parseLogLine classify them and passes complete frames to a
 * callback, counting skipped lines and stopping at the first malformed one. formatLogLine produces
 * the same notation from a record, keeping name, identifier and length within what the parser
 * takes. LogWriter writes such lines to the file it holds between open and close.
 */
#include "net/CanLog.h"

#include <cerrno>
#include <cstring>

namespace tnet {

namespace {

// Longer lines are no log lines (the longest classic frame with a long
// interface name and a direction word stays far below).
constexpr size_t kMaxLine = 256;
constexpr size_t kMaxIfname = 64;

int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// The carriage return counts as a blank, so lines ending in CR LF parse like those ending in LF.
bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r';
}

// Lets a failed check set its message and return in one statement; why may be null.
LogLine bad(std::string *why, const char *text)
{
    if (why)
        *why = text;
    return LogLine::Malformed;
}

// "(seconds.micro)"; p moves past it.
bool parseTime(const std::string &s, size_t &p, LogRecord &r)
{
    if (p >= s.size() || s[p] != '(')
        return false;
    ++p;
    int64_t seconds = 0;
    size_t digits = 0;
    for (; p < s.size() && s[p] >= '0' && s[p] <= '9'; ++p, ++digits) {
        // Eighteen digits stay below the int64_t limit of about 9.22e18, so the sum cannot
        // overflow.
        if (digits >= 18)
            return false;
        seconds = seconds * 10 + (s[p] - '0');
    }
    if (digits == 0 || p >= s.size() || s[p] != '.')
        return false;
    ++p;
    // The fraction is written with six digits; fewer or more are scaled.
    int micros = 0;
    digits = 0;
    // Digits seven to nine are accepted but dropped, and a short fraction is padded after the
    // loop: ".1234567" gives 123456 and ".5" gives 500000.
    for (; p < s.size() && s[p] >= '0' && s[p] <= '9'; ++p, ++digits) {
        if (digits >= 9)
            return false;
        if (digits < 6)
            micros = micros * 10 + (s[p] - '0');
    }
    if (digits == 0 || p >= s.size() || s[p] != ')')
        return false;
    for (size_t d = digits; d < 6; ++d)
        micros *= 10;
    ++p;
    r.seconds = seconds;
    r.micros = micros;
    return true;
}

}  // namespace

// Parses into a local record and copies it to r only for Frame and Skipped, so r is unchanged
// after Blank or Malformed. The message in why is set only for Malformed.
LogLine parseLogLine(const std::string &s, LogRecord &r, std::string *why)
{
    if (s.size() > kMaxLine)
        return bad(why, "line too long");
    size_t p = 0;
    while (p < s.size() && isBlank(s[p]))
        ++p;
    if (p == s.size())
        return LogLine::Blank;
    LogRecord rec;
    if (!parseTime(s, p, rec))
        return bad(why, "no time stamp \"(seconds.microseconds)\"");
    if (p >= s.size() || !isBlank(s[p]))
        return bad(why, "no interface name after the time stamp");
    while (p < s.size() && isBlank(s[p]))
        ++p;
    const size_t nameStart = p;
    while (p < s.size() && !isBlank(s[p]))
        ++p;
    if (p == nameStart || p - nameStart > kMaxIfname)
        return bad(why, "no interface name after the time stamp");
    rec.ifname = s.substr(nameStart, p - nameStart);
    while (p < s.size() && isBlank(s[p]))
        ++p;

    // The identifier: 3 digits standard, 8 digits extended.
    const size_t idStart = p;
    uint32_t id = 0;
    // Eight digits fill the 32 bits of id exactly. A ninth is still read so that the digit count
    // fails the check below, and the limit ends the scan of a longer run.
    while (p < s.size() && hexDigit(s[p]) >= 0 && p - idStart < 9)
        id = (id << 4) | static_cast<uint32_t>(hexDigit(s[p++]));
    const size_t idDigits = p - idStart;
    if (p >= s.size() || s[p] != '#' || (idDigits != 3 && idDigits != 8))
        return bad(why, "no frame \"ID#DATA\" (3 or 8 hexadecimal digits, then '#')");
    ++p;
    Frame &f = rec.frame;
    f.extended = idDigits == 8;
    if (f.extended && (id & 0xE0000000u)) {
        // Error frames (bit 29) and other flags are no frames on the bus.
        r = rec;
        return LogLine::Skipped;
    }
    // Three hexadecimal digits reach FFF, so the 11-bit range needs its own check: "800#" is
    // refused.
    if (!f.extended && id > 0x7FF)
        return bad(why, "an 11-bit identifier above 7FF");
    f.id = id;
    // A second '#' must be looked for before the data, or the line would be refused for unexpected
    // characters instead of being skipped.
    if (p < s.size() && s[p] == '#') {
        r = rec;
        return LogLine::Skipped;  // CAN FD
    }
    if (p < s.size() && (s[p] == 'R' || s[p] == 'r')) {
        f.rtr = true;
        ++p;
        // The length digit is optional: "R4" sets 4, while a bare "R" leaves the length at its
        // initial value.
        if (p < s.size() && hexDigit(s[p]) >= 0) {
            const int len = hexDigit(s[p++]);
            if (len > 8)
                return bad(why, "a remote request's length above 8");
            f.length = len;
        }
    } else {
        while (p < s.size() && hexDigit(s[p]) >= 0) {
            if (f.length == 8)
                return bad(why, "more than 8 data bytes");
            if (p + 1 >= s.size() || hexDigit(s[p + 1]) < 0)
                return bad(why, "a data byte needs two hexadecimal digits");
            f.data[f.length++] = static_cast<uint8_t>(hexDigit(s[p]) << 4 | hexDigit(s[p + 1]));
            p += 2;
            // A dot is passed over only between two bytes: "11.22" reads like "1122", but the dot
            // in "11." stays and is refused below as an unexpected character.
            if (p < s.size() && s[p] == '.' && p + 1 < s.size() && hexDigit(s[p + 1]) >= 0)
                ++p;
        }
    }
    // A length code 9 to 15 of a frame with 8 bytes: "_C".
    if (p < s.size() && s[p] == '_') {
        if (f.length != 8 && !f.rtr)
            return bad(why, "a length code after fewer than 8 data bytes");
        // hexDigit gives -1 for a character that is no digit, so the one comparison with 9 refuses
        // those too. The code is checked but not stored; the frame's length stays as read.
        if (p + 1 >= s.size() || hexDigit(s[p + 1]) < 9)
            return bad(why, "a length code after '_' must be 9 to F");
        p += 2;
    }
    if (p < s.size() && !isBlank(s[p]))
        return bad(why, "unexpected characters after the frame");
    r = rec;
    return LogLine::Frame;
}

// Values out of range are clamped or masked instead of refused, so the caller gets a line for
// every record.
std::string formatLogLine(const LogRecord &r)
{
    static const char digits[] = "0123456789ABCDEF";
    char head[48];
    const long long seconds = r.seconds < 0 ? 0 : static_cast<long long>(r.seconds);
    const int micros = r.micros < 0 ? 0 : (r.micros > 999999 ? 999999 : r.micros);
    std::snprintf(head, sizeof head, "(%010lld.%06d) ", seconds, micros);
    std::string line = head;
    std::string name = r.ifname.empty() ? std::string("can") : r.ifname.substr(0, kMaxIfname);
    // The parser ends a name at a blank and readLog ends a line at '\n', so such characters must
    // not appear inside the name: "my can" is written "my_can".
    for (char &c : name)
        if (isBlank(c) || c == '\n' || c == '\0')
            c = '_';
    line += name;
    char id[16];
    // The fixed width matters because the parser tells the two kinds apart by 8 or 3 digits: an
    // extended 0x123 becomes "00000123#", a standard one "123#".
    if (r.frame.extended)
        std::snprintf(id, sizeof id, " %08X#", static_cast<unsigned>(r.frame.id & 0x1FFFFFFF));
    else
        std::snprintf(id, sizeof id, " %03X#", static_cast<unsigned>(r.frame.id & 0x7FF));
    line += id;
    const int length = r.frame.length < 0 ? 0 : (r.frame.length > 8 ? 8 : r.frame.length);
    if (r.frame.rtr) {
        line += 'R';
        // A request of length 0 is a bare "R", one of length 4 is "R4".
        if (length > 0)
            line += digits[length];
        return line;
    }
    for (int i = 0; i < length; ++i) {
        line += digits[r.frame.data[i] >> 4];
        line += digits[r.frame.data[i] & 15];
    }
    return line;
}

// Blank and skipped lines count too, so an error names the physical line. When onFrame returns
// false, reading ends without an error, and the frame just delivered is already in the count.
LogReadResult readLog(std::FILE *fp, const std::function<bool(const LogRecord &)> &onFrame)
{
    LogReadResult result;
    std::string line;
    unsigned long number = 0;
    bool tooLong = false;
    int c = 0;
    bool more = true;
    while (more) {
        c = std::fgetc(fp);
        // The buffer holds at most 257 characters, one more than kMaxLine. A line of exactly 257
        // is thus refused by parseLogLine, a longer one through tooLong.
        if (c != EOF && c != '\n') {
            // A line far too long is read to its end but kept short.
            if (line.size() <= kMaxLine)
                line += static_cast<char>(c);
            else
                tooLong = true;
            continue;
        }
        // A last line without '\n' is still parsed, while the empty rest after a final '\n' is not
        // counted as a line.
        more = c != EOF;
        if (c == EOF && line.empty())
            break;
        ++number;
        LogRecord rec;
        std::string why;
        const LogLine kind = tooLong ? LogLine::Malformed : parseLogLine(line, rec, &why);
        if (tooLong)
            why = "line too long";
        line.clear();
        tooLong = false;
        if (kind == LogLine::Malformed) {
            result.ok = false;
            result.error = "line " + std::to_string(number) + ": " + why;
            return result;
        }
        if (kind == LogLine::Skipped)
            ++result.skipped;
        if (kind != LogLine::Frame)
            continue;
        ++result.frames;
        if (!onFrame(rec))
            return result;
    }
    // fgetc returns EOF at the end of the file and on a read failure alike; ferror tells them
    // apart.
    if (std::ferror(fp)) {
        result.ok = false;
        result.error = std::strerror(errno ? errno : EIO);
    }
    return result;
}

LogReadResult readLogFile(const std::string &path, const std::function<bool(const LogRecord &)> &onFrame)
{
    std::FILE *fp = std::fopen(path.c_str(), "rb");
    if (!fp) {
        LogReadResult result;
        result.ok = false;
        result.error = std::strerror(errno);
        return result;
    }
    LogReadResult result = readLog(fp, onFrame);
    std::fclose(fp);
    return result;
}

LogWriter::~LogWriter()
{
    close();
}

bool LogWriter::open(const std::string &path, std::string *why)
{
    // A log still open is closed before the switch; mode "w" then empties a file that already
    // exists at the path.
    close();
    m_fp = std::fopen(path.c_str(), "w");
    if (!m_fp && why)
        *why = std::strerror(errno);
    return m_fp != nullptr;
}

bool LogWriter::write(const LogRecord &record, std::string *why)
{
    if (!m_fp) {
        if (why)
            *why = "no log file is open";
        return false;
    }
    const std::string line = formatLogLine(record) + "\n";
    // Cleared so that an older error number is not reported for this write; if none is set by the
    // failure, EIO stands in.
    errno = 0;
    // Flushing after each record brings a failure to light at the record it concerns, not at some
    // later one when the buffer fills.
    if (std::fwrite(line.data(), 1, line.size(), m_fp) != line.size() || std::fflush(m_fp) != 0) {
        if (why)
            *why = std::strerror(errno ? errno : EIO);
        return false;
    }
    return true;
}

bool LogWriter::close(std::string *why)
{
    if (!m_fp)
        return true;
    // fclose gives up the stream even when it fails, so the pointer is dropped either way and a
    // second close just returns true.
    const bool ok = std::fclose(m_fp) == 0;
    m_fp = nullptr;
    if (!ok && why)
        *why = std::strerror(errno);
    return ok;
}

}  // namespace tnet
