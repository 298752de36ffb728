/*
 * Gateway client: connection, command lines, answer lines.
 *
 * Every command takes the next sequence number, formats its line into the
 * line buffer, sends it, and reads answer lines until the one carrying its
 * own number arrives; answers to earlier, abandoned requests are skipped on
 * the way.  The matching line goes to the command's evaluator.
 */
#include "tcp/tcp_open.h"
#include "tcp/tcp_open_vcsid.h"

#include "tcp/base64.h"
#include "tcp/tcp_eval.h"
#include "tcp/tcp_open_hook.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <mutex>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

const long kDefaultConnectTimeoutMs = 5000;
const WORD kGatewaySdoTimeoutMs = 500; /* gateways start with this SDO time-out */

/* An answer line holds the widest sequence number, the Base64 text of the
 * largest value a read takes and, after a transfer that failed while the
 * answer was streaming, the error report that ends it. */
static_assert(TOP_ANSWER_MAX >= sizeof "[-9223372036854775808] " + (32767 + 2) / 3 * 4
                                    + sizeof "\n...ERROR:0x08000000 #" + 300 + sizeof "\r\n",
              "answer line too short for the largest value");

int top_client = -1;            /* TCP socket, -1 while closed */
long top_sequence = 1;          /* number of the next command; never reset */
char top_buffer[TOP_LINE_SIZE]; /* command line being sent */
std::string top_answer;         /* each answer line read; grows with the line */
const _top_settings kDefaultSettings = {1, 1, 255};
_top_settings top_settings = kDefaultSettings; /* copy of the settings given to top_init */
long answerTimeoutMs = 0;                      /* 0: the gateway's SDO time-out plus the margin */
WORD gatewaySdoTimeoutMs = kGatewaySdoTimeoutMs;
long connectTimeoutMs = kDefaultConnectTimeoutMs;
std::string errorText; /* what went wrong last, in words */
std::string peerName;  /* "a.b.c.d:port" of the connection */
int refusal = 0;       /* the gateway's error number when it refused this client */
std::string refusalLine;

/* top_interrupt: another thread may end the wait for an answer at any time.
 * It shuts the connection down, so that the waiting poll returns at once;
 * the next command connects again to the address of top_init.  The lock
 * keeps the socket from being closed or replaced while it is shut down. */
std::mutex clientLock;
std::atomic<bool> interrupted{false};
sockaddr_in peerAddress;
bool hasPeer = false;

void setClient(int fd)
{
    const std::lock_guard<std::mutex> lock(clientLock);
    if (top_client >= 0)
        close(top_client);
    top_client = fd;
    interrupted = false;
}

long long nowMs()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

long effectiveAnswerTimeout()
{
    return answerTimeoutMs > 0 ? answerTimeoutMs : gatewaySdoTimeoutMs + TOP_ANSWER_MARGIN_MS;
}

/* "5 s", "0.3 s", "1.25 s" */
std::string seconds(long ms)
{
    char text[32];
    if (ms % 1000 == 0)
        std::snprintf(text, sizeof text, "%ld s", ms / 1000);
    else if (ms % 100 == 0)
        std::snprintf(text, sizeof text, "%.1f s", ms / 1000.0);
    else
        std::snprintf(text, sizeof text, "%.2f s", ms / 1000.0);
    return text;
}

/* A line the gateway sent, fit to be quoted in a message: without its line
 * end, control and high bytes as '?', at most 80 characters. */
std::string quoted(const std::string &line)
{
    std::string out;
    size_t end = line.size();
    while (end > 0 && (line[end - 1] == '\r' || line[end - 1] == '\n'))
        --end;
    for (size_t i = 0; i < end && out.size() < 80; ++i) {
        const unsigned char c = static_cast<unsigned char>(line[i]);
        out += c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?';
    }
    if (end > 80)
        out += "...";
    return out;
}

enum class LineEnd { complete, closed, timedOut, failed, tooLong };

