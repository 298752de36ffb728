// Device access facade: back-end dispatch, the abort rule and the texts of
// result and abort codes.  See CANopenAccess.h.
#include "access/CANopenAccess.h"
#include "access/CANopenAccess_vcsid.h"

#include "co/co_protocol.h"
#include "cop/can_ctrl.h"
#include "cop/netcontrol.h"
#include "cop/nodelink.h"
#include "cop/sdo.h"
#include "cop/sdo_block.h"
#include "tcp/tcp_open.h"

#include <net/if.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace access_texts {

// A row pairs one result code with its text. The texts are string literals, so resultText() can
// hand out the pointer as it stands: it stays valid for the life of the program and nobody has to
// free it.
struct ErrorRow {
    int code;
    const char* text;
};

// Result codes, searched in this order; the last row is the end marker whose
// text serves for every code not listed.  After the common codes come those
// the back ends give themselves: the interface that cannot be opened, the
// gateway connection, and the gateway's own error numbers n (CiA 309-3),
// reported as RC_GATEWAY_ERROR_BASE - n.
const ErrorRow error[] = {
    {RC_OK, "No error occurred."},
    {RC_BUS_OFF, "Bus-off status."},
    {RC_ERROR_WARNING, "Error warning status."},
    {RC_BUS_ERROR, "Bus error."},
    {RC_NOT_STARTED, "Not started yet."},
    {RC_ALREADY_STARTED, "Already started."},
    {RC_MESSAGE_LOST, "Message lost (overrun)."},
    {RC_STUFF_ERROR, "Stuff error."},
    {RC_FORM_ERROR, "Form error."},
    {RC_ACK_ERROR, "Acknowledge error."},
    {RC_RECESSIVE_BIT_ERROR, "Recessive bit error."},
    {RC_DOMINANT_BIT_ERROR, "Dominant bit error."},
    {RC_CHECKSUM_ERROR, "Checksum error."},
    {RC_TX_BUSY, "Transmitter busy."},
    {RC_RX_EMPTY, "Receiver empty."},
    {RC_QUEUE_OVERRUN, "Queue overrun."},
    {RC_TIMEOUT, "Time-out error."},
    {RC_INVALID_LENGTH, "Invalid length."},
    {RC_FORMAT_ERROR, "Format error."},
    {RC_ILLEGAL_STATUS, "Illegal status."},
    {RC_ILLEGAL_NODE_ID, "Illegal node-id."},
    {RC_ILLEGAL_BAUDRATE, "Illegal baud rate."},
    {RC_ILLEGAL_PARAMETER, "Illegal parameter."},
    {RC_NULL_POINTER, "Illegal parameter (NULL-Pointer)."},
    {RC_NOT_INITIALIZED, "Not initialized."},
    {RC_ALREADY_INITIALIZED, "Already initialized."},
    {RC_CANCELLED, "Transfer cancelled."},
    {RC_NOT_SUPPORTED, "Function not supported!"},
    {RC_FATAL, "Fatal error!"},
    {RC_TRANSFER_ABORTED, "Transfer aborted."},
    {RC_SOCKET_ERROR, "The CAN interface cannot be opened."},
    {RC_CONNECT_ERROR, "No connection to the gateway."},
    {RC_SEND_ERROR, "The command could not be sent to the gateway."},
    {RC_GATEWAY_ERROR_BASE - 100, "Gateway error 100: Request not supported."},
    {RC_GATEWAY_ERROR_BASE - 101, "Gateway error 101: Syntax error."},
    {RC_GATEWAY_ERROR_BASE - 102, "Gateway error 102: Request not processed due to internal state."},
    {RC_GATEWAY_ERROR_BASE - 103, "Gateway error 103: Time-out."},
    {RC_GATEWAY_ERROR_BASE - 104, "Gateway error 104: No default net set."},
    {RC_GATEWAY_ERROR_BASE - 105, "Gateway error 105: No default node set."},
    {RC_GATEWAY_ERROR_BASE - 106, "Gateway error 106: Unsupported net."},
    {RC_GATEWAY_ERROR_BASE - 107, "Gateway error 107: Unsupported node."},
    {RC_GATEWAY_ERROR_BASE - 200, "Gateway error 200: Lost guarding message."},
    {RC_GATEWAY_ERROR_BASE - 201, "Gateway error 201: Lost connection."},
    {RC_GATEWAY_ERROR_BASE - 202, "Gateway error 202: Heartbeat started."},
    {RC_GATEWAY_ERROR_BASE - 203, "Gateway error 203: Heartbeat lost."},
    {RC_GATEWAY_ERROR_BASE - 204, "Gateway error 204: Wrong NMT state."},
    {RC_GATEWAY_ERROR_BASE - 205, "Gateway error 205: Boot-up."},
    {RC_GATEWAY_ERROR_BASE - 300, "Gateway error 300: Error passive."},
    {RC_GATEWAY_ERROR_BASE - 301, "Gateway error 301: Bus off."},
    {RC_GATEWAY_ERROR_BASE - 303, "Gateway error 303: CAN buffer overflow."},
    {RC_GATEWAY_ERROR_BASE - 304, "Gateway error 304: CAN init."},
    {RC_GATEWAY_ERROR_BASE - 305, "Gateway error 305: CAN active (at init or start-up)."},
    {RC_GATEWAY_ERROR_BASE - 400, "Gateway error 400: PDO already used."},
    {RC_GATEWAY_ERROR_BASE - 401, "Gateway error 401: PDO length exceeded."},
    {RC_GATEWAY_ERROR_BASE - 501, "Gateway error 501: LSS implementation- or manufacturer-specific error."},
    {RC_GATEWAY_ERROR_BASE - 502, "Gateway error 502: LSS node-ID not supported."},
    {RC_GATEWAY_ERROR_BASE - 503, "Gateway error 503: LSS bit-rate not supported."},
    {RC_GATEWAY_ERROR_BASE - 504, "Gateway error 504: LSS parameter storing failed."},
    {RC_GATEWAY_ERROR_BASE - 505, "Gateway error 505: LSS command failed because of media error."},
    {RC_GATEWAY_ERROR_BASE - 600, "Gateway error 600: Running out of memory."},
    {RC_UNKNOWN_SENTINEL, "Resistance is futile, prepare to assimilate!"},
};

