// tessaro-net: commissioning a CANopen network from the command line.
//
//   tessaro-net -i INTERFACE [--json] COMMAND ...
//
// INTERFACE is read as the Initialize dialog reads it: "a.b.c.d:port" or
// "localhost:port" is a gateway, anything else a CAN interface (SocketCAN,
// or the virtual bus of that name).  Results go to stdout, errors to stderr
// with the facade's texts; the exit status is 0 only when everything asked
// for succeeded.
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "access/CANopenAccess.h"
#include "access/InterfaceName.h"
#include "access/ParamValue.h"
#include "co/co_protocol.h"
#include "net/CanLog.h"
#include "net/Commissioning.h"
#include "net/DataSheet.h"
#include "net/FrameDecoder.h"
#include "net/NetValue.h"
#include "net/Network.h"
#include "tools/tessaro_net_json.h"
#include "tools/tessaro_net_lss.h"
#include "tools/tessaro_net_program.h"

using namespace tnet;

namespace {

// Status 2 covers more than a wrong command line: a sheet or log that cannot be read and a value
// that does not parse for its type return it too. Status 3 is given only when the interface could
// not be opened. In diff the numbers 1 and 2 take the meaning diff(1) gives them, so exitFailed
// there means "differences found".
enum { exitOk = 0, exitFailed = 1, exitUsage = 2, exitInterface = 3 };

// Tool::usage() and --help print this text first and then kLssUsage and kProgramUsage, so the
// words "see below" hold only in that order.
const char *const kUsage
    = "usage: tessaro-net -i INTERFACE [--json] [--timeout MS] [--no-block] COMMAND ...\n"
      "  INTERFACE  can0, vcan0 (CAN interface or virtual bus), a.b.c.d:port or localhost:port (gateway)\n"
      "  --timeout MS before the command: the longest wait for a gateway's answer (5000 by default);\n"
      "             for read, write and nmt also the SDO time-out on a CAN interface\n"
      "  --no-block   no SDO block transfer: long values go segmented (CAN interface)\n"
      "commands:\n"
      "  scan [--timeout MS]                         nodes that answer, with identity, name and state\n"
      "  nmt start|stop|preop|reset-node|reset-comm NODE|all\n"
      "  read NODE INDEX SUB [TYPE]                  TYPE: u8..u64, i8..i64, r32, r64, vs, os, d\n"
      "                                              (values in the gateway syntax; without TYPE hex bytes;\n"
      "                                              an answer of another size than TYPE fails)\n"
      "  write NODE INDEX SUB TYPE VALUE             (vs at most 256 bytes; over a gateway a value\n"
      "                                              at most one command line, about 740 bytes)\n"
      "                                              d reads and writes values of any size; above 64 bytes\n"
      "                                              by SDO block transfer where the node does it\n"
      "  monitor [--seconds S] [--count N] [--log FILE]\n"
      "                                              every frame, decoded; --log FILE also writes a candump -l log\n"
      "  monitor --read FILE [--count N]             a candump -l log decoded (no interface needed)\n"
      "  save NODE EDS OUT.dcf [--timeout MS]        the node's configuration as a DCF\n"
      "  apply NODE FILE.dcf [--dry-run] [--force] [--continue-on-error]\n"
      "                                              write a DCF's values that differ to the node, all or none\n"
      "  diff NODE FILE [--timeout MS]               entries whose device value differs from the file\n"
      "                                              (exit 0 none, 1 some, 2 trouble)\n"
      "  lss SERVICE ...                             layer setting services (see below)\n"
      "  program NODE FILE ...                       download a program into the node (see below)\n";

// Written by the signal handler and read by the loop in monitor(). A volatile sig_atomic_t is what
// the language lets a handler store to while the interrupted code reads it; a plain bool might be
// cached in a register and the loop would not see the change.
volatile sig_atomic_t g_stop = 0;
// Does nothing but set the flag, because little else may be called from a handler. The monitor
// loop sees it at its next test and leaves the normal way, so the log is still closed and its
// errors are reported.
void onSignal(int)
{
    g_stop = 1;
}

// Seconds on the monotonic clock, which does not jump when the system time is set. The value has
// no meaning as a date: only the difference of two calls is used, here for the progress bar's
// delay and the monitor's elapsed time.
double nowSeconds()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// A progress bar on stderr, only on a terminal and only once the work has
// taken more than a second.
class ProgressBar
{
public:
    // Descriptor 2 is stderr, where the bar is drawn. With stderr sent to a file or a pipe, m_tty
    // is false and update() writes nothing, so no control characters end up in captured error
    // text.
    ProgressBar()
        : m_tty(isatty(2) == 1)
        , m_start(nowSeconds())
    { }
    // Takes the bar off the terminal also when a command returns without having called clear()
    // itself.
    ~ProgressBar() { clear(); }
    // Draws over the previous bar: the carriage return goes back to the start of the line and no
    // newline is written. A total of 0 is turned away before the division below.
    void update(size_t done, size_t total)
    {
        if (!m_tty || total == 0 || nowSeconds() - m_start < 1.0)
            return;
        const int width = 30;
        // Rounded down, so the bar is full only when done reaches total. With 5 of 20 this is 7.5,
        // cut to 7: seven marks and 23 blanks.
        const int filled = static_cast<int>(double(done) / double(total) * width);
        // The precision prints the first `filled` characters of the string of marks, which
        // therefore has to be `width` characters long; the empty string padded to width - filled
        // supplies the blanks.
        std::fprintf(stderr, "\r[%.*s%*s] %zu/%zu", filled, "##############################", width - filled, "", done,
                     total);
        std::fflush(stderr);
        m_shown = true;
    }
    // Overwrites the line with 50 blanks and returns to its start. The brackets, the 30 columns
    // and the space take 33 of them, which leaves 17 for the counts. Commands call this before
    // they print results, so that these do not start behind the bar on a shared terminal; a second
    // call, as from the destructor, does nothing.
    void clear()
    {
        if (m_shown)
            std::fprintf(stderr, "\r%*s\r", 50, "");
        m_shown = false;
    }
    // The returned function keeps a pointer to this bar, so the bar must outlive the operation
    // that reports through it. The commands below hold both in the same function.
    Progress callback()
    {
        return [this](size_t d, size_t t) { update(d, t); };
    }

private:
    bool m_tty;
    double m_start;
    bool m_shown = false;
};

// Zero-padded to `width` digits, not cut to it: hex(0x191, 8) gives 0x00000191. The buffer has
// room for the 16 digits of a 64-bit value, the prefix and the terminator.
std::string hex(unsigned long v, int width)
{
    char buf[24];
    std::snprintf(buf, sizeof buf, "0x%0*lX", width, v);
    return buf;
}

// Index and sub-index in the form used in messages and JSON: index 0x1018 with sub-index 1 gives
// 0x1018:01.
std::string objectName(uint16_t index, uint8_t sub)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%04X:%02X", index, sub);
    return buf;
}