/* Reads one line, waiting for bytes until the absolute deadline (monotonic
 * milliseconds) at the latest, and appends it to line (nothing stored with a
 * null line).  At most limit bytes are kept; the rest of a longer line is
 * read and dropped.  A line ends with CR LF: a line feed alone is part of
 * the answer (raw inside quoted texts, and before the error report that ends
 * a streamed answer cut short). */
LineEnd readLineUntil(int fd, std::string *line, size_t limit, long long deadline)
{
    char previous = '\0';
    bool cut = false;
    for (;;) {
        const long long remaining = deadline - nowMs();
        if (remaining <= 0)
            return LineEnd::timedOut;
        pollfd pfd = {fd, POLLIN, 0};
        const int ready = poll(&pfd, 1, remaining > INT_MAX ? INT_MAX : static_cast<int>(remaining));
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            return LineEnd::failed;
        }
        if (ready == 0)
            continue; /* the deadline check above ends the wait */
        char byte = 0;
        const ssize_t got = recv(fd, &byte, 1, 0);
        if (got == 0)
            return LineEnd::closed;
        if (got < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)
                continue;
            return LineEnd::failed;
        }
        if (line && line->size() < limit)
            line->push_back(byte);
        else if (line)
            cut = true;
        if (byte == '\n' && previous == '\r')
            return cut ? LineEnd::tooLong : LineEnd::complete;
        previous = byte;
    }
}

/* Sends the whole of top_buffer's line. */
bool sendLine(size_t length)
{
    if (top_client < 0) {
        errorText = "no connection to the gateway";
        return false;
    }
    size_t sent = 0;
    while (sent < length) {
        /* MSG_NOSIGNAL: a gateway that has closed the connection gives an
         * error here instead of SIGPIPE ending the program. */
        const ssize_t n = send(top_client, top_buffer + sent, length - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            errorText = refusal ? "the gateway refused this client: " + refusalLine
                                : std::string("cannot send to the gateway: ") + std::strerror(n < 0 ? errno : EPIPE);
            return false;
        }
        sent += static_cast<size_t>(n);
    }
    return true;
}

/* Formats the command line (after the sequence prefix) into top_buffer. */
size_t format(long sequence, const char *fmt, va_list args)
{
    int head = std::snprintf(top_buffer, sizeof top_buffer, "[%li] ", sequence);
    if (head < 0)
        head = 0;
    const int body = std::vsnprintf(top_buffer + head, sizeof top_buffer - static_cast<size_t>(head), fmt, args);
    size_t length = static_cast<size_t>(head) + (body > 0 ? static_cast<size_t>(body) : 0);
    if (length >= sizeof top_buffer)
        length = sizeof top_buffer - 1;
    return length;
}

/* The sequence number an answer line carries; false for a line of another
 * shape. */
bool sequenceOf(const char *line, long *sequence, int *after)
{
    int pos = 0;
    if (lookahead(line, &pos) != '[')
        return false;
    character(line, &pos);
    unsigned long number = 0;
    if (!ascii2unsigned32(line, &pos, &number))
        return false;
    *sequence = static_cast<long>(number);
    if (after)
        *after = pos;
    return true;
}

/* A line "[0] ERROR:n ..." that is no answer to any request: a gateway
 * tells a client it will not serve that way before closing the connection.
 * Kept until the connection ends. */
void noteStrayError(const char *line)
{
    long sequence = -1;
    int pos = 0;
    if (!sequenceOf(line, &sequence, &pos) || sequence != 0)
        return;
    if (lookahead(line, &pos) != ']')
        return;
    character(line, &pos);
    if (token(line, &pos) != TOKEN_ERROR || lookahead(line, &pos) != ':')
        return;
    character(line, &pos);
    long n = 0;
    if (ascii2integer32(line, &pos, &n) && n > 0 && n < TCP_ABORT_CODE_MIN) {
        refusal = static_cast<int>(n);
        refusalLine = quoted(line);
        const size_t close = refusalLine.find(']');
        if (close != std::string::npos)
            refusalLine.erase(0, refusalLine.find_first_not_of(' ', close + 1));
    }
}