// An error number of the gateway that the table does not list.
const char kOtherGatewayError[] = "Error reported by the gateway.";

}  // namespace access_texts

namespace {

const char kCopyright[] = "(c) 2026 The Tessarium developers";

// Copies src into dst (room for size > 0 bytes), cutting it so that the
// terminating zero stays inside the buffer.
void copyText(char* dst, short size, const char* src)
{
    // size has to be at least 1: at 0 the subtraction would wrap round to a huge room and the cut
    // below would not happen. The callers in this file test for size <= 0 first. With size 5 and a
    // src of 7 characters, room is 4, four characters are copied and dst[4] takes the zero.
    const size_t room = static_cast<size_t>(size) - 1;
    // A null src counts as an empty text, so dst becomes "".
    size_t n = src ? std::strlen(src) : 0;
    if (n > room)
        n = room;
    // With n at 0 src may be null, and memcpy must not be given a null pointer even for zero
    // bytes.
    if (n)
        std::memcpy(dst, src, n);
    dst[n] = '\0';
}

}  // namespace

// Every call that reaches a back end holds this lock: the back ends keep
// module-level state, and the window's own transfers may meet the
// commissioning work of its background thread.
std::recursive_mutex& CCANopenAccess::busMutex()
{
    // One mutex serves the whole process, not one per object, because objects made with the shared
    // constructor use the same back end. As a local static it is created on first use, which the
    // language makes thread-safe, so it does not depend on the initialisation order of other
    // globals.
    static std::recursive_mutex mutex;
    return mutex;
}

// Takes the lock until the end of the enclosing block. The mutex is recursive, so a method holding
// it may call another method that locks again, as writeInteger8() does with writeUnsigned8(), and
// a caller may hold busMutex() around several calls.
#define BUS_LOCK const std::lock_guard<std::recursive_mutex> busLock(busMutex())

// No back end is selected yet, so a dispatching call made before initialize() ends in
// dispatchFailed(). m_shared stays false: this object is an owner and closes what it opened.
CCANopenAccess::CCANopenAccess()
    : m_library(libUndefined)
    , m_lastError(RC_OK)
    , m_lastAbort(0)
{ }

// The selector is copied once, here, and does not follow the owner afterwards. The owner therefore
// has to be initialised before this object is made, or it starts out as libUndefined. The error
// codes start fresh and are not taken over from the owner.
CCANopenAccess::CCANopenAccess(const CCANopenAccess& owner, SharedTag)
    : m_library(owner.m_library)
    , m_lastError(RC_OK)
    , m_lastAbort(0)
    , m_shared(true)
{ }

CCANopenAccess::~CCANopenAccess()
{
    // A shared object leaves the back end open for its owner and does not even wait for the lock.
    if (m_shared)
        return;
    BUS_LOCK;
    // After a successful terminate() the selector is libUndefined, neither branch matches and the
    // back end is not closed a second time. The result of the exit call is dropped, as nobody can
    // ask this object for it any more.
    if (m_library == libSocketCAN)
        cop_exit();
    else if (m_library == libCANopenOverTcpIp)
        top_exit();
}

bool CCANopenAccess::dispatchFailed()
{
    // The common ending of calls made while no back end is selected. It returns false so that
    // callers can write "return dispatchFailed()", and it leaves the last abort code untouched.
    m_lastError = RC_NOT_INITIALIZED;
    m_errorReason.clear();
    return false;
}

// Any operation other than an SDO transfer: the result, cut to 32 bits.
bool CCANopenAccess::store(long result)
{
    // The last abort is not changed here, so an abort code from an earlier SDO transfer outlives
    // an NMT command or a queue call. isSDOAborted() looks at the last error and is therefore the
    // test for whether that code belongs to the latest call.
    m_lastError = static_cast<int32_t>(result);
    // Has to come after the assignment above, because noteReason() decides by the stored
    // m_lastError.
    noteReason();
    return m_lastError == RC_OK;
}

// The interface's own words for the last failure: the gateway client says
// what went wrong with the connection or the answer.
void CCANopenAccess::noteReason()
{
    // Only a negative result over the gateway takes the client's text. Success, a positive abort
    // code and SocketCAN results clear the reason, so words from an earlier failure do not stick
    // to a later result.
    if (m_lastError < 0 && m_library == libCANopenOverTcpIp)
        m_errorReason = top_error_text();
    else
        m_errorReason.clear();
}