// Takes the whole text as one number from 0 to max. Base 0 lets strtoul choose by the prefix:
// "0x10" is 16, "16" is 16 and "010" is octal 8, while "08" fails because parsing stops at the 8.
// v is overwritten even when the result is false, so callers use it only after true.
bool parseNumber(const char *text, unsigned long max, unsigned long &v)
{
    // strtoul would accept a minus sign and wrap the value round to a large unsigned one, so the
    // sign is refused beforehand. An empty text has to be refused here as well, since strtoul
    // would return 0 with end already at the terminator.
    if (!text || !*text || *text == '-')
        return false;
    char *end = nullptr;
    v = std::strtoul(text, &end, 0);
    return end && *end == '\0' && v <= max;
}

// Prints its own message when it fails, so callers just return exitUsage and do not add the whole
// usage text. node keeps its old value then. 0 is refused, which leaves it free to mean all nodes
// in nmt().
bool parseNode(const char *text, int &node)
{
    unsigned long v = 0;
    if (!parseNumber(text, 127, v) || v < 1) {
        std::fprintf(stderr, "tessaro-net: '%s' is not a node-id (1 to 127)\n", text ? text : "");
        return false;
    }
    node = static_cast<int>(v);
    return true;
}

// What the commands share. main() fills in the option and interface fields, opens `access` and
// sets `net` before it calls a command; readLogCommand() is the exception, as it runs with nothing
// opened and uses only `json`.
struct Tool {
    CCANopenAccess access;
    std::string ifname;
    bool gateway = false;
    bool json = false;
    // Borrowed, not owned: it points to the Network in main() and is null until the interface is
    // open. Commands that use the bus dereference it without a test.
    Network *net = nullptr;

    // Returns exitUsage, so that a caller can report and leave in one statement. The usage text
    // goes to stderr; with --json the reason is also given on stdout as an object.
    int usage(const char *why = nullptr)
    {
        if (why)
            std::fprintf(stderr, "tessaro-net: %s\n", why);
        if (why && json)
            jsonFailure(why);
        std::fputs(kUsage, stderr);
        std::fputs(kLssUsage, stderr);
        std::fputs(kProgramUsage, stderr);
        return exitUsage;
    }

    // With --json every failure still gives one object on stdout.
    void jsonFailure(const std::string &error, const std::string &fields = std::string())
    {
        // `fields` is pasted in as it stands, so it must be finished JSON members with a trailing
        // comma, such as "node":5, and any strings in it already quoted by jsonString(). Only the
        // error text is quoted here.
        std::printf("{%s\"ok\":false,\"error\":%s}\n", fields.c_str(), jsonString(error).c_str());
    }

    // The words for a failed operation: the abort code and its text, or the
    // interface's own reason when it gave one for this very failure.
    std::string failureText(const Outcome &o) const
    {
        // The interface's reason belongs to its last error. Comparing that error with the one in
        // the outcome keeps a reason left from another failure from being shown for this one. With
        // an abort code the outcome's own text is used in any case.
        if (!o.abort && o.error == access.getLastError() && !access.getErrorReason().empty())
            return access.getErrorReason();
        return o.text;
    }

    // "--timeout MS" among a read, write or nmt command's arguments: the
    // same as before the command.
    bool commandTimeout(std::vector<std::string> &args)
    {
        // 0 stands for "not given": timeoutOption() refuses a 0 from the user and leaves ms alone
        // when the option is absent, so the time-out set before then stays in force.
        int ms = 0;
        if (!timeoutOption(args, ms))
            return false;
        if (ms)
            applyTimeout(ms);
        return true;
    }
    // The same number bounds different waits: the gateway's answer to a command, or an SDO
    // transfer on a CAN interface. Both sources of ms are limited to 1 to 65535, so the narrowing
    // to WORD loses nothing.
    void applyTimeout(int ms)
    {
        if (gateway)
            access.setAnswerTimeout(ms);
        else
            access.setSDOTimeout(static_cast<WORD>(ms));
    }

    void entryError(const EntryResult &r)
    {
        std::fprintf(stderr, "%s %s: %s\n", objectName(r.index, r.sub).c_str(), r.name.c_str(), r.error.c_str());
    }

    // One entry as a JSON object, shared by save, apply and diff. withCurrent adds the device's
    // present value, which apply and diff ask for and save does not.
    std::string entryJson(const EntryResult &r, bool withCurrent)
    {
        std::string s = "{\"index\":" + std::to_string(r.index) + ",\"sub\":" + std::to_string(r.sub)
                        + ",\"object\":" + jsonString(objectName(r.index, r.sub)) + ",\"name\":" + jsonString(r.name)
                        + ",\"type\":" + jsonString(r.type) + ",\"ok\":" + (r.ok ? "true" : "false");
        // An entry that succeeded always carries a value, even an empty one, so that a reader can
        // tell an empty string from no value. A failed entry shows one only when there is
        // something to show.
        if (!r.value.empty() || r.ok)
            s += ",\"value\":" + jsonString(r.value);
        if (withCurrent)
            s += ",\"current\":" + jsonString(r.current);
        if (!r.ok)
            s += ",\"error\":" + jsonString(r.error);
        return s + "}";
    }

