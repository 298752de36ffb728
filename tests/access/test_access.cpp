// Device access facade: code texts, state rules, the abort rule, buffer
// copies, and the dispatch to both back ends (a scripted gateway on loopback
// TCP and a scripted node on the test's own CAN bus).
#include "access/CANopenAccess.h"
#include "tests/access/access_peers.h"
#include "cop/nodelink.h"
#include "tcp/tcp_open.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

using access_test::answer;
using access_test::ScriptedGateway;
using access_test::ScriptedNode;
using tessaro_test::Peer;
using tessaro_test::TestBus;

namespace {

// Expected for the end marker RC_UNKNOWN_SENTINEL and for codes that have no text of their own,
// such as 1 or -4. A new result code without a text in the facade would therefore show up with
// this string.
const char kFutile[] = "Resistance is futile, prepare to assimilate!";
// Expected for codes outside the abort table and also for 0, because getAbortText(0) looks up the
// stored abort code and that is 0 after a success or before the first transfer.
const char kUnknownAbort[] = "Unknown SDO abort code.";

// ---------------------------------------------------------------------------
// Texts
// ---------------------------------------------------------------------------

struct ErrorText {
    // Not 0 in this table: getErrorText(0) asks for the text of the stored last error, so a row
    // with 0 would not test a lookup of its own.
    int code;
    const char* text;
};

// The gateway rows fix the base at -600: error 100 becomes -600 - 100 = -700. Error 999 is a
// gateway error without its own text and gets the general one, while -600 itself (error 0) and the
// base minus 0x05000000 lie outside the gateway range and fall through to the end marker's text.
const ErrorText kErrorTexts[] = {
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
    {RC_NOT_SUPPORTED, "Function not supported!"},
    {RC_FATAL, "Fatal error!"},
    {RC_TRANSFER_ABORTED, "Transfer aborted."},
    {RC_UNKNOWN_SENTINEL, kFutile},
    // Codes the back ends give themselves have texts too.
    {RC_SOCKET_ERROR, "The CAN interface cannot be opened."},
    {RC_CONNECT_ERROR, "No connection to the gateway."},
    {RC_SEND_ERROR, "The command could not be sent to the gateway."},
    {-700, "Gateway error 100: Request not supported."},
    {RC_GATEWAY_ERROR_BASE - 102, "Gateway error 102: Request not processed due to internal state."},
    {RC_GATEWAY_ERROR_BASE - 103, "Gateway error 103: Time-out."},
    {RC_GATEWAY_ERROR_BASE - 107, "Gateway error 107: Unsupported node."},
    {RC_GATEWAY_ERROR_BASE - 600, "Gateway error 600: Running out of memory."},
    {RC_GATEWAY_ERROR_BASE - 999, "Error reported by the gateway."},
    // Codes that mean nothing keep the end marker's text.
    {1, kFutile},
    {-4, kFutile},
    {-600, kFutile},
    {RC_GATEWAY_ERROR_BASE - 0x05000000, kFutile},
};

TEST(AccessTexts, EachResultCodeFindsItsText)
{
    CCANopenAccess access;
    EXPECT_STREQ(access.getErrorText(0), "No error occurred.");  // the stored code, 0
    // Each row is looked up twice, through the object and through the static function, so the two
    // ways cannot drift apart. The object stays in its initial state meanwhile, since the code is
    // passed in and not stored.
    for (const ErrorText& row : kErrorTexts) {
        EXPECT_STREQ(access.getErrorText(row.code), row.text) << row.code;
        EXPECT_STREQ(CCANopenAccess::resultText(row.code), row.text) << row.code;
    }
}

struct AbortText {
    // A long and not an int, because abort codes use the full 32 bits. Where long has 64 bits,
    // 0xFFFFFFFF and -1 are different values, which is why the table has a row for both.
    long code;
    const char* text;
};

// The last rows probe the edges of the lookup. 0x06020001 is one above the known 0x06020000 and
// must still count as unknown, so the code has to match exactly and not by its class or its upper
// bytes.
const AbortText kAbortTexts[] = {
    {0x05030000L, "Toggle bit not alternated."},
    {0x05040000L, "SDO protocol timed out."},
    {0x05040001L, "Client/server command specifier not valid or unknown."},
    {0x05040002L, "Invalid block size (block mode only)."},
    {0x05040003L, "Invalid sequence number (block mode only)."},
    {0x05040004L, "CRC error (block mode only)."},
    {0x05040005L, "Out of memory."},
    {0x06010000L, "Unsupported access to an object."},
    {0x06010001L, "Attempt to read a write only object."},
    {0x06010002L, "Attempt to write a read only object."},
    {0x06020000L, "Object does not exist in the object dictionary."},
    {0x06040041L, "Object cannot be mapped to the PDO."},
    {0x06040042L, "The number and length of the objects to be mapped would exceed PDO length."},
    {0x06040043L, "General parameter incompatibility reason."},
    {0x06040047L, "General internal incompatibility in the device."},
    {0x06060000L, "Access failed due to a hardware error."},
    {0x06070010L, "Data type does not match, length of service parameter does not match."},
    {0x06070012L, "Data type does not match, length of service parameter too high."},
    {0x06070013L, "Data type does not match, length of service parameter too low."},
    {0x06090011L, "Sub-index does not exist."},
    {0x06090030L, "Value range of parameter exceeded (only for write access)."},
    {0x06090031L, "Value of parameter written too high."},
    {0x06090032L, "Value of parameter written too low."},
    {0x06090036L, "Maximum value is less than minimum value."},
    {0x08000000L, "General error."},
    {0x08000020L, "Data cannot be transferred or stored to the application."},
    {0x08000021L, "Data cannot be transferred or stored to the application because of local control."},
    {0x08000022L, "Data cannot be transferred or stored to the application because of the present "
                  "device state."},
    {0x08000023L, "Object dictionary dynamic generation fails or no object dictionary is present "
                  "(e.g. object dictionary is generated from file and generation fails because of a "
                  "file error)."},
    {0x060A0023L, "Resource not available: SDO connection."},
    {0x08000024L, "No data available."},
    {0xFFFFFFFFL, kUnknownAbort},
    {0x12345678L, kUnknownAbort},
    {0x06020001L, kUnknownAbort},
    {-1L, kUnknownAbort},
};

TEST(AccessTexts, EachAbortCodeFindsItsText)
{
    CCANopenAccess access;
    // A new facade has no abort stored, and 0 has no entry in the table, so this differs from
    // getErrorText(0), where 0 reads as a success.
    EXPECT_STREQ(access.getAbortText(0), kUnknownAbort);  // the stored abort code, 0
    for (const AbortText& row : kAbortTexts) {
        EXPECT_STREQ(access.getAbortText(row.code), row.text) << std::hex << row.code;
        EXPECT_STREQ(CCANopenAccess::abortText(row.code), row.text) << std::hex << row.code;
    }
}

// ---------------------------------------------------------------------------
// Before initialize
// ---------------------------------------------------------------------------

TEST(AccessState, EveryOperationFailsBeforeInitialize)
{
    // The buffers and variables below are real ones, and the node and index arguments are
    // plausible, so a refusal can come from the missing initialize and not from a null pointer or
    // a bad length.
    BYTE data[16] = {};
    short length = 8;
    WORD w = 0;
    SDO_t_UNSIGNED8 u8 = 0;
    SDO_t_UNSIGNED16 u16 = 0;
    SDO_t_UNSIGNED32 u32 = 0;
    SDO_t_INTEGER8 i8 = 0;
    SDO_t_INTEGER16 i16 = 0;
    SDO_t_INTEGER32 i32 = 0;
    char text[16];
    // Each entry takes the facade as an argument instead of capturing one, so that the loop can
    // hand it a new object. A new bool operation of the facade that needs a back end belongs in
    // this list.
    const std::function<bool(CCANopenAccess&)> operations[] = {
        [](CCANopenAccess& a) { return a.terminate(); },
        [](CCANopenAccess& a) { return a.reset(2); },
        [&](CCANopenAccess& a) { return a.setSDOTimeout(100, &w); },
        [&](CCANopenAccess& a) { return a.write(5, 0x2000, 0, 4, data); },
        [](CCANopenAccess& a) { return a.writeUnsigned8(5, 0x2000, 0, 1); },
        [](CCANopenAccess& a) { return a.writeUnsigned16(5, 0x2000, 0, 1); },
        [](CCANopenAccess& a) { return a.writeUnsigned32(5, 0x2000, 0, 1); },
        [](CCANopenAccess& a) { return a.writeInteger8(5, 0x2000, 0, -1); },
        [](CCANopenAccess& a) { return a.writeInteger16(5, 0x2000, 0, -1); },
        [](CCANopenAccess& a) { return a.writeInteger32(5, 0x2000, 0, -1); },
        [&](CCANopenAccess& a) { return a.read(5, 0x2000, 0, &length, data, sizeof data); },
        [&](CCANopenAccess& a) { return a.readUnsigned8(5, 0x2000, 0, &u8); },
        [&](CCANopenAccess& a) { return a.readUnsigned16(5, 0x2000, 0, &u16); },
        [&](CCANopenAccess& a) { return a.readUnsigned32(5, 0x2000, 0, &u32); },
        [&](CCANopenAccess& a) { return a.readInteger8(5, 0x2000, 0, &i8); },
        [&](CCANopenAccess& a) { return a.readInteger16(5, 0x2000, 0, &i16); },
        [&](CCANopenAccess& a) { return a.readInteger32(5, 0x2000, 0, &i32); },
        [](CCANopenAccess& a) { return a.startRemoteNode(5); },
        [](CCANopenAccess& a) { return a.stopRemoteNode(5); },
        [](CCANopenAccess& a) { return a.enterPreOperationalState(5); },
        [](CCANopenAccess& a) { return a.resetNode(5); },
        [](CCANopenAccess& a) { return a.resetCommunication(5); },
        [&](CCANopenAccess& a) { return a.transmitMessage(0x181, 2, data); },
        [&](CCANopenAccess& a) { return a.requestMessage(0x181, &length, data); },
        [&](CCANopenAccess& a) { return a.readQueue(&w, &length, data); },
        [](CCANopenAccess& a) { return a.clearQueue(); },
        [](CCANopenAccess& a) { return a.waitForFrame(1); },
        [&](CCANopenAccess& a) { return a.getFirmwareVersion(text, sizeof text); },
        [&](CCANopenAccess& a) { return a.getHardwareVersion(text, sizeof text); },
    };
    // Position in the table, counted from 0, which is the way to find the failing lambda from the
    // message.
    int n = 0;
    for (const auto& operation : operations) {
        // A new object per operation: its last error starts at 0, so RC_NOT_INITIALIZED must have
        // been set by this very call and cannot be left over from the one before.
        CCANopenAccess access;
        EXPECT_FALSE(operation(access)) << "operation " << n;
        EXPECT_EQ(access.getLastError(), RC_NOT_INITIALIZED) << "operation " << n;
        // The argument 0 selects the stored error, so this also shows that the text follows what
        // getLastError returns.
        EXPECT_STREQ(access.getErrorText(0), "Not initialized.") << "operation " << n;
        EXPECT_FALSE(access.isSDOAborted());
        EXPECT_EQ(access.getLastAbort(), 0);
        ++n;
    }

    // getAPIVersion returns a pointer and not a bool, so it does not fit the table. Its failure
    // value is null, and it must set the last error like the others.
    CCANopenAccess access;
    EXPECT_EQ(access.getAPIVersion(), nullptr);
    EXPECT_EQ(access.getLastError(), RC_NOT_INITIALIZED);
}

// The copyright notice is the facade's own and always fits its buffer.
TEST(AccessState, CopyrightWorksInEveryStateAndStaysInsideTheBuffer)
{
    CCANopenAccess access;
    char text[64];
    ASSERT_TRUE(access.getCopyright(text, sizeof text));
    // rfind with start position 0 can match at index 0 alone, so this is a test for the prefix.
    EXPECT_EQ(std::string(text).rfind("(c) ", 0), 0u) << text;
    EXPECT_EQ(access.getLastError(), RC_OK);

    char small[8];
    // The fill byte makes writes visible: a position that still holds 'x' was not touched.
    std::memset(small, 'x', sizeof small);
    // The size includes the terminating zero: with 5, four characters go to indexes 0 to 3 and the
    // zero to index 4, so index 5 is the first one that must keep its 'x'.
    ASSERT_TRUE(access.getCopyright(small, 5));
    EXPECT_EQ(std::string(small), std::string(text, 4));
    EXPECT_EQ(small[5], 'x');  // nothing beyond the given size

    // Size 1 has room for the terminating zero alone and still counts as a success with an empty
    // string.
    ASSERT_TRUE(access.getCopyright(small, 1));
    EXPECT_EQ(small[0], '\0');
    // The previous call left a zero here. Putting the 'x' back lets the next call, with size 0,
    // show that it writes nothing, not even a terminator.
    small[0] = 'x';
    EXPECT_FALSE(access.getCopyright(small, 0));
    EXPECT_EQ(small[0], 'x');
    EXPECT_FALSE(access.getCopyright(nullptr, 10));
}

// ---------------------------------------------------------------------------
// Initialisation failures
// ---------------------------------------------------------------------------

unsigned short closedLoopbackPort()
{
    // Binds to port 0, so the system picks a free port, reads the number back and closes the
    // socket without ever listening. A connection attempt to that port is then refused at once
    // instead of running into the connect time-out.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // In and out value for getsockname: it must hold the size of the address before the call.
    socklen_t len = sizeof a;
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    // getsockname has already copied the port into the address, so it is still readable after the
    // close. It is in network byte order and is converted because _top_param takes host byte
    // order.
    return ntohs(a.sin_port);
}

TEST(AccessState, FailedInitializeLeavesTheFacadeUndefined)
{
    // The process id makes a name that no interface is likely to have, and it stays short enough
    // to be a valid interface name, so the failure is a missing interface and not a malformed
    // name.
    std::string missing = "n" + std::to_string(static_cast<long>(getpid()));
    // The parameter points into the string's own buffer, so the string has to stay alive and
    // unchanged as long as the parameter is in use.
    _can_param noBus = {&missing[0], 29, 3, 1};
    _top_param closed = {0x7F000001UL, closedLoopbackPort(), {1, 1, 255}};
    struct {
        short library;
        // The rows pass -1 except for one, which passes 0 to the SocketCAN back end with an
        // otherwise usable parameter and expects RC_ILLEGAL_PARAMETER.
        long board;
        // Untyped, because its real type depends on the library: _can_param for SocketCAN,
        // _top_param for the gateway. The row must pair them correctly, as the compiler cannot
        // check it.
        void* param;
        int error;
    } cases[] = {
        {CCANopenAccess::libCANopenOverTcpIp, -1, nullptr, RC_NULL_POINTER},
        {5, -1, &noBus, RC_NOT_SUPPORTED},
        {CCANopenAccess::libUndefined, -1, &noBus, RC_NOT_SUPPORTED},
        {CCANopenAccess::libSocketCAN, 0, &noBus, RC_ILLEGAL_PARAMETER},
        {CCANopenAccess::libSocketCAN, -1, nullptr, RC_NULL_POINTER},
        {CCANopenAccess::libSocketCAN, -1, &noBus, RC_SOCKET_ERROR},
        {CCANopenAccess::libCANopenOverTcpIp, -1, &closed, RC_CONNECT_ERROR},
    };
    for (const auto& c : cases) {
        CCANopenAccess access;
        EXPECT_FALSE(access.initialize(c.library, c.board, c.param, 2)) << c.library;
        EXPECT_EQ(access.getLastError(), c.error) << c.library;
        // A failed initialize must not leave a half-selected back end: terminate finds nothing to
        // close, and the last error changes from the cause of the failure to RC_NOT_INITIALIZED.
        EXPECT_FALSE(access.terminate());
        EXPECT_EQ(access.getLastError(), RC_NOT_INITIALIZED);
    }
}

// An interface that cannot be opened says why, in words naming it.
TEST(AccessReasons, InterfaceFailuresSayWhy)
{
    // The remainder keeps at most five digits, so the name has at most 6 + 5 = 11 characters. It
    // stays within the limit of 15 and so reaches the "no interface named" reason instead of the
    // one about the length.
    std::string missing = "nosuch" + std::to_string(static_cast<long>(getpid()) % 100000);
    // 22 characters, over the limit of 15, so the name itself is rejected with a reason of its own
    // although the result code is the same as for a missing interface.
    std::string tooLong = "a-name-of-twenty-chars";
    _can_param noBus = {&missing[0], 29, 3, 1};
    _can_param longName = {&tooLong[0], 29, 3, 1};
    // Kept in a variable because the same number is needed twice, in the parameter and in the
    // expected reason text.
    const unsigned short port = closedLoopbackPort();
    _top_param closed = {0x7F000001UL, port, {1, 1, 255}};
    struct {
        short library;
        void* param;
        int error;
        std::string reason;
    } cases[] = {
        {CCANopenAccess::libSocketCAN, &noBus, RC_SOCKET_ERROR, "no CAN interface or virtual bus named " + missing},
        {CCANopenAccess::libSocketCAN, &longName, RC_SOCKET_ERROR,
         "'" + tooLong + "' is no CAN interface name (at most 15 characters)"},
        {CCANopenAccess::libCANopenOverTcpIp, &closed, RC_CONNECT_ERROR,
         "connection to 127.0.0.1:" + std::to_string(port) + " refused"},
    };
    for (const auto& c : cases) {
        CCANopenAccess access;
        EXPECT_FALSE(access.initialize(c.library, -1, c.param, 2));
        EXPECT_EQ(access.getLastError(), c.error);
        // When the back end has a reason in words, getErrorMessage passes on exactly that reason.
        // The case without a reason is covered by the abort in SilentGatewayIsATimeOutThatSaysSo.
        EXPECT_EQ(access.getErrorReason(), c.reason);
        EXPECT_EQ(access.getErrorMessage(), c.reason);
        // The code's own text stays what the table says.
        EXPECT_STREQ(access.getErrorText(0), CCANopenAccess::resultText(c.error));
    }
}

// ---------------------------------------------------------------------------
// Gateway back end
// ---------------------------------------------------------------------------

std::string gatewayScript(const std::string& line, long seq)
{
    // Looks for a substring, so the sequence number and the node in front do not matter. The order
    // of the tests below decides which answer wins when more than one pattern fits.
    auto has = [&](const char* s) { return line.find(s) != std::string::npos; };
    // 305419896 is 0x12345678 in decimal.
    if (has("read 0x1000 0x0 u32"))
        return answer(seq, "305419896");
    // The space after the index ends the pattern there, so each subindex and type of 0x2000 is
    // aborted. The 0x code after "ERROR:" makes it an SDO abort, whereas a plain decimal number,
    // as for 0x2001, is the gateway's own error.
    if (has("read 0x2000 "))
        return answer(seq, "ERROR:0x06020000 #Object does not exist in the object dictionary.");
    if (has("read 0x2001 "))
        return answer(seq, "ERROR: 100");
    // 255 is 0xFF, the bit pattern of -1 in eight bits, and is meant for the signed read.
    if (has("read 0x2002 0x0 u8"))
        return answer(seq, "255");
    if (has("info software"))
        return answer(seq, "\"Gateway software 1.2.3\"");
    if (has("info hardware"))
        return answer(seq, "ERROR: 100");
    // The answer for writes, NMT commands and settings, which the test checks through the recorded
    // lines and not through the answer.
    return answer(seq, "OK");
}

_top_param loopback(unsigned short port)
{
    return {0x7F000001UL, port, {1, 1, 255}};
}

TEST(AccessGateway, StateRulesAbortRuleAndDispatch)
{
    ScriptedGateway gateway(gatewayScript);
    _top_param param = loopback(gateway.port());
    // A real bus for the second initialize, so that its refusal is due to the state alone and
    // cannot be explained by a missing interface.
    TestBus bus;
    _can_param can = bus.param();

    CCANopenAccess access;
    ASSERT_TRUE(access.initialize(CCANopenAccess::libCANopenOverTcpIp, -1, &param, 2)) << access.getLastError();
    EXPECT_EQ(access.getLastError(), RC_OK);

    // A second initialize is refused and keeps the first back end.
    EXPECT_FALSE(access.initialize(CCANopenAccess::libSocketCAN, -1, &can, 2));
    EXPECT_EQ(access.getLastError(), RC_ALREADY_INITIALIZED);
    SDO_t_UNSIGNED32 u32 = 0;
    // The value can come from the scripted gateway alone, so a correct read proves that the
    // refused initialize neither switched the back end nor closed the connection.
    ASSERT_TRUE(access.readUnsigned32(5, 0x1000, 0, &u32));
    EXPECT_EQ(u32, 0x12345678u);
    EXPECT_STREQ(access.getErrorText(0), "No error occurred.");

    // Abort: the code is kept, the last error says "aborted".
    SDO_t_UNSIGNED16 u16 = 0;
    // The back end returns the abort code as a positive number. The facade splits it: the last
    // error becomes RC_TRANSFER_ABORTED and the code itself goes to getLastAbort.
    EXPECT_FALSE(access.readUnsigned16(5, 0x2000, 0, &u16));
    EXPECT_TRUE(access.isSDOAborted());
    EXPECT_EQ(access.getLastError(), RC_TRANSFER_ABORTED);
    EXPECT_EQ(access.getLastAbort(), 0x06020000L);
    EXPECT_STREQ(access.getAbortText(0), "Object does not exist in the object dictionary.");
    EXPECT_STREQ(access.getErrorText(0), "Transfer aborted.");

    // Another failure keeps the earlier abort code.
    SDO_t_UNSIGNED8 u8 = 0;
    EXPECT_FALSE(access.readUnsigned8(5, 0x2001, 0, &u8));
    EXPECT_FALSE(access.isSDOAborted());
    // Gateway error 100 on the base of -600.
    EXPECT_EQ(access.getLastError(), -700);
    EXPECT_STREQ(access.getErrorText(0), "Gateway error 100: Request not supported.");
    EXPECT_EQ(access.getLastAbort(), 0x06020000L);

    // Success clears the abort code; the signed read takes the bit pattern.
    SDO_t_INTEGER8 i8 = 0;
    ASSERT_TRUE(access.readInteger8(5, 0x2002, 0, &i8));
    // The gateway sent 255, which is 0xFF and reads as -1 in a signed byte.
    EXPECT_EQ(i8, -1);
    EXPECT_EQ(access.getLastAbort(), 0);
    EXPECT_STREQ(access.getAbortText(0), kUnknownAbort);

    // Signed writes send the unsigned bit pattern of their width; a write of
    // zero bytes reaches the gateway as an empty domain.
    EXPECT_TRUE(access.writeInteger8(5, 0x2003, 1, -1));
    EXPECT_TRUE(access.writeInteger16(5, 0x2003, 2, -2));
    EXPECT_TRUE(access.writeInteger32(5, 0x2003, 3, -3));
    // An array needs at least one element, and the write needs a valid pointer although its length
    // is 0.
    BYTE none[1] = {0};
    EXPECT_TRUE(access.write(5, 0x2004, 0, 0, none));

    // A start value other than 0, so that the next check can tell that the call really wrote its
    // 0.
    WORD old = 1234;
    EXPECT_TRUE(access.setSDOTimeout(1000, &old));
    EXPECT_EQ(old, 0);
    EXPECT_TRUE(access.resetNode(5));

    // The facade reports the version of the back end in use, here the gateway client's; the
    // SocketCAN test expects cop_version() from the same call.
    EXPECT_STREQ(access.getAPIVersion(), top_version());

    // Identification texts stay inside the buffer, also when they fail.
    char text[10];
    std::memset(text, 'x', sizeof text);
    ASSERT_TRUE(access.getFirmwareVersion(text, sizeof text));
    EXPECT_STREQ(text, "Gateway s");
    std::memset(text, 'x', sizeof text);
    EXPECT_FALSE(access.getHardwareVersion(text, sizeof text));
    EXPECT_EQ(access.getLastError(), -700);
    // A failed query still ends the buffer at index 0, so a caller that prints it without checking
    // the result gets an empty text and not the old contents.
    EXPECT_EQ(text[0], '\0');
    EXPECT_FALSE(access.getFirmwareVersion(nullptr, 10));
    EXPECT_EQ(access.getLastError(), RC_NULL_POINTER);
    EXPECT_FALSE(access.getFirmwareVersion(text, 0));

    ASSERT_TRUE(access.terminate());
    EXPECT_FALSE(access.terminate());
    EXPECT_EQ(access.getLastError(), RC_NOT_INITIALIZED);
    // A terminated facade behaves like one that was never initialized, reads included.
    EXPECT_FALSE(access.readUnsigned32(5, 0x1000, 0, &u32));
    EXPECT_EQ(access.getLastError(), RC_NOT_INITIALIZED);

    // The gateway records a line before it answers it, so every command that got its answer above
    // is already in this copy.
    const std::vector<std::string> lines = gateway.lines();
    // Cuts off the "[seq] " prefix and compares the rest as a whole, so the test does not depend
    // on how the client numbers its commands: "[9] 5 reset node" matches "5 reset node".
    auto sent = [&](const std::string& tail) {
        for (const std::string& l : lines) {
            const size_t p = l.find("] ");
            if (p != std::string::npos && l.substr(p + 2) == tail)
                return true;
        }
        return false;
    };
    // The sign is gone on the wire: -1 in 8 bits is 0xFF, -2 in 16 bits is 0xFFFE and -3 in 32
    // bits is 0xFFFFFFFD.
    EXPECT_TRUE(sent("5 write 0x2003 0x1 u8 0xFF"));
    EXPECT_TRUE(sent("5 write 0x2003 0x2 u16 0xFFFE"));
    EXPECT_TRUE(sent("5 write 0x2003 0x3 u32 0xFFFFFFFD"));
    // The space after "d" is part of the expected line: the Base64 text of zero bytes is empty and
    // follows it.
    EXPECT_TRUE(sent("5 write 0x2004 0x0 d "));
    EXPECT_TRUE(sent("set sdo_timeout 1000"));
    EXPECT_TRUE(sent("5 reset node"));
}

// The operations other than SDO transfers: each sends its own command line,
// stores the back end's result as the last error, and leaves the abort code
// of an earlier transfer alone.
TEST(AccessGateway, FramesQueueResetAndNmtKeepTheAbortCode)
{
    // Counts the "receive" commands on the gateway's thread. It is declared before the gateway,
    // whose script refers to it, so it outlives that thread, which the gateway's destructor joins.
    std::atomic<int> receives{0};
    ScriptedGateway gateway([&](const std::string& line, long seq) {
        const std::string tail = line.substr(line.find("] ") + 2);
        if (tail == "5 read 0x2000 0x0 u8")
            return answer(seq, "ERROR:0x06020000");
        // reset succeeds once the line was sent, so this error must not reach the caller, unlike
        // the same kind of answer to the other commands.
        if (tail == "init 3")
            return answer(seq, "ERROR: 100");  // not evaluated
        if (tail == "send 0x005 0" || tail == "5 stop")
            return answer(seq, "ERROR: 103");
        // An answer frame is the length followed by its bytes; the "receive" answer has the CAN
        // identifier in front of that.
        if (tail == "send 0x281 rtr 2")
            return answer(seq, "2 0x33 0x44");
        // The first call delivers a frame, the second finds the queue empty. For "receive" a plain
        // "OK" means there is no frame, which the facade reports as RC_RX_EMPTY.
        if (tail == "receive")
            return answer(seq, receives++ == 0 ? "0x185 1 0x55" : "OK");
        return answer(seq, "OK");
    });
    _top_param param = loopback(gateway.port());
    CCANopenAccess access;
    ASSERT_TRUE(access.initialize(CCANopenAccess::libCANopenOverTcpIp, -1, &param, 2));
    SDO_t_UNSIGNED8 u8 = 0;
    // Sets up the abort code that the rows below must leave alone. These are ASSERTs because
    // without it the checks in the loop would mean nothing.
    ASSERT_FALSE(access.readUnsigned8(5, 0x2000, 0, &u8));
    ASSERT_EQ(access.getLastAbort(), 0x06020000L);

    BYTE frame[2] = {0x11, 0x22};
    BYTE data[8] = {};
    short length = 0;
    WORD id = 0;
    struct {
        const char* name;
        std::function<bool()> call;
        // The text after "[seq] ". Null also demands that the call causes no traffic.
        const char* line;  // expected command text, null: nothing is sent
        int error;
        // Looks at the output variables after the call; null where there are none to look at.
        std::function<void()> check;
    } cases[] = {
        {"reset", [&] { return access.reset(3); }, "init 3", RC_OK, nullptr},
        {"transmit", [&] { return access.transmitMessage(0x181, 2, frame); }, "send 0x181 2 0x11 0x22", RC_OK, nullptr},
        {"transmit error", [&] { return access.transmitMessage(0x5, 0, nullptr); }, "send 0x005 0", -703, nullptr},
        {"request",
         [&] {
             // In and out value: it asks for two bytes and receives the number that came. It is
             // set inside the call because the rows share the variable.
             length = 2;
             return access.requestMessage(0x281, &length, data);
         },
         "send 0x281 rtr 2", RC_OK,
         [&] {
             EXPECT_EQ(length, 2);
             EXPECT_EQ(data[0], 0x33);
             EXPECT_EQ(data[1], 0x44);
         }},
        {"queue frame", [&] { return access.readQueue(&id, &length, data); }, "receive", RC_OK,
         [&] {
             EXPECT_EQ(id, 0x185);
             EXPECT_EQ(length, 1);
             EXPECT_EQ(data[0], 0x55);
         }},
        {"queue empty", [&] { return access.readQueue(&id, &length, data); }, "receive", RC_RX_EMPTY, nullptr},
        {"clear queue", [&] { return access.clearQueue(); }, nullptr, RC_NOT_SUPPORTED, nullptr},
        {"start", [&] { return access.startRemoteNode(0); }, "0 start", RC_OK, nullptr},
        {"stop", [&] { return access.stopRemoteNode(5); }, "5 stop", -703, nullptr},
        {"preop", [&] { return access.enterPreOperationalState(5); }, "5 preoperational", RC_OK, nullptr},
        {"reset comm", [&] { return access.resetCommunication(5); }, "5 reset communication", RC_OK, nullptr},
    };
    for (const auto& c : cases) {
        // The count before the call, so that the row can be checked for exactly one new line, or
        // for none.
        const size_t before = gateway.lines().size();
        // The return value must be true exactly when the expected error is RC_OK, so one column
        // covers both.
        EXPECT_EQ(c.call(), c.error == RC_OK) << c.name;
        EXPECT_EQ(access.getLastError(), c.error) << c.name;
        EXPECT_FALSE(access.isSDOAborted()) << c.name;
        EXPECT_EQ(access.getLastAbort(), 0x06020000L) << c.name;
        const std::vector<std::string> lines = gateway.lines();
        if (c.line) {
            // Must stop the test on a mismatch, because the next check reads the last line and
            // would otherwise look at that of an earlier command.
            ASSERT_EQ(lines.size(), before + 1) << c.name;
            EXPECT_EQ(lines.back().substr(lines.back().find("] ") + 2), c.line) << c.name;
        } else {
            EXPECT_EQ(lines.size(), before) << c.name;
        }
        if (c.check) {
            // Adds the row's name to failures inside the check lambdas, which do not know it.
            SCOPED_TRACE(c.name);
            c.check();
        }
    }
    EXPECT_TRUE(access.terminate());
}

TEST(AccessGateway, DestructorClosesTheConnection)
{
    ScriptedGateway gateway(gatewayScript);
    _top_param param = loopback(gateway.port());
    {
        CCANopenAccess access;
        ASSERT_TRUE(access.initialize(CCANopenAccess::libCANopenOverTcpIp, -1, &param, 2));
        EXPECT_TRUE(access.startRemoteNode(0));
    }
    // Asks the client module directly, since its connection is module-level state and the facade
    // object is gone. RC_NOT_INITIALIZED means that the destructor has already closed it.
    EXPECT_EQ(top_exit(), RC_NOT_INITIALIZED);
}

// ---------------------------------------------------------------------------
// SocketCAN back end
// ---------------------------------------------------------------------------

// Node 5 answers uploads of 0x1000 with a 32-bit value, aborts everything
// at 0x2000 and confirms expedited downloads; other nodes stay silent.
std::vector<can_frame> nodeScript(const can_frame& in)
{
    // In CANopen, 0x600 plus the node number carries the client's SDO request and 0x580 plus the
    // node number the answer, hence 0x605 and 0x585 for node 5. The NMT and data frames of the
    // test are ignored here as well.
    if (in.can_id != 0x605 || in.can_dlc != 8)
        return {};
    const BYTE b1 = in.data[1], b2 = in.data[2], b3 = in.data[3];
    // The index travels low byte first: 0x00 0x20 is 0x2000. The answers echo these bytes and the
    // subindex, which tie them to the request.
    const WORD index = WORD(b1 | (b2 << 8));
    // Tested before the command byte, so reads and writes of this index are both aborted. The code
    // is also low byte first: 00 00 02 06 is 0x06020000.
    if (index == 0x2000)
        return {Peer::frame(0x585, {0x80, b1, b2, b3, 0x00, 0x00, 0x02, 0x06})};
    // 0x40 starts an upload, and 0x43 answers it with four data bytes in the same frame: 78 56 34
    // 12 is 0x12345678.
    if (in.data[0] == 0x40 && index == 0x1000)
        return {Peer::frame(0x585, {0x43, b1, b2, b3, 0x78, 0x56, 0x34, 0x12})};
    // The top three bits hold the command and the lower ones the data size. A one-byte write
    // starts with 0x2F, and 0x2F & 0xE0 is 0x20, so downloads of each expedited size are
    // confirmed.
    if ((in.data[0] & 0xE0) == 0x20)
        return {Peer::frame(0x585, {0x60, b1, b2, b3, 0, 0, 0, 0})};
    return {};
}

TEST(AccessSocketCAN, StateRulesAbortRuleAndDispatch)
{
    TestBus bus;
    _can_param param = bus.param();
    // Must exist before the first transfer, because it answers from its own thread while the
    // facade call waits.
    ScriptedNode node(bus, nodeScript);

    CCANopenAccess access;
    ASSERT_TRUE(access.initialize(CCANopenAccess::libSocketCAN, -1, &param, 2)) << access.getLastError();

    // The time-out is the library's default the first time; setting it
    // leaves the last error alone.
    WORD old = 0;
    EXPECT_TRUE(access.setSDOTimeout(1000, &old));
    EXPECT_EQ(old, 500);
    // Also shortens the wait for the silent node further down to 100 ms.
    EXPECT_TRUE(access.setSDOTimeout(100, &old));
    EXPECT_EQ(old, 1000);
    EXPECT_TRUE(access.setSDOTimeout(100));

    SDO_t_INTEGER32 i32 = 0;
    ASSERT_TRUE(access.readInteger32(5, 0x1000, 0, &i32)) << access.getLastError();
    EXPECT_EQ(i32, 0x12345678);

    EXPECT_FALSE(access.writeUnsigned16(5, 0x2000, 0, 7));
    EXPECT_TRUE(access.isSDOAborted());
    EXPECT_EQ(access.getLastAbort(), 0x06020000L);
    EXPECT_STREQ(access.getAbortText(0), "Object does not exist in the object dictionary.");

    // A time-out is no abort, and the earlier abort code stays.
    SDO_t_UNSIGNED8 u8 = 0;
    // The request to node 6 goes out as 0x606, which the script does not answer, so the call runs
    // into the time-out set above.
    EXPECT_FALSE(access.readUnsigned8(6, 0x1000, 0, &u8));
    EXPECT_EQ(access.getLastError(), RC_TIMEOUT);
    EXPECT_FALSE(access.isSDOAborted());
    EXPECT_EQ(access.getLastAbort(), 0x06020000L);
    EXPECT_STREQ(access.getErrorText(0), "Time-out error.");

    EXPECT_TRUE(access.writeInteger8(5, 0x2100, 0, -2));
    EXPECT_EQ(access.getLastAbort(), 0);

    EXPECT_TRUE(access.resetNode(5));
    // Node numbers end at 127, so 128 is the first one refused.
    EXPECT_FALSE(access.stopRemoteNode(128));
    EXPECT_EQ(access.getLastError(), RC_ILLEGAL_NODE_ID);
    BYTE frame[2] = {0x11, 0x22};
    EXPECT_TRUE(access.transmitMessage(0x181, 2, frame));

    EXPECT_STREQ(access.getAPIVersion(), cop_version());
    // Room for three characters and the terminating zero, which is why the expected texts are cut
    // to three characters.
    char text[4];
    std::memset(text, 'x', sizeof text);
    ASSERT_TRUE(access.getFirmwareVersion(text, sizeof text));
    EXPECT_EQ(std::string(text), std::string(cop_software()).substr(0, 3));
    ASSERT_TRUE(access.getHardwareVersion(text, sizeof text));
    EXPECT_EQ(std::string(text), std::string(cop_hardware()).substr(0, 3));
    EXPECT_FALSE(access.getHardwareVersion(nullptr, 4));
    EXPECT_EQ(access.getLastError(), RC_NULL_POINTER);

    ASSERT_TRUE(access.terminate());
    EXPECT_FALSE(access.resetNode(5));
    EXPECT_EQ(access.getLastError(), RC_NOT_INITIALIZED);

    // What the node saw: the signed write as its bit pattern, the NMT
    // command and the single frame.
    EXPECT_TRUE(node.waitFor([](const can_frame& f) {
        return f.can_id == 0x605 && f.data[0] == 0x2F && f.data[1] == 0x00 && f.data[2] == 0x21 && f.data[4] == 0xFE;
    }));
    // NMT commands use identifier 0 with two bytes, the command and the node: 0x81 resets the
    // node.
    EXPECT_TRUE(node.waitFor(
        [](const can_frame& f) { return f.can_id == 0 && f.can_dlc == 2 && f.data[0] == 0x81 && f.data[1] == 5; }));
    EXPECT_TRUE(node.waitFor([](const can_frame& f) {
        return f.can_id == 0x181 && f.can_dlc == 2 && f.data[0] == 0x11 && f.data[1] == 0x22;
    }));
}

TEST(AccessSocketCAN, DestructorClosesTheController)
{
    TestBus bus;
    _can_param param = bus.param();
    {
        CCANopenAccess access;
        ASSERT_TRUE(access.initialize(CCANopenAccess::libSocketCAN, -1, &param, 2));
        BYTE data[1] = {0};
        // Goes past the facade to the back end's own function. Its success shows that the
        // controller is open, so the failure after the block can be put down to the destructor.
        ASSERT_EQ(cop_transmit(0x100, 1, data), RC_OK);
    }
    BYTE data[1] = {0};
    EXPECT_EQ(cop_transmit(0x100, 1, data), RC_NOT_INITIALIZED);
}

TEST(AccessFacade, VersionNamesTheModule)
{
    EXPECT_NE(std::string(CCANopenAccess::version()).find("CANopenAccess.cpp"), std::string::npos);
}

// A gateway that accepts and never answers: each command gives up after the
// answer time-out with a time-out that says so; a probe finds it, and finds
// a gateway that answers at all, even with an error report.
TEST(AccessReasons, SilentGatewayIsATimeOutThatSaysSo)
{
    // Three kinds of answer in one script: an error report for the probe, an abort for 0x1000 and
    // an empty string, which sends nothing, for the rest.
    ScriptedGateway gateway([](const std::string& line, long seq) {
        if (line.find("info version") != std::string::npos)
            return answer(seq, "ERROR:100 #Request not supported.");
        if (line.find("read 0x1000") != std::string::npos)
            return answer(seq, "ERROR:0x06020000 #Object does not exist.");
        return std::string();  // silence
    });
    _top_param param = loopback(gateway.port());
    CCANopenAccess access;
    ASSERT_TRUE(access.initialize(CCANopenAccess::libCANopenOverTcpIp, -1, &param, 2));
    EXPECT_EQ(access.getAnswerTimeout(), 5000);  // the gateway's 500 ms SDO time-out and a margin
    // Returns the previous setting and not the time-out in force: 0 stands for the default,
    // although the line before read 5000.
    EXPECT_EQ(access.setAnswerTimeout(200), 0);
    EXPECT_EQ(access.getAnswerTimeout(), 200);

    // The gateway answers with error 100, and the probe still succeeds because it asks whether
    // there is an answer and not what it says.
    EXPECT_TRUE(access.probe()) << access.getErrorMessage();
    // A recognisable value that must survive, since a failed read may not write to the caller's
    // variable.
    SDO_t_UNSIGNED8 u8 = 0x5A;
    EXPECT_FALSE(access.readUnsigned8(5, 0x2000, 0, &u8));
    EXPECT_EQ(access.getLastError(), RC_TIMEOUT);
    EXPECT_FALSE(access.isSDOAborted());
    EXPECT_EQ(access.getErrorReason(), "the gateway did not answer within 0.2 s");
    EXPECT_EQ(access.getErrorMessage(), "the gateway did not answer within 0.2 s");
    EXPECT_EQ(u8, 0x5A);
    // NMT commands wait for the gateway's answer line too, so silence is a time-out here, while on
    // the CAN bus the same command has no answer to wait for.
    EXPECT_FALSE(access.startRemoteNode(5));
    EXPECT_EQ(access.getLastError(), RC_TIMEOUT);

    SDO_t_UNSIGNED32 u32 = 0;
    // The scripted gateway accepts a single client, so this answer shows that the connection is
    // still in use after the two time-outs.
    EXPECT_FALSE(access.readUnsigned32(5, 0x1000, 0, &u32));
    EXPECT_TRUE(access.isSDOAborted());
    EXPECT_EQ(access.getErrorReason(), "");
    // Without a reason in words the message is put together from the abort code and the facade's
    // own text. The gateway sent the shorter "Object does not exist.", which is not what appears
    // here.
    EXPECT_EQ(access.getErrorMessage(), "0x06020000 Object does not exist in the object dictionary.");

    // 0 goes back to the default and returns the 200 set before; the time-out in force is then 500
    // + 4500 = 5000 ms again.
    EXPECT_EQ(access.setAnswerTimeout(0), 200);
    EXPECT_EQ(access.getAnswerTimeout(), 5000);
}

}  // namespace