// The abort rule after every SDO read or write: a positive result is the
// server's abort code, kept as the last abort, and the last error becomes
// "transfer aborted"; a negative result leaves the last abort as it was.
bool CCANopenAccess::storeTransfer(long result)
{
    m_lastError = static_cast<int32_t>(result);
    // Called while m_lastError still holds the raw result. An abort code is positive at this point
    // and clears the reason; once it has been replaced by RC_TRANSFER_ABORTED below, that
    // difference would be lost.
    noteReason();
    // Success also wipes the last abort, unlike store(), which leaves it alone.
    if (m_lastError == RC_OK) {
        m_lastAbort = 0;
        return true;
    }
    // For example, a result of 0x06090011 sets m_lastAbort to 0x06090011 and m_lastError to
    // RC_TRANSFER_ABORTED, and the call returns false. The code has to be copied before
    // m_lastError is overwritten.
    if (m_lastError > 0) {
        m_lastAbort = m_lastError;
        m_lastError = RC_TRANSFER_ABORTED;
    }
    return false;
}

namespace {

// Why a CAN interface could not be opened, in words.
std::string canOpenReason(const _can_param* param, int error)
{
    // A missing parameter block or name is treated as an empty name, so the texts below can be
    // built without touching a null pointer.
    const char* name = param && param->ifname ? param->ifname : "";
    // IF_NAMESIZE counts the terminating zero, hence >= here and the "- 1" in the message. On
    // Linux it is 16, so a name of 15 characters passes and one of 16 is reported as too long.
    if (std::strlen(name) >= IF_NAMESIZE)
        return "'" + std::string(name) + "' is no CAN interface name (at most " + std::to_string(IF_NAMESIZE - 1)
               + " characters)";
    // Index 0 means that the system knows no interface of this name. Asking this before looking at
    // the error number gives the plainer message for a mistyped name.
    if (if_nametoindex(name) == 0)
        return "no CAN interface or virtual bus named " + std::string(name);
    // The interface exists, so the cause lies in the system call that failed. An error of 0 means
    // that no cause was recorded, and the message then ends after the name.
    return "cannot open the CAN interface " + std::string(name)
           + (error ? ": " + std::string(std::strerror(error)) : "");
}

}  // namespace

bool CCANopenAccess::initialize(short library, long board, void* param, BYTE baudrate)
{
    BUS_LOCK;
    m_errorReason.clear();
    // A second initialize() is refused and the open back end stays as it is. To change the
    // interface, call terminate() first.
    if (m_library != libUndefined) {
        m_lastError = RC_ALREADY_INITIALIZED;
        return false;
    }
    switch (library) {
    case libSocketCAN:
        // Successful calls do not reset errno, so it is cleared first; otherwise a value left from
        // earlier work could be reported as the reason why the interface did not open.
        errno = 0;
        m_lastError = static_cast<int32_t>(cop_init(board, param, baudrate));
        // The reason is set by hand here and in the gateway branch, because m_library is still
        // libUndefined at this point and noteReason() would clear the text instead of fetching it.
        if (m_lastError == RC_SOCKET_ERROR)
            m_errorReason = canOpenReason(static_cast<const _can_param*>(param), errno);
        break;
    case libCANopenOverTcpIp: {
        // Tested here because the next lines read the address, port and settings through this
        // pointer.
        if (!param) {
            m_lastError = RC_NULL_POINTER;
            return false;
        }
        _top_param* p = static_cast<_top_param*>(param);
        m_lastError = top_init(static_cast<DWORD>(p->addr), p->port, &p->settings, baudrate);
        if (m_lastError != RC_OK)
            m_errorReason = top_error_text();
        break;
    }
    // Any other selector value, libUndefined included, is refused before a back end has been
    // touched.
    default: m_lastError = RC_NOT_SUPPORTED; return false;
    }
    if (m_lastError != RC_OK)
        return false;
    // The selector is set last, after the back end reported success. A failed attempt leaves the
    // object undefined, so initialize() can be called again at once with other settings.
    m_library = library;
    return true;
}

bool CCANopenAccess::terminate()
{
    BUS_LOCK;
    if (m_shared) {
        // The back end is the owner's to close: this object just lets go.
        m_library = libUndefined;
        // Letting go counts as a success even if the object had no back end selected. The selector
        // is already libUndefined here, so store() records RC_OK and clears the reason.
        return store(RC_OK);
    }
    long result;
    if (m_library == libSocketCAN)
        result = cop_exit();
    else if (m_library == libCANopenOverTcpIp)
        result = top_exit();
    else
        return dispatchFailed();
    // If closing fails, the selector stays set: the facade still counts as initialised,
    // terminate() can be repeated, and the destructor will try to close the back end as well.
    if (!store(result))
        return false;
    m_library = libUndefined;
    return true;
}

void CCANopenAccess::interruptWait()
{
    // No lock: the call to interrupt holds it.
    if (m_library == libCANopenOverTcpIp)
        top_interrupt();
}

bool CCANopenAccess::reset(BYTE baudrate)
{
    BUS_LOCK;
    // The selector is not changed whatever the result, so after a failed reset the object still
    // addresses the same back end and the reset can be tried again.
    if (m_library == libSocketCAN)
        return store(cop_reset(baudrate));
    if (m_library == libCANopenOverTcpIp)
        return store(top_reset(baudrate));
    return dispatchFailed();
}

bool CCANopenAccess::setSDOTimeout(WORD newValue, WORD* oldValue)
{
    BUS_LOCK;
    if (m_library == libSocketCAN) {
        // The master library hands back the old time-out as its return value, while the gateway
        // client below is given the caller's pointer and reports success or failure through its
        // result.
        const WORD previous = sdo_timeout(newValue);
        if (oldValue)
            *oldValue = previous;
        return true;
    }
    if (m_library == libCANopenOverTcpIp)
        return store(top_timeout(newValue, oldValue));
    return dispatchFailed();
}