    // Pulls "--name VALUE" out of args; false when the value is missing.
    static bool option(std::vector<std::string> &args, const char *name, std::string &value, bool &given)
    {
        // Takes out the first match only. A repeated option stays in args and is then caught by
        // the caller's check on the words left over. An absent option is no error: the result is
        // true and `given` keeps its value.
        for (size_t i = 0; i < args.size(); ++i) {
            if (args[i] != name)
                continue;
            if (i + 1 >= args.size())
                return false;
            // The next word is taken whatever it looks like, so a value may itself begin with
            // "--". It is copied before the erase removes both words.
            value = args[i + 1];
            given = true;
            args.erase(args.begin() + static_cast<long>(i), args.begin() + static_cast<long>(i) + 2);
            return true;
        }
        return true;
    }
    // Removes the first occurrence and tells whether there was one. Like option(), it lets the
    // word stand anywhere among the command's arguments and leaves a repeated one for the caller's
    // count check.
    static bool flag(std::vector<std::string> &args, const char *name)
    {
        for (size_t i = 0; i < args.size(); ++i)
            if (args[i] == name) {
                args.erase(args.begin() + static_cast<long>(i));
                return true;
            }
        return false;
    }
    // ms is changed only when the option is present and valid, so the caller puts its default
    // there first. The upper limit of 65535 is also what lets applyTimeout() store the number in a
    // WORD.
    bool timeoutOption(std::vector<std::string> &args, int &ms)
    {
        std::string text;
        bool given = false;
        unsigned long v = 0;
        if (!option(args, "--timeout", text, given) || (given && (!parseNumber(text.c_str(), 65535, v) || v == 0))) {
            std::fprintf(stderr, "tessaro-net: --timeout needs a number of milliseconds (1 to 65535)\n");
            return false;
        }
        if (given)
            ms = static_cast<int>(v);
        return true;
    }

    // Returns exitOk also when no node answered; the text output is then empty and the JSON has an
    // empty list, so a script has to look at the output to tell.
    int scan(std::vector<std::string> args)
    {
        // Default wait in milliseconds, kept unless --timeout follows the command word. A
        // --timeout before the command does not change this number.
        int timeout = gateway ? 100 : 200;
        if (!timeoutOption(args, timeout))
            return exitUsage;
        if (!args.empty())
            return usage("scan takes no arguments besides --timeout");
        ProgressBar bar;
        const std::vector<NodeInfo> nodes = net->scan(timeout, bar.callback());
        bar.clear();
        if (json) {
            std::string s = "{\"nodes\":[";
            for (size_t i = 0; i < nodes.size(); ++i) {
                const NodeInfo &n = nodes[i];
                s += std::string(i ? "," : "") + "{\"node\":" + std::to_string(n.node)
                     + ",\"deviceType\":" + std::to_string(n.deviceType);
                // A member the node did not supply is left out of the object rather than given as
                // 0, which would look like a real answer. The text form writes "-" for a missing
                // vendor or product.
                if (n.hasVendor)
                    s += ",\"vendorId\":" + std::to_string(n.vendorId);
                if (n.hasProduct)
                    s += ",\"productCode\":" + std::to_string(n.productCode);
                if (n.hasName)
                    s += ",\"name\":" + jsonString(n.name);
                if (!n.state.empty())
                    s += ",\"state\":" + jsonString(n.state);
                s += "}";
            }
            std::printf("%s]}\n", s.c_str());
        } else {
            for (const NodeInfo &n : nodes) {
                std::string line = "node " + std::to_string(n.node) + "  type " + hex(n.deviceType, 8);
                line += "  vendor " + (n.hasVendor ? hex(n.vendorId, 8) : std::string("-"));
                line += "  product " + (n.hasProduct ? hex(n.productCode, 8) : std::string("-"));
                if (n.hasName)
                    line += "  name \"" + n.name + "\"";
                if (!n.state.empty())
                    line += "  state " + n.state;
                std::printf("%s\n", line.c_str());
            }
        }
        return exitOk;
    }

    // Sends one network management command to a node or to all. The command word is checked before
    // the node, and nothing is sent until both are valid.
    int nmt(std::vector<std::string> args)
    {
        if (!commandTimeout(args))
            return exitUsage;
        if (args.size() != 2)
            return usage("nmt needs a command and a node-id or 'all'");
        NmtCommand command;
        switch (co_nmt_command_of(args[0].c_str())) {
        case CO_NMT_START: command = NmtCommand::Start; break;
        case CO_NMT_STOP: command = NmtCommand::Stop; break;
        case CO_NMT_PREOP: command = NmtCommand::PreOperational; break;
        case CO_NMT_RESET_NODE: command = NmtCommand::ResetNode; break;
        case CO_NMT_RESET_COMM: command = NmtCommand::ResetCommunication; break;
        default: return usage(("unknown NMT command '" + args[0] + "'").c_str());
        }
        // Stays 0 for "all", as node-id 0 addresses every node in an NMT message. parseNode()
        // refuses a typed 0, so addressing all nodes needs the word itself.
        int node = 0;
        if (args[1] != "all" && !parseNode(args[1].c_str(), node))
            return exitUsage;
        const Outcome o = net->nmt(command, node);
        const std::string text = o.ok ? std::string() : failureText(o);
        // The pointers taken with c_str() here belong to temporary strings, which live until the
        // end of the full statement and thus through the printf. Moving one into a variable of its
        // own would leave it dangling.
        if (json)
            std::printf("{\"command\":%s,\"node\":%s,\"ok\":%s%s}\n", jsonString(args[0]).c_str(),
                        node ? std::to_string(node).c_str() : "\"all\"", o.ok ? "true" : "false",
                        o.ok ? "" : (",\"error\":" + jsonString(text)).c_str());
        if (!o.ok) {
            std::fprintf(stderr, "tessaro-net: nmt %s: %s\n", args[0].c_str(), text.c_str());
            return exitFailed;
        }
        return exitOk;
    }

    // Reads the first three words, so the caller must have checked that there are at least three.
    // The ranges are tested on the wide numbers before the casts: 0x10000 is refused instead of
    // becoming index 0.
    bool objectArgs(const std::vector<std::string> &args, int &node, uint16_t &index, uint8_t &sub)
    {
        unsigned long i = 0, s = 0;
        if (!parseNode(args[0].c_str(), node))
            return false;
        if (!parseNumber(args[1].c_str(), 0xFFFF, i) || !parseNumber(args[2].c_str(), 0xFF, s)) {
            std::fprintf(stderr, "tessaro-net: '%s %s' is not an index (0 to 0xFFFF) and sub-index (0 to 0xFF)\n",
                         args[1].c_str(), args[2].c_str());
            return false;
        }
        index = static_cast<uint16_t>(i);
        sub = static_cast<uint8_t>(s);
        return true;
    }

