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

namespace {

const long kDefaultAnswerTimeoutMs = 66000;
const long kDefaultConnectTimeoutMs = 5000;

/* An answer line holds the widest sequence number, the Base64 text of the
 * largest value and, after a transfer that failed while the answer was
 * streaming, the error report that ends it. */
static_assert(TOP_ANSWER_SIZE >= sizeof "[-9223372036854775808] " + (TOP_VALUE_MAX + 2) / 3 * 4
                                     + sizeof "\n...ERROR:0x08000000 #" + 300 + sizeof "\r\n",
              "answer line too short for the largest value");

int top_client = -1;              /* TCP socket, -1 while closed */
long top_sequence = 1;            /* number of the next command; never reset */
char top_buffer[TOP_LINE_SIZE];   /* command line being sent */
char top_answer[TOP_ANSWER_SIZE]; /* each answer line read */
const _top_settings kDefaultSettings = {1, 1, 255};
_top_settings top_settings = kDefaultSettings; /* copy of the settings given to top_init */
long answerTimeoutMs = kDefaultAnswerTimeoutMs;
long connectTimeoutMs = kDefaultConnectTimeoutMs;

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

/* Reads one line as readline does, waiting for bytes until the absolute
 * deadline (monotonic milliseconds) at the latest.  A line ends with CR LF:
 * a line feed alone is part of the answer (raw inside quoted texts, and
 * before the error report that ends a streamed answer cut short). */
int readLineUntil(int fd, char *buf, size_t nbyte, long long deadline)
{
    size_t position = 0;
    char previous = '\0';
    if (buf && nbyte > 0)
        buf[0] = '\0';
    for (;;) {
        const long long remaining = deadline - nowMs();
        if (remaining <= 0)
            return 0;
        pollfd pfd = {fd, POLLIN, 0};
        const int ready = poll(&pfd, 1, remaining > INT_MAX ? INT_MAX : static_cast<int>(remaining));
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            return 0;
        }
        if (ready == 0)
            continue; /* the deadline check above ends the wait */
        char byte = 0;
        const ssize_t got = recv(fd, &byte, 1, 0);
        if (got == 0)
            return static_cast<int>(position); /* closed by the peer */
        if (got < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)
                continue;
            return 0;
        }
        if (buf && position + 1 < nbyte) {
            buf[position++] = byte;
            buf[position] = '\0';
        }
        if (byte == '\n' && previous == '\r')
            return static_cast<int>(position);
        previous = byte;
    }
}

/* Sends the whole of top_buffer's line. */
bool sendLine(size_t length)
{
    if (top_client < 0)
        return false;
    size_t sent = 0;
    while (sent < length) {
        /* MSG_NOSIGNAL: a gateway that has closed the connection gives an
         * error here instead of SIGPIPE ending the program. */
        const ssize_t n = send(top_client, top_buffer + sent, length - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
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

/* Whether the answer line in top_answer carries the given sequence number. */
bool matches(long sequence)
{
    int pos = 0;
    if (lookahead(top_answer, &pos) != '[')
        return false;
    character(top_answer, &pos);
    unsigned long number = 0;
    return ascii2unsigned32(top_answer, &pos, &number) && static_cast<long>(number) == sequence;
}

/* Reads answer lines into top_answer until the one for the given sequence
 * number.  Lines for other numbers and lines of other shapes are skipped.
 * A line that does not end with CR LF (cut by a closed connection or by the
 * size of the buffer) is no complete answer.  The whole wait is bounded by the
 * answer time-out, so a gateway that keeps talking about other requests
 * cannot hold the caller for ever. */
bool awaitAnswer(long sequence)
{
    const long long deadline = nowMs() + answerTimeoutMs;
    for (;;) {
        const int n = readLineUntil(top_client, top_answer, sizeof top_answer, deadline);
        if (n <= 0)
            return false;
        const bool complete = n >= 2 && top_answer[n - 2] == '\r' && top_answer[n - 1] == '\n';
        if (matches(sequence))
            return complete;
        if (!complete && static_cast<size_t>(n) + 1 < sizeof top_answer)
            return false; /* the connection closed in mid-line */
    }
}

/* Connects fd to sa, giving up after the time-out: an address where nothing
 * answers the connection attempt would otherwise hold the caller for the
 * system's whole SYN retry time (more than two minutes).  The socket is
 * left blocking, as every command expects. */
bool connectWithin(int fd, const sockaddr_in &sa, long timeoutMs)
{
    const int flags = fcntl(fd, F_GETFL, 0);
    if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0)
        return false;
    if (connect(fd, reinterpret_cast<const sockaddr *>(&sa), sizeof sa) != 0) {
        if (errno != EINPROGRESS && errno != EINTR)
            return false;
        const long long deadline = nowMs() + timeoutMs;
        for (;;) {
            const long long remaining = deadline - nowMs();
            if (remaining <= 0)
                return false;
            pollfd pfd = {fd, POLLOUT, 0};
            const int ready = poll(&pfd, 1, remaining > INT_MAX ? INT_MAX : static_cast<int>(remaining));
            if (ready < 0 && errno == EINTR)
                continue;
            if (ready <= 0)
                return false; /* no answer in time, or the wait failed */
            break;
        }
        int error = 0;
        socklen_t length = sizeof error;
        if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0)
            return false;
    }
    return fcntl(fd, F_SETFL, flags) == 0;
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
    if (!sendLine(length))
        return RC_SEND_ERROR;
    if (!awaitAnswer(sequence))
        return interrupted.load() ? RC_TIMEOUT : RC_FORMAT_ERROR;
    return RC_OK;
}

/* Result of an SDO command: an abort reported by the gateway is passed on as
 * the positive abort code, as the SDO client of the master library does.  A
 * code that does not fit the positive range of the result is no valid abort
 * code. */
int sdoResult(int rc, long abortCode)
{
    if (rc != RC_TRANSFER_ABORTED)
        return rc;
    if (abortCode <= 0 || abortCode > INT_MAX)
        return RC_FORMAT_ERROR;
    return static_cast<int>(abortCode);
}

}  // namespace