// ---------------------------------------------------------------------------
// SDO transfers
// ---------------------------------------------------------------------------

bool CCANopenAccess::write(BYTE nodeId, WORD index, BYTE subindex, short length, BYTE* data)
{
    // The pattern of the dispatching calls: the lock is taken before m_library is tested, so a
    // terminate() in another thread cannot fall between choosing the back end and calling it. SDO
    // results go through storeTransfer(), which separates server aborts from other errors; the
    // remaining calls use store().
    BUS_LOCK;
    if (m_library == libSocketCAN)
        return storeTransfer(sdo_write(nodeId, index, subindex, length, data));
    if (m_library == libCANopenOverTcpIp)
        return storeTransfer(top_write(nodeId, index, subindex, length, data));
    return dispatchFailed();
}

bool CCANopenAccess::writeUnsigned8(BYTE nodeId, WORD index, BYTE subindex, SDO_t_UNSIGNED8 value)
{
    BUS_LOCK;
    if (m_library == libSocketCAN)
        return storeTransfer(sdo_write_8bit(nodeId, index, subindex, value));
    if (m_library == libCANopenOverTcpIp)
        return storeTransfer(top_write_8bit(nodeId, index, subindex, value));
    return dispatchFailed();
}

bool CCANopenAccess::writeUnsigned16(BYTE nodeId, WORD index, BYTE subindex, SDO_t_UNSIGNED16 value)
{
    BUS_LOCK;
    if (m_library == libSocketCAN)
        return storeTransfer(sdo_write_16bit(nodeId, index, subindex, value));
    if (m_library == libCANopenOverTcpIp)
        return storeTransfer(top_write_16bit(nodeId, index, subindex, value));
    return dispatchFailed();
}

bool CCANopenAccess::writeUnsigned32(BYTE nodeId, WORD index, BYTE subindex, SDO_t_UNSIGNED32 value)
{
    BUS_LOCK;
    if (m_library == libSocketCAN)
        return storeTransfer(sdo_write_32bit(nodeId, index, subindex, value));
    if (m_library == libCANopenOverTcpIp)
        return storeTransfer(top_write_32bit(nodeId, index, subindex, value));
    return dispatchFailed();
}

bool CCANopenAccess::writeInteger8(BYTE nodeId, WORD index, BYTE subindex, SDO_t_INTEGER8 value)
{
    BUS_LOCK;
    // The cast keeps the bit pattern, so the server receives the two's complement form: -2 goes
    // out as 0xFE. The result codes are stored by the unsigned write.
    return writeUnsigned8(nodeId, index, subindex, static_cast<SDO_t_UNSIGNED8>(value));
}

bool CCANopenAccess::writeInteger16(BYTE nodeId, WORD index, BYTE subindex, SDO_t_INTEGER16 value)
{
    BUS_LOCK;
    // As for 8 bits: -2 becomes 0xFFFE.
    return writeUnsigned16(nodeId, index, subindex, static_cast<SDO_t_UNSIGNED16>(value));
}

bool CCANopenAccess::writeInteger32(BYTE nodeId, WORD index, BYTE subindex, SDO_t_INTEGER32 value)
{
    BUS_LOCK;
    // As for 8 bits: -2 becomes 0xFFFFFFFE.
    return writeUnsigned32(nodeId, index, subindex, static_cast<SDO_t_UNSIGNED32>(value));
}

bool CCANopenAccess::read(BYTE nodeId, WORD index, BYTE subindex, short* length, BYTE* data, short size)
{
    BUS_LOCK;
    if (m_library == libSocketCAN)
        return storeTransfer(sdo_read(nodeId, index, subindex, length, data, size));
    if (m_library == libCANopenOverTcpIp)
        return storeTransfer(top_read(nodeId, index, subindex, length, data, size));
    return dispatchFailed();
}

bool CCANopenAccess::readUnsigned8(BYTE nodeId, WORD index, BYTE subindex, SDO_t_UNSIGNED8* value)
{
    BUS_LOCK;
    if (m_library == libSocketCAN)
        return storeTransfer(sdo_read_8bit(nodeId, index, subindex, value));
    if (m_library == libCANopenOverTcpIp)
        return storeTransfer(top_read_8bit(nodeId, index, subindex, value));
    return dispatchFailed();
}

bool CCANopenAccess::readUnsigned16(BYTE nodeId, WORD index, BYTE subindex, SDO_t_UNSIGNED16* value)
{
    BUS_LOCK;
    if (m_library == libSocketCAN)
        return storeTransfer(sdo_read_16bit(nodeId, index, subindex, value));
    if (m_library == libCANopenOverTcpIp)
        return storeTransfer(top_read_16bit(nodeId, index, subindex, value));
    return dispatchFailed();
}

bool CCANopenAccess::readUnsigned32(BYTE nodeId, WORD index, BYTE subindex, SDO_t_UNSIGNED32* value)
{
    BUS_LOCK;
    if (m_library == libSocketCAN)
        return storeTransfer(sdo_read_32bit(nodeId, index, subindex, value));
    if (m_library == libCANopenOverTcpIp)
        return storeTransfer(top_read_32bit(nodeId, index, subindex, value));
    return dispatchFailed();
}