    // The data type of a gateway type name, or 0 after a usage message.
    int gatewayType(const std::string &name)
    {
        const int type = CParamValue::gatewayType(QString::fromStdString(name));
        if (!type)
            usage(("unknown type '" + name + "'").c_str());
        return type;
    }

    // Reads one object and prints it as TYPE, or as hex bytes without one. type stays 0 in that
    // case, which also selects the ordinary read and switches the size check off.
    int read(std::vector<std::string> args)
    {
        if (!commandTimeout(args))
            return exitUsage;
        if (args.size() != 3 && args.size() != 4)
            return usage("read needs NODE INDEX SUB [TYPE]");
        int node = 0;
        uint16_t index = 0;
        uint8_t sub = 0;
        if (!objectArgs(args, node, index, sub))
            return exitUsage;
        int type = 0;
        // The assignment is made only when a fourth word exists. gatewayType() has already printed
        // the usage text when it returns 0.
        if (args.size() == 4 && !(type = gatewayType(args[3])))
            return exitUsage;
        const std::string object = objectName(index, sub);
        // Reports a failure after the arguments were accepted: to stderr, with --json also to
        // stdout together with the node and object, and returns the exit status for the caller to
        // pass on.
        auto fail = [&](const std::string &why) {
            if (json)
                jsonFailure(why, "\"node\":" + std::to_string(node) + ",\"object\":" + jsonString(object) + ",");
            std::fprintf(stderr, "tessaro-net: read %s of node %d: %s\n", object.c_str(), node, why.c_str());
            return exitFailed;
        };
        // A domain may be of any size: it is streamed, by block transfer
        // where the node does it.
        std::vector<uint8_t> data;
        const Outcome o
            = type == CO_TYPE_DOMAIN ? net->readLarge(node, index, sub, data) : net->read(node, index, sub, data);
        if (!o.ok)
            return fail(failureText(o));
        // A typed read takes exactly the type's bytes: an object of another
        // size holds no value of that type (the bytes would be shown as one).
        const int size = type ? co_type_size(type) : 0;
        // A u16 read from an object of 4 bytes ends with "the object holds 4 bytes, a u16 has 2".
        // A size of 0 means there is no fixed length to compare with, so the answer is taken as it
        // is.
        if (size > 0 && data.size() != static_cast<size_t>(size))
            return fail("the object holds " + std::to_string(data.size()) + (data.size() == 1 ? " byte" : " bytes")
                        + ", a " + args[3] + " has " + std::to_string(size));
        const QByteArray bytes(reinterpret_cast<const char *>(data.data()), static_cast<int>(data.size()));
        const std::string text
            = type ? CParamValue::formatGateway(type, bytes).toStdString() : CParamValue::hexBytes(bytes).toStdString();
        if (json) {
            // A string's value is its text, not the quoted gateway form.
            const std::string value
                = type == CO_TYPE_VISIBLE_STRING ? CParamValue::stringText(bytes).toStdString() : text;
            // "bytes" holds the raw data in hex beside the formatted value, so nothing is lost
            // whichever type was asked for. "type" is an empty string when none was given.
            std::printf("{\"node\":%d,\"object\":%s,\"ok\":true,\"type\":%s,\"value\":%s,\"bytes\":%s}\n", node,
                        jsonString(object).c_str(), jsonString(type ? args[3] : "").c_str(), jsonString(value).c_str(),
                        jsonString(CParamValue::hexBytes(bytes).toStdString()).c_str());
        } else {
            std::printf("%s\n", text.c_str());
        }
        return exitOk;
    }

    // Checks and converts everything before the first transfer, so a bad argument returns
    // exitUsage with the node untouched; a refusal by the node or the interface returns
    // exitFailed.
    int write(std::vector<std::string> args)
    {
        if (!commandTimeout(args))
            return exitUsage;
        if (args.size() != 5)
            return usage("write needs NODE INDEX SUB TYPE VALUE");
        int node = 0;
        uint16_t index = 0;
        uint8_t sub = 0;
        if (!objectArgs(args, node, index, sub))
            return exitUsage;
        const int type = gatewayType(args[3]);
        if (!type)
            return exitUsage;
        const std::string object = objectName(index, sub);
        // Members that both the failure and the success object begin with; the trailing comma is
        // needed because "ok" follows directly.
        const std::string fields = "\"node\":" + std::to_string(node) + ",\"object\":" + jsonString(object) + ",";
        QByteArray bytes;
        QString why;
        if (!CParamValue::parseGateway(type, QString::fromStdString(args[4]), bytes, &why)) {
            // A long value is named by its size, not repeated whole.
            const std::string shown = args[4].size() > 40 ? args[4].substr(0, 37) + "..." : args[4];
            // The text shown is at most 40 characters: a longer one is cut to 37 and three dots
            // are added, while one of exactly 40 is shown whole.
            std::fprintf(stderr, "tessaro-net: %s %s: %s\n", args[3].c_str(), shown.c_str(), why.toStdString().c_str());
            if (json)
                jsonFailure(why.toStdString(), fields);
            return exitUsage;
        }
        // The limit is for text only and is applied to the converted bytes, not to the argument as
        // typed, which may hold quotes. A domain is not limited here and goes through
        // writeLarge().
        if (type == CO_TYPE_VISIBLE_STRING && static_cast<size_t>(bytes.size()) > kMaxStringBytes) {
            std::fprintf(stderr, "tessaro-net: %s\n", tooLongText(static_cast<size_t>(bytes.size())).c_str());
            return exitUsage;
        }
        const std::vector<uint8_t> data(bytes.begin(), bytes.end());
        const Outcome o
            = type == CO_TYPE_DOMAIN ? net->writeLarge(node, index, sub, data) : net->write(node, index, sub, data);
        if (!o.ok) {
            const std::string text = failureText(o);
            if (json)
                jsonFailure(text, fields);
            std::fprintf(stderr, "tessaro-net: write %s of node %d: %s\n", object.c_str(), node, text.c_str());
            return exitFailed;
        }
        if (json)
            std::printf("{%s\"ok\":true}\n", fields.c_str());
        return exitOk;
    }