/* Reads answer lines into top_answer until the one for the given sequence
 * number.  Lines for other numbers and lines of other shapes are skipped.
 * The whole wait is bounded by the answer time-out, so a gateway that keeps
 * talking about other requests cannot hold the caller for ever.  RC_OK with
 * the line in top_answer, else the result of the command with errorText
 * saying why. */
int awaitAnswer(long sequence)
{
    const long timeout = effectiveAnswerTimeout();
    const long long deadline = nowMs() + timeout;
    for (;;) {
        top_answer.clear();
        const LineEnd end = readLineUntil(top_client, &top_answer, TOP_ANSWER_MAX, deadline);
        long number = -1;
        const bool numbered = sequenceOf(top_answer.c_str(), &number, nullptr);
        switch (end) {
        case LineEnd::complete:
            if (numbered && number == sequence)
                return RC_OK;
            noteStrayError(top_answer.c_str());
            continue;
        case LineEnd::tooLong:
            if (numbered && number == sequence) {
                errorText = "the gateway's answer is longer than " + std::to_string(TOP_ANSWER_MAX) + " bytes";
                return RC_FORMAT_ERROR;
            }
            continue;
        case LineEnd::timedOut: errorText = "the gateway did not answer within " + seconds(timeout); return RC_TIMEOUT;
        case LineEnd::closed:
        case LineEnd::failed: {
            const int reason = errno;
            if (refusal) {
                errorText = "the gateway refused this client: " + refusalLine;
                return RC_GATEWAY_ERROR_BASE - refusal;
            }
            errorText = end == LineEnd::closed
                            ? std::string("the gateway closed the connection")
                            : std::string("connection to the gateway lost: ") + std::strerror(reason);
            if (!top_answer.empty())
                errorText += " in the middle of an answer";
            return RC_FORMAT_ERROR;
        }
        }
    }
}

/* Connects fd to sa, giving up after the time-out: an address where nothing
 * answers the connection attempt would otherwise hold the caller for the
 * system's whole SYN retry time (more than two minutes).  The socket is
 * left blocking, as every command expects.  On failure errorText says why. */
bool connectWithin(int fd, const sockaddr_in &sa, long timeoutMs)
{
    const std::string target = "connection to " + peerName;
    const int flags = fcntl(fd, F_GETFL, 0);
    if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) {
        errorText = target + " failed: " + std::strerror(errno);
        return false;
    }
    int error = 0;
    if (connect(fd, reinterpret_cast<const sockaddr *>(&sa), sizeof sa) != 0) {
        if (errno != EINPROGRESS && errno != EINTR) {
            error = errno;
        } else {
            const long long deadline = nowMs() + timeoutMs;
            for (;;) {
                const long long remaining = deadline - nowMs();
                if (remaining <= 0) {
                    errorText = target + " not answered within " + seconds(timeoutMs);
                    return false;
                }
                pollfd pfd = {fd, POLLOUT, 0};
                const int ready = poll(&pfd, 1, remaining > INT_MAX ? INT_MAX : static_cast<int>(remaining));
                if (ready < 0 && errno == EINTR)
                    continue;
                if (ready < 0) {
                    errorText = target + " failed: " + std::strerror(errno);
                    return false;
                }
                if (ready == 0)
                    continue; /* the deadline check above ends the wait */
                break;
            }
            socklen_t length = sizeof error;
            if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
                error = errno;
        }
    }
    if (error == ECONNREFUSED) {
        errorText = target + " refused";
        return false;
    }
    if (error != 0) {
        errorText = target + " failed: " + std::strerror(error);
        return false;
    }
    if (fcntl(fd, F_SETFL, flags) != 0) {
        errorText = target + " failed: " + std::strerror(errno);
        return false;
    }
    return true;
}

/* After top_interrupt the connection is shut down: the next command opens a
 * new one to the same gateway.  False when that fails. */