// The signed reads use the unsigned read of the same width on the same
// storage: the bit pattern is the value in two's complement.
bool CCANopenAccess::readInteger8(BYTE nodeId, WORD index, BYTE subindex, SDO_t_INTEGER8* value)
{
    BUS_LOCK;
    // A byte 0xFE from the server is seen by the caller as -2. The width has to match the entry's
    // type: 0xFE read into a 16-bit value would be 254.
    return readUnsigned8(nodeId, index, subindex, reinterpret_cast<SDO_t_UNSIGNED8*>(value));
}

bool CCANopenAccess::readInteger16(BYTE nodeId, WORD index, BYTE subindex, SDO_t_INTEGER16* value)
{
    BUS_LOCK;
    return readUnsigned16(nodeId, index, subindex, reinterpret_cast<SDO_t_UNSIGNED16*>(value));
}

bool CCANopenAccess::readInteger32(BYTE nodeId, WORD index, BYTE subindex, SDO_t_INTEGER32* value)
{
    BUS_LOCK;
    return readUnsigned32(nodeId, index, subindex, reinterpret_cast<SDO_t_UNSIGNED32*>(value));
}

// ---------------------------------------------------------------------------
// Streaming transfers
// ---------------------------------------------------------------------------

namespace {

// The caller's callbacks as the block transfer module calls them.
struct StreamCalls {
    // Pointers to the caller's function objects, not copies. They hold for as long as readLarge()
    // or writeLarge() runs, which is enough because the block transfer calls back during that
    // time. The pointer for the direction not in use is null.
    const CCANopenAccess::TransferSink* sink;
    const CCANopenAccess::TransferSource* source;
    const CCANopenAccess::TransferProgress* progress;
};

long streamWriter(void* user, const BYTE* data, DWORD length)
{
    const auto* calls = static_cast<const StreamCalls*>(user);
    // Turns the sink's yes or no into the result the transfer module expects: 0 to go on,
    // RC_CANCELLED to stop.
    return (*calls->sink)(data, length) ? 0 : RC_CANCELLED;
}

long streamReader(void* user, BYTE* buffer, DWORD max)
{
    const auto* calls = static_cast<const StreamCalls*>(user);
    // The source's value is passed through unchanged: a count of bytes, 0 when it has run dry, or
    // a negative result code.
    return (*calls->source)(buffer, max);
}

int streamProgress(void* user, DWORD done, DWORD total)
{
    const auto* calls = static_cast<const StreamCalls*>(user);
    // The sense is turned round here: the caller's true means carry on, which the module expects
    // as 0, and false becomes 1, the request to stop.
    return (*calls->progress)(done, total) ? 0 : 1;
}

// Fills buffer with exactly size bytes from source: RC_OK, RC_INVALID_LENGTH
// when it runs dry first, or its own negative result.
long gather(const CCANopenAccess::TransferSource& source, BYTE* buffer, DWORD size)
{
    // A source may deliver in pieces. For a size of 10 it could return 4, 4 and 2: it is then
    // offered room for 10, 6 and 2 bytes in turn, and the loop ends with have at 10. With size 0
    // it is not called at all.
    DWORD have = 0;
    while (have < size) {
        const long n = source(buffer + have, size - have);
        if (n < 0)
            return n;
        // A count of 0 would make the loop run forever, and a count above the room offered would
        // carry have past size. Both end the transfer with RC_INVALID_LENGTH.
        if (n == 0 || static_cast<DWORD>(n) > size - have)
            return RC_INVALID_LENGTH;
        have += static_cast<DWORD>(n);
    }
    return RC_OK;
}

}  // namespace

bool CCANopenAccess::readLarge(BYTE nodeId, WORD index, BYTE subindex, const TransferSink& sink,
                               const TransferProgress& progress, DWORD* size)
{
    BUS_LOCK;
    // Cleared first, so the early returns below leave a defined 0 with the caller.
    if (size)
        *size = 0;
    // Calling an empty std::function throws, so a missing sink is refused before anything is
    // requested from the node.
    if (!sink) {
        m_lastError = RC_NULL_POINTER;
        m_errorReason.clear();
        return false;
    }
    if (m_library == libSocketCAN) {
        // The module takes its user pointer as a plain void*, which is why the const is cast away
        // below; the callbacks restore it and do not change the structure. An empty progress is
        // passed on as a null callback, so streamProgress() is not reached without a function to
        // call.
        const StreamCalls calls{&sink, nullptr, &progress};
        DWORD received = 0;
        const long result = sdo_block_upload(nodeId, index, subindex, streamWriter, progress ? streamProgress : nullptr,
                                             const_cast<StreamCalls*>(&calls), &received);
        // Set before the result is judged, so a transfer that failed part-way also reports the
        // count the module stored.
        if (size)
            *size = received;
        return storeTransfer(result);
    }
    if (m_library == libCANopenOverTcpIp) {
        // One read command of the gateway carries the whole value.
        std::string buffer(SHRT_MAX + 1, '\0');
        BYTE* data = reinterpret_cast<BYTE*>(&buffer[0]);
        short length = 0;
        if (!storeTransfer(top_read(nodeId, index, subindex, &length, data, SHRT_MAX)))
            return false;
        // A length of 0 or less counts as an empty value. The sink is then not called, progress is
        // told 0 of 0, and the read succeeds.
        const DWORD count = length > 0 ? static_cast<DWORD>(length) : 0;
        // The whole value has already arrived, so progress is asked once, with done equal to
        // total, before the sink gets the data. A refusal here or by the sink records RC_CANCELLED
        // and leaves *size at 0.
        if (progress && !progress(count, count))
            return storeTransfer(RC_CANCELLED);
        if (count && !sink(data, count))
            return storeTransfer(RC_CANCELLED);
        if (size)
            *size = count;
        return true;
    }
    return dispatchFailed();
}