    // One frame as the monitor shows it: candump style with the meaning,
    // or one JSON object.
    void showFrame(double time, const std::string &label, const Frame &f, const std::string &meaning)
    {
        if (json) {
            std::string bytes;
            // A remote request carries no data, so its list stays empty although "length" still
            // gives the length asked for.
            for (int i = 0; i < f.length && !f.rtr; ++i)
                bytes += std::string(i ? "," : "") + std::to_string(f.data[i]);
            std::printf("{\"time\":%.6f,\"id\":%u,\"extended\":%s,\"rtr\":%s,\"length\":%d,\"data\":[%s],"
                        "\"meaning\":%s}\n",
                        time, f.id, f.extended ? "true" : "false", f.rtr ? "true" : "false", f.length, bytes.c_str(),
                        jsonString(meaning).c_str());
        } else {
            // The frame is padded to 40 columns so that the meanings line up below each other.
            std::printf("(%.6f) %-40s %s\n", time, candumpLine(label, f).c_str(), meaning.c_str());
        }
    }

    // Shows frames until a signal, the end of --seconds or the --count-th frame, whichever comes
    // first; without either option only a signal or an error ends it. Each frame is printed before
    // it is logged.
    int monitor(std::vector<std::string> args)
    {
        std::string secondsText, countText, logPath;
        bool hasSeconds = false, hasCount = false, hasLog = false;
        unsigned long count = 0;
        double seconds = 0;
        // Each option() call removes its pair from args, so whatever is left after the three is an
        // unknown or repeated word. The order matters: the empty test must come last.
        if (!option(args, "--seconds", secondsText, hasSeconds) || !option(args, "--count", countText, hasCount)
            || !option(args, "--log", logPath, hasLog) || !args.empty())
            return usage("monitor takes --seconds S, --count N and --log FILE (or --read FILE alone)");
        if (hasSeconds) {
            char *end = nullptr;
            seconds = std::strtod(secondsText.c_str(), &end);
            // Written as !(seconds > 0) so that "nan" is refused too, since any comparison with it
            // is false. An empty text gives 0 and fails the same test, and trailing characters are
            // caught by *end.
            if (!end || *end || !(seconds > 0))
                return usage("--seconds needs a positive number");
        }
        if (hasCount && (!parseNumber(countText.c_str(), 0xFFFFFFFFUL, count) || count == 0))
            return usage("--count needs a positive number");
        if (hasLog && logPath.empty())
            return usage("--log needs a file name");
        LogWriter log;
        std::string why;
        // Opened before the first frame is taken, so a path that cannot be written ends the
        // command at once and not after a recording.
        if (hasLog && !log.open(logPath, &why)) {
            std::fprintf(stderr, "tessaro-net: cannot write the log %s: %s\n", logPath.c_str(), why.c_str());
            return exitFailed;
        }
        // From here on an interrupt or termination request ends the loop below instead of the
        // process, which is what lets the log be closed properly.
        signal(SIGINT, onSignal);
        signal(SIGTERM, onSignal);
        const double start = nowSeconds();
        unsigned long seen = 0;
        // Stands for the interface name both on screen and in the log. A gateway gets a fixed word
        // in place of its address and port.
        const std::string label = gateway ? "gateway" : ifname;
        FrameDecoder decoder;
        // All three bounds are tested before each frame is fetched, so with --count 3 the loop
        // ends right after the third without waiting for another.
        while (!g_stop && (!hasSeconds || nowSeconds() - start < seconds) && (!hasCount || seen < count)) {
            Frame f;
            Outcome outcome;
            // Negative means that frames cannot be had here at all, 0 that none is waiting, and
            // anything else that f holds one.
            const int got = net->nextFrame(f, &outcome);
            if (got < 0) {
                const std::string why = std::string(gateway ? "the gateway" : "the interface")
                                        + " offers no frame service: " + outcome.text;
                std::fprintf(stderr, "tessaro-net: %s\n", why.c_str());
                if (json)
                    jsonFailure(why);
                return exitFailed;
            }
            if (got == 0) {
                // Sleeps until a frame comes; a quarter second at most, so
                // that the end of --seconds and a signal are seen in time.
                int waitMs = 250;
                // With 0.1 s left the wait is about 101 ms instead of 250. The extra millisecond
                // makes up for the fraction cut off by the cast; without it the last part of a
                // millisecond would give waits of 0 and the loop would spin.
                if (hasSeconds)
                    waitMs = std::min(waitMs, static_cast<int>((seconds - (nowSeconds() - start)) * 1000) + 1);
                net->waitForFrame(waitMs);
                continue;
            }
            ++seen;
            showFrame(nowSeconds() - start, label, f, decoder.decode(f));
            // Output to a pipe or file is buffered in blocks; flushing after each frame lets a
            // reading program see it at once.
            std::fflush(stdout);
            if (log.isOpen()) {
                // The log gets the time of day, while the screen shows seconds since the start.
                // The two therefore use different clocks and cannot be derived from each other.
                timespec wall;
                clock_gettime(CLOCK_REALTIME, &wall);
                LogRecord r;
                r.seconds = wall.tv_sec;
                r.micros = static_cast<int>(wall.tv_nsec / 1000);
                r.ifname = label;
                r.frame = f;
                // A log that can no longer be written ends the monitor at once, rather than
                // letting it run on with a gap in the recording.
                if (!log.write(r, &why)) {
                    std::fprintf(stderr, "tessaro-net: cannot write the log %s: %s\n", logPath.c_str(), why.c_str());
                    return exitFailed;
                }
            }
        }
        // Data still buffered may fail to reach the disk only now, so the result of closing counts
        // towards the exit status. The call is made without --log as well, so close() has to
        // succeed on a log that was never opened.
        if (!log.close(&why)) {
            std::fprintf(stderr, "tessaro-net: cannot write the log %s: %s\n", logPath.c_str(), why.c_str());
            return exitFailed;
        }
        return exitOk;
    }