bool reconnectIfInterrupted()
{
    if (!hasPeer || (!interrupted.load() && top_client >= 0))
        return true;
    setClient(-1);
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    if (!connectWithin(fd, peerAddress, connectTimeoutMs)) {
        close(fd);
        return false;
    }
    setClient(fd);
    gatewaySdoTimeoutMs = kGatewaySdoTimeoutMs; /* a new connection starts from the usual one */
    return true;
}

/* Builds and sends one command line; reads its answer.  RC_OK when the
 * matching answer line is in top_answer; RC_TIMEOUT when top_interrupt ended
 * the wait. */
int command(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
int command(const char *fmt, ...)
{
    if (!reconnectIfInterrupted())
        return RC_SEND_ERROR;
    const long sequence = top_sequence++;
    va_list args;
    va_start(args, fmt);
    const size_t length = format(sequence, fmt, args);
    va_end(args);
    errorText.clear();
    if (!sendLine(length))
        return refusal ? RC_GATEWAY_ERROR_BASE - refusal : RC_SEND_ERROR;
    const int rc = awaitAnswer(sequence);
    if (rc != RC_OK && interrupted.load()) {
        errorText = "the wait for the gateway's answer was cancelled";
        return RC_TIMEOUT;
    }
    return rc;
}

/* The words for an evaluated answer that is no success: the gateway's own
 * error, or an answer that is not understood.  Aborts need none. */
int explain(int rc)
{
    if (rc == RC_FORMAT_ERROR)
        errorText = "the gateway's answer is not understood: " + quoted(top_answer);
    else if (rc <= RC_GATEWAY_ERROR_BASE - 1 && rc > RC_GATEWAY_ERROR_BASE - TCP_ABORT_CODE_MIN) {
        std::string line = quoted(top_answer);
        const size_t close = line.find(']');
        if (close != std::string::npos)
            line.erase(0, line.find_first_not_of(' ', close + 1));
        errorText = "the gateway answered " + line;
    } else if (rc == RC_NULL_POINTER) {
        errorText.clear();
    }
    return rc;
}

/* Result of an SDO command: an abort reported by the gateway is passed on as
 * the positive abort code, as the SDO client of the master library does.  A
 * code that does not fit the positive range of the result is no valid abort
 * code. */
int sdoResult(int rc, long abortCode)
{
    if (rc != RC_TRANSFER_ABORTED)
        return explain(rc);
    if (abortCode <= 0 || abortCode > INT_MAX)
        return explain(RC_FORMAT_ERROR);
    return static_cast<int>(abortCode);
}

}  // namespace

extern "C" long top_set_answer_timeout(long milliseconds)
{
    const long old = answerTimeoutMs;
    answerTimeoutMs = milliseconds > 0 ? milliseconds : 0;
    return old;
}

extern "C" long top_answer_timeout(void)
{
    return effectiveAnswerTimeout();
}

extern "C" const char *top_error_text(void)
{
    return errorText.c_str();
}

extern "C" long top_set_connect_timeout(long milliseconds)
{
    const long old = connectTimeoutMs;
    connectTimeoutMs = milliseconds > 0 ? milliseconds : kDefaultConnectTimeoutMs;
    return old;
}

extern "C" void top_interrupt(void)
{
    const std::lock_guard<std::mutex> lock(clientLock);
    if (top_client < 0)
        return;
    interrupted = true;
    shutdown(top_client, SHUT_RDWR);
}

extern "C" int readline(int fd, char *buf, size_t nbyte)
{
    std::string line;
    const LineEnd end
        = readLineUntil(fd, buf ? &line : nullptr, nbyte > 0 ? nbyte - 1 : 0, nowMs() + effectiveAnswerTimeout());
    if (buf && nbyte > 0) {
        std::memcpy(buf, line.data(), line.size());
        buf[line.size()] = '\0';
    }
    switch (end) {
    case LineEnd::complete:
    case LineEnd::tooLong: return static_cast<int>(line.size());
    case LineEnd::closed: return static_cast<int>(line.size());
    default: return 0;
    }
}