bool CCANopenAccess::writeLarge(BYTE nodeId, WORD index, BYTE subindex, DWORD size, const TransferSource& source,
                                const TransferProgress& progress)
{
    BUS_LOCK;
    // Settled first, because the code below takes whatever is not SocketCAN to be the gateway.
    if (m_library == libUndefined)
        return dispatchFailed();
    // A write of 0 bytes needs no source; with a size above 0 an empty one would throw when
    // called.
    if (size && !source) {
        m_lastError = RC_NULL_POINTER;
        m_errorReason.clear();
        return false;
    }
    // A short value goes the way write() sends it; over a gateway every
    // value does, and one longer than a command line carries is refused
    // before anything is taken from source.
    DWORD room = blockThreshold;
    if (m_library == libCANopenOverTcpIp) {
        room = static_cast<DWORD>(top_write_room(nodeId, index, subindex));
        // The reason is written directly and not through storeTransfer(), since noteReason() would
        // replace it with the gateway client's own text.
        if (size > room) {
            m_lastError = RC_INVALID_LENGTH;
            m_errorReason = "a gateway command line carries at most " + std::to_string(room)
                            + " bytes of a value, this one has " + std::to_string(size);
            return false;
        }
    }
    // On SocketCAN room is 64, so a value of 64 bytes is collected and sent by sdo_write(), while
    // one of 65 goes to the block download at the end. A gateway value that reaches this line fits
    // and takes this branch.
    if (size <= room) {
        std::string buffer(size + 1, '\0');
        BYTE* data = reinterpret_cast<BYTE*>(&buffer[0]);
        // The value is collected in full before anything is sent. A source that fails or runs dry
        // therefore leaves the node's entry untouched.
        const long gathered = source ? gather(source, data, size) : RC_OK;
        if (gathered != RC_OK)
            return storeTransfer(gathered);
        const short length = static_cast<short>(size);
        const long result = m_library == libSocketCAN ? sdo_write(nodeId, index, subindex, length, data)
                                                      : top_write(nodeId, index, subindex, length, data);
        if (!storeTransfer(result))
            return false;
        if (progress)
            progress(size, size);  // done: nothing left to stop
        return true;
    }
    // Reached on SocketCAN with more than blockThreshold bytes, so the check above has made sure
    // that source is there. The transfer pulls the data through streamReader() as it goes, without
    // holding the whole value in memory.
    const StreamCalls calls{nullptr, &source, &progress};
    return storeTransfer(sdo_block_download(nodeId, index, subindex, size, streamReader,
                                            progress ? streamProgress : nullptr, const_cast<StreamCalls*>(&calls)));
}

bool CCANopenAccess::setBlockTransfer(bool on)
{
    BUS_LOCK;
    // Works without a selected back end and leaves the stored codes alone, as the setting belongs
    // to the block transfer module and not to this object.
    return sdo_block_enable(on ? 1 : 0) != 0;
}

bool CCANopenAccess::blockTransferUsable(BYTE nodeId)
{
    BUS_LOCK;
    if (m_library != libSocketCAN)
        return false;
    // sdo_block_enable reports the setting as it changes it: put it back.
    const int on = sdo_block_enable(1);
    sdo_block_enable(on);
    return on && sdo_block_supported(nodeId);
}

DWORD CCANopenAccess::largestWrite(BYTE nodeId, WORD index, BYTE subindex)
{
    BUS_LOCK;
    if (m_library == libCANopenOverTcpIp)
        return static_cast<DWORD>(top_write_room(nodeId, index, subindex));
    // The largest size a 32-bit count can hold. It is also the answer while no back end is
    // selected.
    return 0xFFFFFFFFu;
}

// ---------------------------------------------------------------------------
// NMT commands
// ---------------------------------------------------------------------------

bool CCANopenAccess::startRemoteNode(BYTE nodeId)
{
    BUS_LOCK;
    // NMT results go through store(), so a failed command shows up in the last error while the
    // last abort keeps its earlier value.
    if (m_library == libSocketCAN)
        return store(nmt_start_remote_node(nodeId));
    if (m_library == libCANopenOverTcpIp)
        return store(top_start_remote_node(nodeId));
    return dispatchFailed();
}

bool CCANopenAccess::stopRemoteNode(BYTE nodeId)
{
    BUS_LOCK;
    if (m_library == libSocketCAN)
        return store(nmt_stop_remote_node(nodeId));
    if (m_library == libCANopenOverTcpIp)
        return store(top_stop_remote_node(nodeId));
    return dispatchFailed();
}

bool CCANopenAccess::enterPreOperationalState(BYTE nodeId)
{
    BUS_LOCK;
    if (m_library == libSocketCAN)
        return store(nmt_enter_preoperational(nodeId));
    if (m_library == libCANopenOverTcpIp)
        return store(top_enter_preoperational(nodeId));
    return dispatchFailed();
}

bool CCANopenAccess::resetNode(BYTE nodeId)
{
    BUS_LOCK;
    if (m_library == libSocketCAN)
        return store(nmt_reset_node(nodeId));
    if (m_library == libCANopenOverTcpIp)
        return store(top_reset_node(nodeId));
    return dispatchFailed();
}