    // monitor --read FILE: a candump -l log decoded offline, with the times
    // and interface names of the log.
    int readLogCommand(std::vector<std::string> args)
    {
        std::string path, countText;
        bool hasPath = false, hasCount = false;
        unsigned long count = 0;
        // An empty path is refused together with the missing one. Options for live monitoring,
        // such as --seconds or --log, remain in args and lead to the same message.
        if (!option(args, "--read", path, hasPath) || !option(args, "--count", countText, hasCount) || !args.empty()
            || path.empty())
            return usage("monitor --read needs a file name and takes only --count N besides");
        if (hasCount && (!parseNumber(countText.c_str(), 0xFFFFFFFFUL, count) || count == 0))
            return usage("--count needs a positive number");
        FrameDecoder decoder;
        unsigned long shown = 0;
        // The result tells the reader whether to go on. With --count 3 the counter gives 1, 2 and
        // then 3, so the third frame is still shown and false stops the reading after it. Without
        // --count the counter is not touched.
        const LogReadResult result = readLogFile(path, [&](const LogRecord &r) {
            showFrame(double(r.seconds) + r.micros / 1e6, r.ifname, r.frame, decoder.decode(r.frame));
            return !hasCount || ++shown < count;
        });
        // stdout is emptied before anything goes to stderr, so that on a shared terminal the notes
        // come after the frames they refer to.
        std::fflush(stdout);
        if (result.skipped)
            std::fprintf(stderr, "tessaro-net: %lu CAN FD or error frames in %s left out\n", result.skipped,
                         path.c_str());
        if (!result.ok) {
            std::fprintf(stderr, "tessaro-net: cannot read the log %s: %s\n", path.c_str(), result.error.c_str());
            return exitUsage;
        }
        return exitOk;
    }

    // Reads a data sheet or DCF; a file that cannot be read is named with
    // the system's reason, followed by `consequence` ("; nothing was
    // written"), on stderr and, with --json, as a failure object.
    bool loadSheet(const std::string &path, DataSheet &sheet, const char *consequence = "")
    {
        std::string error;
        // Opened only to learn whether the system allows it and, if not, why: errno is still that
        // of fopen when the message is built. The file is closed again, as load() takes the path
        // itself.
        if (FILE *f = std::fopen(path.c_str(), "rb"))
            std::fclose(f);
        else
            error = "cannot open " + path + ": " + std::strerror(errno);
        // load() is tried only if the file could be opened, and puts its own reason in `error`.
        // Either way the consequence is added below and the caller gets false, for which the
        // commands return exitUsage.
        if (error.empty() && sheet.load(path, error))
            return true;
        error += consequence;
        std::fprintf(stderr, "tessaro-net: %s\n", error.c_str());
        if (json)
            jsonFailure(error);
        return false;
    }

    int save(std::vector<std::string> args)
    {
        // Milliseconds, handed to saveConfiguration() and replaced only by a --timeout after the
        // command word.
        int timeout = 500;
        if (!timeoutOption(args, timeout))
            return exitUsage;
        if (args.size() != 3)
            return usage("save needs NODE EDS OUT.dcf");
        int node = 0;
        DataSheet sheet;
        // The node is checked first, so with a bad node-id the file is not opened and only one
        // message appears.
        if (!parseNode(args[0].c_str(), node) || !loadSheet(args[1], sheet))
            return exitUsage;
        // A file size limit makes the write fail with its reason instead
        // of ending the program with the temporary file left behind.
        signal(SIGXFSZ, SIG_IGN);
        SaveResult r;
        ProgressBar bar;
        const bool ok = saveConfiguration(*net, node, sheet, args[2], timeout, r, bar.callback());
        bar.clear();
        // Entries that could not be read are listed on stderr in both output modes, so stdout
        // holds nothing but the summary or the JSON object.
        for (const auto &e : r.entries)
            if (!e.ok)
                entryError(e);
        for (const auto &n : r.notes)
            std::fprintf(stderr, "tessaro-net: note: %s\n", n.c_str());
        if (!r.error.empty())
            std::fprintf(stderr, "tessaro-net: %s\n", r.error.c_str());
        // Of 40 entries with 3 failed, 37 were read. This relies on `failed` counting entries of
        // this same list; a larger number would wrap round, as both are unsigned.
        const size_t read = r.entries.size() - r.failed;
        if (json) {
            std::string s = "{\"node\":" + std::to_string(node) + ",\"file\":" + jsonString(args[2])
                            + ",\"written\":" + (r.written ? "true" : "false") + ",\"read\":" + std::to_string(read)
                            + ",\"failed\":" + std::to_string(r.failed) + ",\"ok\":" + (ok ? "true" : "false");
            if (!r.error.empty())
                s += ",\"error\":" + jsonString(r.error);
            s += ",\"notes\":[";
            for (size_t i = 0; i < r.notes.size(); ++i)
                s += (i ? "," : "") + jsonString(r.notes[i]);
            s += "],\"entries\":[";
            for (size_t i = 0; i < r.entries.size(); ++i)
                s += (i ? "," : "") + entryJson(r.entries[i], false);
            std::printf("%s]}\n", s.c_str());
        } else if (r.written) {
            // Printed only if the file was written; otherwise the reason has already gone to
            // stderr. The exit status follows `ok`, which is kept apart from `written` in the JSON
            // as well.
            std::printf("saved %zu entries of node %d to %s", read, node, args[2].c_str());
            if (r.failed)
                std::printf(" (%zu entries could not be read)", r.failed);
            if (!r.notes.empty())
                std::printf(" (%zu left out)", r.notes.size());
            std::printf("\n");
        }
        return ok ? exitOk : exitFailed;
    }