extern "C" int top_init(DWORD addr, WORD port, const struct _top_settings *settings, BYTE baudrate)
{
    (void)baudrate; /* only sent by top_reset */
    setClient(-1);
    hasPeer = false;
    refusal = 0;
    refusalLine.clear();
    errorText.clear();
    gatewaySdoTimeoutMs = kGatewaySdoTimeoutMs; /* a new connection starts from the usual one */
    char address[INET_ADDRSTRLEN] = "?";
    const in_addr a = {htonl(addr)};
    inet_ntop(AF_INET, &a, address, sizeof address);
    peerName = std::string(address) + ":" + std::to_string(port);
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        errorText = std::string("cannot open a TCP socket: ") + std::strerror(errno);
        return RC_CONNECT_ERROR;
    }
    sockaddr_in sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = htonl(addr);
    if (!connectWithin(fd, sa, connectTimeoutMs)) {
        close(fd);
        return RC_CONNECT_ERROR;
    }
    setClient(fd);
    peerAddress = sa;
    hasPeer = true;
    if (settings)
        top_settings = *settings;
    return RC_OK;
}

extern "C" int top_exit(void)
{
    if (top_client < 0 && !hasPeer)
        return RC_NOT_INITIALIZED;
    setClient(-1);
    hasPeer = false;
    top_settings = kDefaultSettings;
    refusal = 0;
    errorText.clear();
    return RC_OK;
}

extern "C" int top_reset(BYTE baudrate)
{
    const int rc = command("init %u\r\n", static_cast<unsigned>(baudrate));
    return rc == RC_SEND_ERROR ? rc : RC_OK; /* the answer is not evaluated */
}

extern "C" int top_timeout(WORD new_value, WORD *old_value)
{
    if (old_value)
        *old_value = 0; /* the gateway does not report the previous value */
    const int rc = command("set sdo_timeout %u\r\n", static_cast<unsigned>(new_value));
    const int result = rc != RC_OK ? rc : explain(tcp_eval_response(top_answer.c_str()));
    if (result == RC_OK)
        gatewaySdoTimeoutMs = new_value; /* the answer time-out follows it by default */
    return result;
}

extern "C" int top_write_room(BYTE node_id, WORD index, BYTE subindex)
{
    const int head
        = std::snprintf(nullptr, 0, "[%li] %u write 0x%X 0x%X d ", top_sequence, static_cast<unsigned>(node_id),
                        static_cast<unsigned>(index), static_cast<unsigned>(subindex));
    const int text = static_cast<int>(sizeof top_buffer) - 1 - 2 - head; /* zero and CR LF */
    return text > 0 ? text / 4 * 3 : 0;
}

extern "C" int top_write(BYTE node_id, WORD index, BYTE subindex, short length, BYTE *data)
{
    errorText.clear();
    if (length < 0)
        return RC_INVALID_LENGTH;
    const int count = length;
    if (count > 0 && !data)
        return RC_NULL_POINTER;
    /* The whole Base64 text and the line end must fit the line: a cut text
     * would hand the device truncated data while the write reports success. */
    const int room = top_write_room(node_id, index, subindex);
    if (count > room) {
        errorText = "a gateway command line carries at most " + std::to_string(room)
                    + " bytes of a value, this one has " + std::to_string(count);
        return RC_INVALID_LENGTH;
    }
    if (!reconnectIfInterrupted())
        return RC_SEND_ERROR;

    const long sequence = top_sequence++;
    size_t pos = static_cast<size_t>(std::snprintf(top_buffer, sizeof top_buffer, "[%li] %u write 0x%X 0x%X d ",
                                                   sequence, static_cast<unsigned>(node_id),
                                                   static_cast<unsigned>(index), static_cast<unsigned>(subindex)));
    for (int i = 0; i < count; i += 3) {
        /* Four characters per group, a short final group padded with "=". */
        base64_encode(data + i, count - i, reinterpret_cast<unsigned char *>(top_buffer + pos), 4);
        pos += 4;
    }
    std::memcpy(top_buffer + pos, "\r\n", 3);
    pos += 2;
    if (!sendLine(pos))
        return refusal ? RC_GATEWAY_ERROR_BASE - refusal : RC_SEND_ERROR;
    const int rc = awaitAnswer(sequence);
    if (rc != RC_OK && interrupted.load()) {
        errorText = "the wait for the gateway's answer was cancelled";
        return RC_TIMEOUT;
    }
    if (rc != RC_OK)
        return rc;
    long abortCode = 0;
    const int result = tcp_eval_sdo_response(top_answer.c_str(), &abortCode);
    return sdoResult(result, abortCode);
}