bool CCANopenAccess::resetCommunication(BYTE nodeId)
{
    BUS_LOCK;
    if (m_library == libSocketCAN)
        return store(nmt_reset_communication(nodeId));
    if (m_library == libCANopenOverTcpIp)
        return store(top_reset_communication(nodeId));
    return dispatchFailed();
}

// ---------------------------------------------------------------------------
// CAN frames and the receive queue
// ---------------------------------------------------------------------------

bool CCANopenAccess::transmitMessage(WORD COBId, short length, BYTE* data)
{
    BUS_LOCK;
    if (m_library == libSocketCAN)
        return store(cop_transmit(COBId, length, data));
    if (m_library == libCANopenOverTcpIp)
        return store(top_transmit(COBId, length, data));
    return dispatchFailed();
}

bool CCANopenAccess::requestMessage(WORD COBId, short* length, BYTE* data)
{
    BUS_LOCK;
    if (m_library == libSocketCAN)
        return store(cop_request(COBId, length, data));
    if (m_library == libCANopenOverTcpIp)
        return store(top_request(COBId, length, data));
    return dispatchFailed();
}

bool CCANopenAccess::readQueue(WORD* COBId, short* length, BYTE* data)
{
    BUS_LOCK;
    if (m_library == libUndefined)
        return dispatchFailed();
    // Refused before the back end is asked, so that no frame is taken from
    // the queue without a place for its identifier.
    if (!COBId) {
        m_lastError = RC_NULL_POINTER;
        m_errorReason.clear();
        return false;
    }
    long id = 0;
    const long result
        = m_library == libSocketCAN ? cop_queue_read(&id, length, data) : top_queue_read(&id, length, data);
    // *COBId is written only on success and keeps its old value otherwise. The mask leaves the 11
    // identifier bits: 0x181 stays 0x181, and bits above 0x7FF are dropped.
    if (result == RC_OK)
        *COBId = static_cast<WORD>(id & 0x7FF);
    return store(result);
}

bool CCANopenAccess::readQueueFrame(DWORD* id, bool* extended, bool* rtr, short* length, BYTE* data)
{
    BUS_LOCK;
    if (m_library == libUndefined)
        return dispatchFailed();
    // Refused before the back end is asked, so that no frame is taken from
    // the queue without a place for what it carries.
    if (!id || !extended || !rtr) {
        m_lastError = RC_NULL_POINTER;
        m_errorReason.clear();
        return false;
    }
    long cobId = 0;
    // The gateway call has no place for flags, so they stay 0 and its frames come out as neither
    // extended nor remote.
    BYTE flags = 0;
    const long result = m_library == libSocketCAN ? cop_queue_read_frame(&cobId, &flags, length, data)
                                                  : top_queue_read(&cobId, length, data);
    // The outputs are filled only on success. The extended flag is worked out first because it
    // selects the mask: 29 bits (0x1FFFFFFF) or 11 bits (0x7FF). Masking 0x18FF0102 with the short
    // form would turn it into 0x102, another identifier.
    if (result == RC_OK) {
        *extended = (flags & CAN_QUE_EXTENDED) != 0;
        *rtr = (flags & CAN_QUE_REMOTE) != 0;
        *id = static_cast<DWORD>(*extended ? cobId & 0x1FFFFFFF : cobId & 0x7FF);
    }
    return store(result);
}

bool CCANopenAccess::waitForFrame(int timeoutMs)
{
    BUS_LOCK;
    if (m_library != libSocketCAN) {
        m_lastError = m_library == libUndefined ? RC_NOT_INITIALIZED : RC_NOT_SUPPORTED;
        return false;
    }
    // The time is limited to 0 to 65535 before the cast to 16 bits. Without that, 65536 would wrap
    // to 0 and return at once, and -1 would become the longest wait.
    const long waited = cop_queue_wait(static_cast<WORD>(timeoutMs < 0 ? 0 : (timeoutMs > 65535 ? 65535 : timeoutMs)));
    // No frame by the deadline is no failure; a socket that cannot be waited
    // on (the bus is being rejoined) is.
    m_lastError = waited == RC_TIMEOUT ? RC_OK : static_cast<int>(waited);
    return waited == RC_OK;
}

bool CCANopenAccess::clearQueue()
{
    BUS_LOCK;
    if (m_library == libSocketCAN)
        return store(cop_queue_clear());
    if (m_library == libCANopenOverTcpIp)
        return store(top_queue_clear());
    return dispatchFailed();
}

// ---------------------------------------------------------------------------
// Identification texts
// ---------------------------------------------------------------------------

namespace {

// Copies one identification text of the selected back end into a caller
// buffer: from the master library's static text, or from the gateway's
// answer.  The buffer always ends with a terminating zero inside it.
int fetchIdentification(int library, char* buffer, short size, const char* (*copText)(), int (*topText)(char*, short))
{
    // The buffer is checked here, before either back end is asked, because both the copy and the
    // final zero write into it.
    if (!buffer)
        return RC_NULL_POINTER;
    if (size <= 0)
        return RC_ILLEGAL_PARAMETER;
    if (library == CCANopenAccess::libSocketCAN) {
        copyText(buffer, size, copText());
        return RC_OK;
    }
    // What the gateway client leaves in the buffer after a failure is not relied on: the text is
    // emptied then. The zero in the last place ends the text even if the answer filled the buffer.
    const int result = topText(buffer, size);
    if (result != RC_OK)
        buffer[0] = '\0';
    buffer[size - 1] = '\0';
    return result;
}

// Gives the library's text the exact function type that fetchIdentification() takes as copText;
// copHardware() does the same for the hardware text.
const char* copSoftware()
{
    return cop_software();
}

const char* copHardware()
{
    return cop_hardware();
}

}  // namespace