    // Brings a node to the values of a DCF. Comparing and writing happen in applyConfiguration();
    // this method turns the flags into options and the result into messages, JSON and an exit
    // status.
    int apply(std::vector<std::string> args)
    {
        ApplyOptions options;
        // The flags are taken out first, so they may stand before, between or after the two words
        // that must remain.
        options.dryRun = flag(args, "--dry-run");
        options.force = flag(args, "--force");
        options.continueOnError = flag(args, "--continue-on-error");
        if (args.size() != 2)
            return usage("apply needs NODE FILE.dcf");
        int node = 0;
        DataSheet sheet;
        if (!parseNode(args[0].c_str(), node))
            return exitUsage;
        if (!loadSheet(args[1], sheet, "; nothing was written"))
            return exitUsage;
        ApplyResult r;
        ProgressBar bar;
        const bool ok = applyConfiguration(*net, node, sheet, options, r, bar.callback());
        bar.clear();
        for (const auto &w : r.warnings)
            std::fprintf(stderr, "tessaro-net: warning: %s\n", w.c_str());
        for (const auto &n : r.notes)
            std::fprintf(stderr, "tessaro-net: note: %s\n", n.c_str());
        for (const auto &e : r.entries)
            if (!e.ok)
                entryError(e);
        // Offers the one option that deals with the refusal. Differing identity comes first; when
        // --force is already given, or the identity agrees, missing entries are looked at, and
        // with neither no advice is added.
        if (r.refused)
            std::fprintf(stderr, "tessaro-net: %s%s\n", r.error.c_str(),
                         r.identityDiffers && !options.force ? " (--force applies it anyway)"
                         : r.missingEntries                  ? " (--continue-on-error writes the others)"
                                                             : "");
        // Counts the entries marked ok. In a dry run the same number means entries that would be
        // written, which is why the messages below word it differently.
        size_t written = 0;
        std::string writtenList;
        for (const auto &e : r.entries)
            if (e.ok) {
                ++written;
                writtenList += (writtenList.empty() ? "" : ", ") + objectName(e.index, e.sub);
            }
        const auto entries = [](size_t n) { return std::to_string(n) + (n == 1 ? " entry" : " entries"); };
        // With 10 entries of which 4 succeeded this says "4 entries written: ..., 6 not", naming
        // the four so that the user knows what has changed in the device. With none written, the
        // colon and the list are dropped.
        if (r.stopped && !options.dryRun)
            std::fprintf(stderr,
                         "tessaro-net: the device refused a value: writing stopped; %s written%s%s, %zu not "
                         "(--continue-on-error writes the rest)\n",
                         entries(written).c_str(), written ? ": " : "", writtenList.c_str(),
                         r.entries.size() - written);
        if (json) {
            std::string s = "{\"node\":" + std::to_string(node) + ",\"file\":" + jsonString(args[1]) + ",\"dryRun\":"
                            + (options.dryRun ? "true" : "false") + ",\"refused\":" + (r.refused ? "true" : "false")
                            + ",\"stopped\":" + (r.stopped ? "true" : "false") + ",\"equal\":" + std::to_string(r.equal)
                            + ",\"failed\":" + std::to_string(r.failed) + ",\"ok\":" + (ok ? "true" : "false");
            if (r.refused)
                s += ",\"error\":" + jsonString(r.error);
            s += ",\"warnings\":[";
            for (size_t i = 0; i < r.warnings.size(); ++i)
                s += (i ? "," : "") + jsonString(r.warnings[i]);
            s += "],\"notes\":[";
            for (size_t i = 0; i < r.notes.size(); ++i)
                s += (i ? "," : "") + jsonString(r.notes[i]);
            s += "],\"entries\":[";
            for (size_t i = 0; i < r.entries.size(); ++i)
                s += (i ? "," : "") + entryJson(r.entries[i], true);
            std::printf("%s]}\n", s.c_str());
        } else if (!r.refused) {
            // A dry run lists each change as the device's value, an arrow and the file's value; a
            // real run gives totals only. After a refusal neither is printed, since its message is
            // already on stderr.
            if (options.dryRun) {
                for (const auto &e : r.entries)
                    if (e.ok)
                        std::printf("%s %s: %s -> %s\n", objectName(e.index, e.sub).c_str(), e.name.c_str(),
                                    e.current.c_str(), e.value.c_str());
                std::printf("%s to write, %zu already hold%s the file's value\n", entries(written).c_str(), r.equal,
                            r.equal == 1 ? "s" : "");
            } else {
                std::printf("wrote %s to node %d", entries(written).c_str(), node);
                // The number shown is every entry not written, not r.failed alone, so entries left
                // untried after a stop are included.
                if (r.failed)
                    std::printf(" (%zu not written)", r.entries.size() - written);
                std::printf(", %zu already held the file's value\n", r.equal);
            }
        }
        // A damaged sheet ranks with a file that cannot be read and gives status 2, whatever `ok`
        // says. The test has to stand before the ordinary result.
        if (r.damaged)
            return exitUsage;
        return ok ? exitOk : exitFailed;
    }

    // Exit status as diff(1) has it: 0 no difference, 1 differences, 2
    // trouble (a bad file or command line, entries that could not be read).
    int diff(std::vector<std::string> args)
    {
        int timeout = 500;
        if (!timeoutOption(args, timeout))
            return exitUsage;
        if (args.size() != 2)
            return usage("diff needs NODE FILE");
        int node = 0;
        DataSheet sheet;
        if (!parseNode(args[0].c_str(), node) || !loadSheet(args[1], sheet))
            return exitUsage;
        DiffResult r;
        ProgressBar bar;
        const bool ok = diffConfiguration(*net, node, sheet, timeout, r, bar.callback());
        bar.clear();
        // The list mixes entries that differ with entries that have an error; `ok` tells them
        // apart. The latter go to stderr here and are passed over in the text output below.
        for (const auto &e : r.differing)
            if (!e.ok)
                entryError(e);
        for (const auto &n : r.notes)
            std::fprintf(stderr, "tessaro-net: note: %s\n", n.c_str());
        size_t differing = 0;
        // Adds 1 for each true `ok`, so entries with an error do not count as differences and
        // cannot by themselves lead to status 1.
        for (const auto &e : r.differing)
            differing += e.ok;
        if (json) {
            // "failed" joins two counts, r.failed and r.badValues, into one number for the reader
            // of the JSON.
            std::string s = "{\"node\":" + std::to_string(node) + ",\"file\":" + jsonString(args[1]) + ",\"compared\":"
                            + std::to_string(r.compared) + ",\"differing\":" + std::to_string(differing)
                            + ",\"failed\":" + std::to_string(r.failed + r.badValues)
                            + ",\"ok\":" + (ok ? "true" : "false") + ",\"entries\":[";
            for (size_t i = 0; i < r.differing.size(); ++i)
                s += (i ? "," : "") + entryJson(r.differing[i], true);
            std::printf("%s]}\n", s.c_str());
        } else {
            for (const auto &e : r.differing)
                if (e.ok)
                    std::printf("%s %s: file %s, device %s\n", objectName(e.index, e.sub).c_str(), e.name.c_str(),
                                e.value.c_str(), e.current.c_str());
        }
        // Trouble goes before differences: when `ok` is false the status is 2 even if some
        // differing entries were found and printed, because the comparison is then not complete.
        if (!ok)
            return exitUsage;
        return differing ? exitFailed : exitOk;
    }
};

}  // namespace