extern "C" int top_read(BYTE node_id, WORD index, BYTE subindex, short *length, BYTE *data, short max)
{
    const int rc = command("%u read 0x%X 0x%X d\r\n", static_cast<unsigned>(node_id), static_cast<unsigned>(index),
                           static_cast<unsigned>(subindex));
    if (rc != RC_OK)
        return rc;
    long abortCode = 0;
    const int result = tcp_eval_sdo_domain(top_answer.c_str(), length, data, max, &abortCode);
    return sdoResult(result, abortCode);
}

namespace {

int typedWrite(BYTE node_id, WORD index, BYTE subindex, const char *type, unsigned long value)
{
    const int rc = command("%u write 0x%X 0x%X %s 0x%lX\r\n", static_cast<unsigned>(node_id),
                           static_cast<unsigned>(index), static_cast<unsigned>(subindex), type, value);
    if (rc != RC_OK)
        return rc;
    long abortCode = 0;
    const int result = tcp_eval_sdo_response(top_answer.c_str(), &abortCode);
    return sdoResult(result, abortCode);
}

int typedReadCommand(BYTE node_id, WORD index, BYTE subindex, const char *type)
{
    return command("%u read 0x%X 0x%X %s\r\n", static_cast<unsigned>(node_id), static_cast<unsigned>(index),
                   static_cast<unsigned>(subindex), type);
}

}  // namespace

extern "C" int top_write_8bit(BYTE node_id, WORD index, BYTE subindex, BYTE value)
{
    return typedWrite(node_id, index, subindex, "u8", value);
}

extern "C" int top_write_16bit(BYTE node_id, WORD index, BYTE subindex, WORD value)
{
    return typedWrite(node_id, index, subindex, "u16", value);
}

extern "C" int top_write_32bit(BYTE node_id, WORD index, BYTE subindex, DWORD value)
{
    return typedWrite(node_id, index, subindex, "u32", static_cast<unsigned long>(value & 0xFFFFFFFFu));
}

extern "C" int top_read_8bit(BYTE node_id, WORD index, BYTE subindex, BYTE *value)
{
    const int rc = typedReadCommand(node_id, index, subindex, "u8");
    if (rc != RC_OK)
        return rc;
    long abortCode = 0;
    BYTE read = 0;
    const int result = tcp_eval_sdo_unsigned8(top_answer.c_str(), value ? &read : nullptr, &abortCode);
    if (result == RC_OK)
        *value = read; /* a failed read leaves the caller's value as it was */
    return sdoResult(result, abortCode);
}

extern "C" int top_read_16bit(BYTE node_id, WORD index, BYTE subindex, WORD *value)
{
    const int rc = typedReadCommand(node_id, index, subindex, "u16");
    if (rc != RC_OK)
        return rc;
    long abortCode = 0;
    WORD read = 0;
    const int result = tcp_eval_sdo_unsigned16(top_answer.c_str(), value ? &read : nullptr, &abortCode);
    if (result == RC_OK)
        *value = read; /* a failed read leaves the caller's value as it was */
    return sdoResult(result, abortCode);
}