extern "C" long top_set_answer_timeout(long milliseconds)
{
    const long old = answerTimeoutMs;
    answerTimeoutMs = milliseconds > 0 ? milliseconds : kDefaultAnswerTimeoutMs;
    return old;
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
    return readLineUntil(fd, buf, nbyte, nowMs() + answerTimeoutMs);
}

extern "C" int top_init(DWORD addr, WORD port, const struct _top_settings *settings, BYTE baudrate)
{
    (void)baudrate; /* only sent by top_reset */
    setClient(-1);
    hasPeer = false;
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return RC_CONNECT_ERROR;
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
    return rc != RC_OK ? rc : tcp_eval_response(top_answer);
}

extern "C" int top_write(BYTE node_id, WORD index, BYTE subindex, short length, BYTE *data)
{
    if (length < 0)
        return RC_INVALID_LENGTH;
    const int count = length;
    if (count > 0 && !data)
        return RC_NULL_POINTER;
    /* The whole Base64 text and the line end must fit the line: a cut text
     * would hand the device truncated data while the write reports success. */
    const int head
        = std::snprintf(nullptr, 0, "[%li] %u write 0x%X 0x%X d ", top_sequence, static_cast<unsigned>(node_id),
                        static_cast<unsigned>(index), static_cast<unsigned>(subindex));
    const long textLength = (count + 2L) / 3 * 4;
    if (head < 0 || head + textLength + 2 + 1 > static_cast<long>(sizeof top_buffer))
        return RC_INVALID_LENGTH;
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
        return RC_SEND_ERROR;
    if (!awaitAnswer(sequence))
        return interrupted.load() ? RC_TIMEOUT : RC_FORMAT_ERROR;
    long abortCode = 0;
    const int result = tcp_eval_sdo_response(top_answer, &abortCode);
    return sdoResult(result, abortCode);
}

extern "C" int top_read(BYTE node_id, WORD index, BYTE subindex, short *length, BYTE *data, short max)
{
    const int rc = command("%u read 0x%X 0x%X d\r\n", static_cast<unsigned>(node_id), static_cast<unsigned>(index),
                           static_cast<unsigned>(subindex));
    if (rc != RC_OK)
        return rc;
    long abortCode = 0;
    const int result = tcp_eval_sdo_domain(top_answer, length, data, max, &abortCode);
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
    const int result = tcp_eval_sdo_response(top_answer, &abortCode);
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
    const int result = tcp_eval_sdo_unsigned8(top_answer, value ? &read : nullptr, &abortCode);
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
    const int result = tcp_eval_sdo_unsigned16(top_answer, value ? &read : nullptr, &abortCode);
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
    const int result = tcp_eval_sdo_unsigned32(top_answer, value ? &read : nullptr, &abortCode);
    if (result == RC_OK)
        *value = read; /* a failed read leaves the caller's value as it was */
    return sdoResult(result, abortCode);
}

namespace {

int nmt(BYTE node_id, const char *service)
{
    const int rc = command("%u %s\r\n", static_cast<unsigned>(node_id), service);
    return rc != RC_OK ? rc : tcp_eval_response(top_answer);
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
    return rc != RC_OK ? rc : tcp_eval_response(top_answer);
}

extern "C" int top_request(long cob_id, short *length, BYTE *data)
{
    if (!length)
        return RC_NULL_POINTER;
    const int rc = command("send 0x%03lX rtr %i\r\n", cob_id, static_cast<int>(*length));
    return rc != RC_OK ? rc : tcp_eval_rtr_message(top_answer, length, data);
}

extern "C" int top_queue_read(long *cob_id, short *length, BYTE *data)
{
    const int rc = command("receive\r\n");
    if (rc != RC_OK)
        return rc;
    WORD id = 0;
    const int result = tcp_eval_can_message(top_answer, cob_id ? &id : nullptr, length, data);
    if (result == RC_OK)
        *cob_id = id;
    return result;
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
    const int result = tcp_eval_sdo_string(top_answer, &length, text, size, &abortCode);
    return sdoResult(result, abortCode);
}

}  // namespace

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