// Reads the options, deals with a log file without any interface, then checks the command, opens
// the interface and hands over to one command. Whatever can be refused from the command line's
// general shape is refused before the interface is touched.
int main(int argc, char **argv)
{
    Tool tool;
    std::vector<std::string> args;
    const char *ifname = nullptr;
    std::string timeoutText;
    bool hasTimeout = false;
    bool noBlock = false;
    // -i, --json and --help are recognised in any position, also after the command word, so a
    // command never receives them. --no-block and --timeout count here only while args is empty,
    // that is before the command.
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "-i" || a == "--interface") {
            if (++i >= argc)
                return tool.usage("-i needs an interface name");
            ifname = argv[i];
        } else if (a == "--json") {
            tool.json = true;
        } else if (a == "-h" || a == "--help") {
            std::fputs(kUsage, stdout);
            std::fputs(kLssUsage, stdout);
            std::fputs(kProgramUsage, stdout);
            return exitOk;
        } else if (a == "--no-block" && args.empty()) {
            noBlock = true;
        } else if (a == "--timeout" && args.empty()) {
            // Before the command word: the whole tool's bound; after it the
            // command's own option.
            if (++i >= argc)
                return tool.usage("--timeout needs a number of milliseconds (1 to 65535)");
            timeoutText = argv[i];
            hasTimeout = true;
        } else {
            args.push_back(a);
        }
    }
    unsigned long timeoutMs = 0;
    // Checked after the loop, so --help further along the line still works when the time-out is
    // wrong. The accepted range is the same as in timeoutOption().
    if (hasTimeout && (!parseNumber(timeoutText.c_str(), 65535, timeoutMs) || timeoutMs == 0))
        return tool.usage("--timeout needs a number of milliseconds (1 to 65535)");
    // Reading a log needs no interface.
    if (!args.empty() && args.front() == "monitor" && std::find(args.begin(), args.end(), "--read") != args.end())
        return tool.readLogCommand(std::vector<std::string>(args.begin() + 1, args.end()));
    if (!ifname)
        return tool.usage("no interface given (-i INTERFACE)");
    if (args.empty())
        return tool.usage("no command given");
    const std::string command = args.front();
    args.erase(args.begin());
    // Must name the same commands as the chain at the end of main(). One missing here is rejected
    // as unknown; one present only here would pass, open the interface and return exitUsage
    // without a message.
    static const char *const known[]
        = {"scan", "nmt", "read", "write", "monitor", "save", "apply", "diff", "lss", "program"};
    bool isKnown = false;
    for (const char *k : known)
        isKnown = isKnown || command == k;
    if (!isKnown)
        return tool.usage(("unknown command '" + command + "'").c_str());

    // Both parameter blocks are prepared because the kind of interface is known only after the
    // name has been classified. They stay in scope until main() ends, so the pointer chosen below
    // remains valid.
    _can_param canParam;
    _top_param topParam;
    presetInterfaceParams(&canParam, &topParam);
    const short library = classifyInterfaceName(ifname, &canParam, &topParam);
    // Only the SocketCAN library gets the CAN block; any other result is given the network block.
    // The pointer is untyped, so it has to match `library`, or initialize() would read the wrong
    // structure.
    void *param
        = library == CCANopenAccess::libSocketCAN ? static_cast<void *>(&canParam) : static_cast<void *>(&topParam);
    tool.gateway = library == CCANopenAccess::libCANopenOverTcpIp;
    // Set before opening, so that the user's limit is already in place when probe() waits for the
    // gateway's first answer.
    if (hasTimeout && tool.gateway)
        tool.access.setAnswerTimeout(static_cast<long>(timeoutMs));
    // A gateway must also answer: one harmless command finds a gateway that
    // accepts the connection but stays silent or refuses this client.
    bool opened = tool.access.initialize(library, -1, param, BAUDRATE_250K);
    // A gateway that fails the probe is treated exactly like one that could not be opened. On a
    // CAN interface the probe is skipped, so an empty bus is no error here.
    if (opened && tool.gateway && !tool.access.probe())
        opened = false;
    if (!opened)
        std::fprintf(stderr, "tessaro-net: cannot open %s: %s\n", ifname, tool.access.getErrorMessage().c_str());
    if (!opened) {
        if (tool.json)
            tool.jsonFailure(tool.access.getErrorMessage(), "\"interface\":" + jsonString(ifname) + ",");
        return exitInterface;
    }
    // Only these three take the general time-out as their own, which on a CAN interface sets the
    // SDO wait. A --timeout after the command word is applied later, inside the command, and so
    // replaces this one.
    if (hasTimeout && (command == "read" || command == "write" || command == "nmt"))
        tool.applyTimeout(static_cast<int>(timeoutMs));
    if (noBlock)
        tool.access.setBlockTransfer(false);
    // The Network is made only once the interface is open. It is declared after `tool`, so it is
    // destroyed first and the access object it was built on is still alive at that moment.
    tool.ifname = ifname;
    Network net(tool.access, tool.gateway);
    tool.net = &net;

    // The command word is already known to be valid, so exactly one branch runs. lss is given the
    // access object itself and not the Network, and like program it lives outside Tool, so both
    // get the JSON setting as an argument.
    int rc = exitUsage;
    if (command == "scan")
        rc = tool.scan(args);
    else if (command == "nmt")
        rc = tool.nmt(args);
    else if (command == "read")
        rc = tool.read(args);
    else if (command == "write")
        rc = tool.write(args);
    else if (command == "monitor")
        rc = tool.monitor(args);
    else if (command == "save")
        rc = tool.save(args);
    else if (command == "apply")
        rc = tool.apply(args);
    else if (command == "diff")
        rc = tool.diff(args);
    else if (command == "lss")
        rc = lssCommand(tool.access, tool.gateway, tool.json, args);
    else if (command == "program")
        rc = programCommand(net, tool.json, args);
    std::fflush(stdout);
    return rc;
}