bool CCANopenAccess::getFirmwareVersion(char* version, short size)
{
    BUS_LOCK;
    // fetchIdentification() treats whatever is not SocketCAN as the gateway, so the undefined
    // state has to be caught before it is called.
    if (m_library == libUndefined)
        return dispatchFailed();
    return store(fetchIdentification(m_library, version, size, copSoftware, top_software));
}

bool CCANopenAccess::getHardwareVersion(char* version, short size)
{
    BUS_LOCK;
    if (m_library == libUndefined)
        return dispatchFailed();
    return store(fetchIdentification(m_library, version, size, copHardware, top_hardware));
}

bool CCANopenAccess::getCopyright(char* copyright, short size)
{
    // Bad arguments are answered with false alone; no error code is stored, and no lock is needed
    // because no back end is involved.
    if (!copyright || size <= 0)
        return false;
    copyText(copyright, size, kCopyright);
    return true;
}

const char* CCANopenAccess::getAPIVersion()
{
    BUS_LOCK;
    if (m_library == libSocketCAN)
        return cop_version();
    if (m_library == libCANopenOverTcpIp)
        return top_version();
    // Called for the error code it stores; its false has no use here, as this function reports
    // failure with a null pointer.
    dispatchFailed();
    return nullptr;
}

// ---------------------------------------------------------------------------
// Codes and texts
// ---------------------------------------------------------------------------

bool CCANopenAccess::isSDOAborted() const
{
    // Goes by the last error and not by the last abort, since an abort code can remain from an
    // earlier transfer after a later call failed for another reason.
    return m_lastError == RC_TRANSFER_ABORTED;
}

int CCANopenAccess::getLastError() const
{
    return m_lastError;
}

long CCANopenAccess::getLastAbort() const
{
    return m_lastAbort;
}

const char* CCANopenAccess::resultText(int code)
{
    // A linear search in which the first match wins. The end marker stops the loop for unlisted
    // codes, so it has to stay the last row, and a new code must be added above it.
    const access_texts::ErrorRow* row = access_texts::error;
    while (row->code != code && row->code != RC_UNKNOWN_SENTINEL)
        ++row;
    // Any other error number of the gateway (n from 1 up to the abort codes).
    if (row->code == RC_UNKNOWN_SENTINEL && code != RC_UNKNOWN_SENTINEL && code < RC_GATEWAY_ERROR_BASE
        && code > RC_GATEWAY_ERROR_BASE - 0x05000000L)
        return access_texts::kOtherGatewayError;
    return row->text;
}

const char* CCANopenAccess::abortText(long code)
{
    // The abort codes and their texts are the protocol core's table; a
    // value beyond 32 bits is no abort code.
    if (code < 0 || static_cast<unsigned long>(code) > 0xFFFFFFFFUL)
        return co_abort_text(static_cast<uint32_t>(ABORT_UNKNOWN_SENTINEL));
    return co_abort_text(static_cast<uint32_t>(code));
}

const char* CCANopenAccess::getErrorText(int lastError) const
{
    // Because 0 selects the stored error, the text for code 0 itself has to be asked for through
    // resultText().
    return resultText(lastError ? lastError : m_lastError);
}

const char* CCANopenAccess::getAbortText(long lastAbort) const
{
    return abortText(lastAbort ? lastAbort : m_lastAbort);
}

std::string CCANopenAccess::getErrorMessage() const
{
    // An abort is handled first, so its code and text win over the reason and the table text
    // below.
    if (isSDOAborted()) {
        char code[16];
        // "0x", eight digits, a space and the final zero take 12 of the 16 bytes. The mask keeps
        // the number to eight digits where long has 64 bits. A last abort of 0x06020000 gives
        // "0x06020000 " followed by its text.
        std::snprintf(code, sizeof code, "0x%08lX ", static_cast<unsigned long>(m_lastAbort) & 0xFFFFFFFFUL);
        // The stored abort can be 0 here when a back end returned RC_TRANSFER_ABORTED itself
        // without an abort code. The unknown-code marker then supplies the text.
        return code + std::string(abortText(m_lastAbort ? m_lastAbort : static_cast<long>(ABORT_UNKNOWN_SENTINEL)));
    }
    if (!m_errorReason.empty())
        return m_errorReason;
    return resultText(m_lastError);
}

long CCANopenAccess::setAnswerTimeout(long milliseconds)
{
    BUS_LOCK;
    // Goes to the gateway client whichever back end is selected, so it can be called before
    // initialize(). The stored codes are not changed.
    return top_set_answer_timeout(milliseconds);
}

long CCANopenAccess::getAnswerTimeout() const
{
    BUS_LOCK;
    return top_answer_timeout();
}

bool CCANopenAccess::probe()
{
    BUS_LOCK;
    // Nothing is sent on the bus; the success is still stored, so it replaces an earlier last
    // error.
    if (m_library == libSocketCAN)
        return store(RC_OK);
    if (m_library == libCANopenOverTcpIp)
        return store(top_probe());
    return dispatchFailed();
}

const char* CCANopenAccess::version()
{
    return VCS_ID;
}