extern "C" int top_read_32bit(BYTE node_id, WORD index, BYTE subindex, DWORD *value)
{
    const int rc = typedReadCommand(node_id, index, subindex, "u32");
    if (rc != RC_OK)
        return rc;
    long abortCode = 0;
    DWORD read = 0;
    const int result = tcp_eval_sdo_unsigned32(top_answer.c_str(), value ? &read : nullptr, &abortCode);
    if (result == RC_OK)
        *value = read; /* a failed read leaves the caller's value as it was */
    return sdoResult(result, abortCode);
}

namespace {

int nmt(BYTE node_id, const char *service)
{
    const int rc = command("%u %s\r\n", static_cast<unsigned>(node_id), service);
    return rc != RC_OK ? rc : explain(tcp_eval_response(top_answer.c_str()));
}

}  // namespace

extern "C" int top_start_remote_node(BYTE node_id)
{
    return nmt(node_id, "start");
}
extern "C" int top_stop_remote_node(BYTE node_id)
{
    return nmt(node_id, "stop");
}
extern "C" int top_enter_preoperational(BYTE node_id)
{
    return nmt(node_id, "preoperational");
}
extern "C" int top_reset_node(BYTE node_id)
{
    return nmt(node_id, "reset node");
}
extern "C" int top_reset_communication(BYTE node_id)
{
    return nmt(node_id, "reset communication");
}

extern "C" int top_transmit(long cob_id, short length, BYTE *data)
{
    if (length != 0 && !data)
        return RC_NULL_POINTER;
    if (length < 0 || length > 8)
        return RC_ILLEGAL_PARAMETER; /* a CAN frame carries at most eight bytes */
    char bytes[8 * 5 + 1] = "";
    size_t used = 0;
    for (int i = 0; i < length; ++i)
        used += static_cast<size_t>(
            std::snprintf(bytes + used, sizeof bytes - used, " 0x%X", static_cast<unsigned>(data[i])));
    const int rc = command("send 0x%03lX %i%s\r\n", cob_id, static_cast<int>(length), bytes);
    return rc != RC_OK ? rc : explain(tcp_eval_response(top_answer.c_str()));
}

extern "C" int top_request(long cob_id, short *length, BYTE *data)
{
    if (!length)
        return RC_NULL_POINTER;
    const int rc = command("send 0x%03lX rtr %i\r\n", cob_id, static_cast<int>(*length));
    return rc != RC_OK ? rc : explain(tcp_eval_rtr_message(top_answer.c_str(), length, data));
}

extern "C" int top_queue_read(long *cob_id, short *length, BYTE *data)
{
    const int rc = command("receive\r\n");
    if (rc != RC_OK)
        return rc;
    WORD id = 0;
    const int result = tcp_eval_can_message(top_answer.c_str(), cob_id ? &id : nullptr, length, data);
    if (result == RC_OK)
        *cob_id = id;
    return result == RC_RX_EMPTY ? result : explain(result);
}

extern "C" int top_status(BYTE *status, BYTE *load)
{
    (void)status;
    (void)load;
    return RC_NOT_SUPPORTED;
}

extern "C" int top_queue_status(BYTE *status, BYTE *load)
{
    (void)status;
    (void)load;
    return RC_NOT_SUPPORTED;
}

extern "C" int top_queue_clear(void)
{
    return RC_NOT_SUPPORTED;
}

namespace {

int info(const char *what, char *text, short size)
{
    const int rc = command("info %s\r\n", what);
    if (rc != RC_OK)
        return rc;
    short length = 0;
    long abortCode = 0;
    const int result = tcp_eval_sdo_string(top_answer.c_str(), &length, text, size, &abortCode);
    return sdoResult(result, abortCode);
}

}  // namespace

extern "C" int top_probe(void)
{
    return command("info version\r\n");
}

extern "C" int top_hardware(char *version, short size)
{
    return info("hardware", version, size);
}
extern "C" int top_software(char *version, short size)
{
    return info("software", version, size);
}
extern "C" int top_copyright(char *string, short size)
{
    return info("copyright", string, size);
}

extern "C" const char *top_version(void)
{
    return VCS_ID;
}
