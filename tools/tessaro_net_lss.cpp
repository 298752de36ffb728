// tessaro-net lss ...: the layer setting services from the command line.
#include "tools/tessaro_net_lss.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "net/Lss.h"
#include "tools/tessaro_net_json.h"

using namespace tnet;

// Parses one "lss" command line, runs the matching layer setting service and turns the answer into
// text or JSON and an exit code. lssCommand strips --timeout, takes the next word as the service
// name and looks it up in kServices, whose row says how many arguments to expect and how large
// they may be. The arguments, their numbers, the Lss object and the Reply then travel to the row's
// handler in an LssRun. Handlers print through Reply, either directly or by way of outcome, so the
// two output modes stay out of them. Wrong arguments go to stderr as text, even with --json.
const char *const kLssUsage = "  lss switch waiting|config                   switch state global\n"
                              "  lss switch VENDOR PRODUCT REVISION SERIAL   switch one device to configuration\n"
                              "  lss configure NODE                          node-id 1..127 (255: unconfigured)\n"
                              "  lss bit-timing INDEX                        index of the standard table (0..8)\n"
                              "  lss activate DELAY_MS                       switch to the configured bit timing\n"
                              "  lss store                                   store node-id and bit timing\n"
                              "  lss inquire                                 identity and node-id\n"
                              "  lss identify VENDOR PRODUCT REV_LO REV_HI SERIAL_LO SERIAL_HI\n"
                              "  lss identify non-configured\n"
                              "  lss fastscan                                identity of one unconfigured device\n"
                              "  lss assign FIRST                            free node-ids FIRST, FIRST+1, ... to\n"
                              "                                              every unconfigured device, stored; each\n"
                              "                                              boots up with it (no NMT to every node)\n"
                              "  (lss takes --timeout MS, the LSS time-out, 100 by default; with --json each\n"
                              "  answer is one object per line: \"service\", the values, \"ok\" and \"error\",\n"
                              "  and assign gives one object per device)\n";

namespace {

// Every handler's return value is passed on unchanged as lssCommand's result, so these must match
// the codes promised in the header.
enum { exitOk = 0, exitFailed = 1, exitUsage = 2 };

// Returns the exit code so that callers can write "return usage(...)".
int usage(const std::string &why)
{
    std::fprintf(stderr, "tessaro-net: lss: %s\n", why.c_str());
    return exitUsage;
}

// Reads decimal, 0x hex or leading-zero octal, because strtoul gets base 0: "0x1F" is 31 and "010"
// is 8. It names the bad argument on stderr itself, so a caller needs no message of its own. v may
// have been overwritten even when the result is false.
bool number(const std::string &text, unsigned long max, unsigned long &v)
{
    // strtoul would accept a sign and wrap "-1" round to a huge value, so signs are refused before
    // it runs.
    if (text.empty() || text[0] == '-' || text[0] == '+')
        return false;
    // strtoul sets errno on overflow but never clears it; without this an earlier error would make
    // a good number look bad.
    errno = 0;
    char *end = nullptr;
    v = std::strtoul(text.c_str(), &end, 0);
    // The end pointer must have reached the terminator, so "12ms" is refused and not read as 12.
    if (errno != 0 || *end != '\0' || v > max) {
        std::fprintf(stderr, "tessaro-net: lss: '%s' is not a number from 0 to %lu\n", text.c_str(), max);
        return false;
    }
    return true;
}

// The members of a JSON object, each with its leading comma.
std::string field(const char *key, unsigned long v)
{
    return std::string(",\"") + key + "\":" + std::to_string(v);
}
std::string field(const char *key, const std::string &v)
{
    return std::string(",\"") + key + "\":" + jsonString(v);
}
// Has its own name because a bool passed to field would convert to unsigned long and print as 1 or
// 0.
std::string boolField(const char *key, bool v)
{
    return std::string(",\"") + key + "\":" + (v ? "true" : "false");
}

// An identity as numbers (the keys scan uses for the same values) and as
// the text form with its hex numbers.
std::string identityFields(const LssIdentity &id)
{
    return field("vendorId", id.vendor) + field("productCode", id.product) + field("revision", id.revision)
           + field("serial", id.serial) + field("identity", lssIdentityText(id));
}

// What one service prints: its text line, or with --json one object per
// line, {"service":...,<values>,"ok":...[,"error":...]}.  Failures also go
// to stderr as text in both modes.
class Reply
{
public:
    // The service name is copied as typed and heads every JSON line and every failure text.
    Reply(bool json, const std::string &service)
        : m_json(json)
        , m_service(service)
    { }

    // fields is either empty or starts with a comma, since it is pasted straight after the service
    // value. Empty fields give {"service":"store","ok":true}; field("node", 5) gives
    // {"service":"configure","node":5,"ok":true}.
    void line(const std::string &fields, bool ok, const std::string &error = "") const
    {
        std::printf("{\"service\":%s%s,\"ok\":%s%s}\n", jsonString(m_service).c_str(), fields.c_str(),
                    ok ? "true" : "false", ok ? "" : field("error", error).c_str());
    }

    // An empty text prints nothing in text mode, while JSON mode still prints its object.
    int done(const std::string &fields, const std::string &text) const
    {
        if (m_json)
            line(fields, true);
        else if (!text.empty())
            std::printf("%s\n", text.c_str());
        return exitOk;
    }

    // In JSON mode the error appears twice, in the object on stdout and as text on stderr; in text
    // mode stdout stays empty.
    int failed(const std::string &error, const std::string &fields = "") const
    {
        if (m_json)
            line(fields, false, error);
        std::fprintf(stderr, "tessaro-net: lss %s: %s\n", m_service.c_str(), error.c_str());
        return exitFailed;
    }

    // Nobody answered: a text line on stdout as before, in JSON a failure
    // with "found":false.
    int notFound(const std::string &fields, const std::string &text) const
    {
        // Text mode returns before failed, so the message goes to stdout and not to stderr, yet
        // the exit code is still 1.
        if (!m_json) {
            std::printf("%s\n", text.c_str());
            return exitFailed;
        }
        return failed(text, fields + boolField("found", false));
    }

private:
    bool m_json;
    std::string m_service;
};

// One run of a service: the layer setting services, how to answer, what
// to say when the arguments are wrong, the arguments after the service's
// name and, once read, their numbers.
struct LssRun {
    // Both references point at locals of lssCommand, so an LssRun must not outlive that call.
    Lss &lss;
    const Reply &reply;
    const char *usage;
    std::vector<std::string> args;
    // Must already be as long as args, because numbers writes by index and does not grow it. The
    // entries are zero until numbers has run.
    std::vector<unsigned long> v;

    // Every argument a number up to max, into v; the first that is not
    // one is named on stderr.
    bool numbers(unsigned long max)
    {
        for (size_t i = 0; i < args.size(); ++i)
            if (!number(args[i], max, v[i]))
                return false;
        return true;
    }
};

// The result of a service that changes something: its fields, and the
// text line when it is done.
int outcome(const LssRun &run, const Outcome &o, const std::string &fields, const std::string &text)
{
    if (!o.ok)
        return run.reply.failed(o.text, fields);
    return run.reply.done(fields, text);
}

// One word addresses every device, four numbers address one. The table row leaves both the count
// and the number check to this function.
int lssSwitch(LssRun &run)
{
    if (run.args.size() == 1 && (run.args[0] == "waiting" || run.args[0] == "config")) {
        // "config" is spelled out so that the "state" value is the same one the four-number form
        // and fastscan report.
        const std::string state = run.args[0] == "config" ? "configuration" : "waiting";
        const Outcome o = run.lss.switchGlobal(run.args[0] == "config");
        return outcome(run, o, field("state", state), "every device switched to " + state);
    }
    if (run.args.size() != 4)
        return usage(run.usage);
    // number has already named the bad argument on stderr, so only the exit code is left to
    // return.
    if (!run.numbers(0xFFFFFFFFul))
        return exitUsage;
    const std::vector<unsigned long> &v = run.v;
    const LssIdentity id{uint32_t(v[0]), uint32_t(v[1]), uint32_t(v[2]), uint32_t(v[3])};
    const std::string fields = identityFields(id) + field("state", std::string("configuration"));
    const Outcome o = run.lss.switchSelective(id);
    return outcome(run, o, fields, lssIdentityText(id) + " switched to configuration");
}

// Numbers up to 255 get this far, as 255 stands for unconfigured; a value such as 200 is passed on
// too, and the Outcome decides what is reported.
int lssConfigure(LssRun &run)
{
    const Outcome o = run.lss.configureNodeId(int(run.v[0]));
    return outcome(run, o, field("node", run.v[0]),
                   "node-id " + std::to_string(run.v[0])
                       + " configured; 'lss store' keeps it; a device without a node-id takes it"
                         " on 'lss switch waiting', one with a node-id on a reset");
}

int lssBitTiming(LssRun &run)
{
    // An index without a rate text leaves "bitRate" out of the JSON but is still sent on, so the
    // answer to it comes from configureBitTiming.
    const std::string rate = lssBitRateText(int(run.v[0]));
    std::string fields = field("index", run.v[0]);
    if (!rate.empty())
        fields += field("bitRate", rate);
    const Outcome o = run.lss.configureBitTiming(int(run.v[0]));
    return outcome(run, o, fields,
                   "bit timing index " + std::to_string(run.v[0]) + " (" + rate
                       + ") configured; it takes effect after 'lss activate'");
}

int lssActivate(LssRun &run)
{
    const Outcome o = run.lss.activateBitTiming(int(run.v[0]));
    return outcome(run, o, field("delayMs", run.v[0]),
                   "bit timing activated with a switch delay of " + std::to_string(run.v[0]) + " ms");
}

int lssStore(LssRun &run)
{
    return outcome(run, run.lss.store(), "", "configuration stored");
}

// Two requests make one answer. The node-id is asked for only after the identity succeeded, and if
// either fails the reply carries the error alone, without an identity that may already have been
// read.
int lssInquire(LssRun &run)
{
    LssIdentity id;
    int node = 0;
    Outcome o = run.lss.inquireIdentity(id);
    if (o.ok)
        o = run.lss.inquireNodeId(node);
    if (!o.ok)
        return run.reply.failed(o.text);
    const bool unconfigured = node == kLssUnconfigured;
    return run.reply.done(
        identityFields(id) + field("node", static_cast<unsigned long>(node)) + boolField("unconfigured", unconfigured),
        lssIdentityText(id) + " node-id " + std::to_string(node) + (unconfigured ? " (unconfigured)" : ""));
}

// Three results are kept apart: a service error, nobody answering (exit 1 with "found":false) and
// an answer. The found flag counts only when the Outcome is ok.
int lssIdentify(LssRun &run)
{
    bool found = false;
    Outcome o;
    std::string fields;
    const std::vector<unsigned long> &v = run.v;
    if (run.args.size() == 1 && run.args[0] == "non-configured") {
        fields = boolField("nonConfigured", true);
        // v is not touched on this path; its single entry stands for the word "non-configured" and
        // stays zero.
        o = run.lss.identifyNonConfigured(found);
    } else if (run.args.size() == 6 && run.numbers(0xFFFFFFFFul)) {
        fields = field("vendorId", v[0]) + field("productCode", v[1]) + field("revisionLow", v[2])
                 + field("revisionHigh", v[3]) + field("serialLow", v[4]) + field("serialHigh", v[5]);
        // Each range arrives as a low and high pair, while the call takes one identity of lows and
        // one of highs. Arguments 1 2 3 4 5 6 become {1,2,3,5} and {1,2,4,6}; vendor and product
        // are the same in both, as they are not ranges.
        o = run.lss.identifyRemote(LssIdentity{uint32_t(v[0]), uint32_t(v[1]), uint32_t(v[2]), uint32_t(v[4])},
                                   LssIdentity{uint32_t(v[0]), uint32_t(v[1]), uint32_t(v[3]), uint32_t(v[5])}, found);
    } else {
        // Also reached when six arguments were given but one is not a number; then number's line
        // comes first and this one follows.
        return usage(run.usage);
    }
    if (!o.ok)
        return run.reply.failed(o.text, fields);
    if (!found)
        return run.reply.notFound(fields, "no device answered");
    return run.reply.done(fields + boolField("found", true), "a device answered");
}

int lssFastscan(LssRun &run)
{
    LssIdentity id;
    bool found = false;
    const Outcome o = run.lss.fastscan(id, found);
    if (!o.ok)
        return run.reply.failed(o.text);
    if (!found)
        return run.reply.notFound("", "no unconfigured device answered");
    return run.reply.done(boolField("found", true) + identityFields(id) + field("state", std::string("configuration")),
                          lssIdentityText(id) + " (now in configuration)");
}

int lssAssign(LssRun &run)
{
    // The table lets 0 to 255 through, so the narrower node-id range is checked here before
    // anything is sent.
    if (run.v[0] < 1 || run.v[0] > 127)
        return usage(run.usage);
    std::vector<LssAssigned> done;
    const Outcome o = run.lss.assign(int(run.v[0]), done);
    // Devices are reported before the outcome is looked at, so those assigned before a failure
    // still show up. In JSON such a run gives one object per device and then the failure object.
    for (const LssAssigned &a : done)
        run.reply.done(identityFields(a.identity) + field("node", static_cast<unsigned long>(a.node))
                           + boolField("bootedUp", a.bootedUp),
                       lssIdentityText(a.identity) + " -> node " + std::to_string(a.node)
                           + (a.bootedUp ? "" : " (stored; no boot-up seen)"));
    if (!o.ok)
        return run.reply.failed(o.text, field("first", run.v[0]));
    // Ending well with an empty list means there was nothing to assign, which counts as not found
    // and exits with 1.
    if (done.empty())
        return run.reply.notFound(field("first", run.v[0]), "no unconfigured device answered");
    // Each device has had its own line by now, so there is no closing line.
    return exitOk;
}

// A service of "lss": its name, its arguments and what to say when they
// are wrong, and the function that runs it.
struct LssService {
    const char *name;
    size_t args;        // how many it takes; anyArgs: the handler checks them
    // Not looked at for rows with anyArgs, which is why those carry 0.
    unsigned long max;  // with a count: each argument a number up to this
    const char *usage;
    int (*handler)(LssRun &run);
};

// The largest size_t, which no real argument count reaches, so it cannot be mistaken for one.
const size_t anyArgs = static_cast<size_t>(-1);

// The services, in the order "needs a service" names them: a new one is
// one row and one function.
const LssService kServices[] = {
    {"switch", anyArgs, 0, "switch needs waiting, config or VENDOR PRODUCT REVISION SERIAL", lssSwitch},
    {"configure", 1, 255, "configure needs a node-id (1 to 127, or 255 for unconfigured)", lssConfigure},
    {"bit-timing", 1, 255, "bit-timing needs an index of the standard table (0 to 8)", lssBitTiming},
    {"activate", 1, 0xFFFF, "activate needs the switch delay in milliseconds (0 to 65535)", lssActivate},
    {"store", 0, 0, "store takes no arguments", lssStore},
    {"inquire", 0, 0, "inquire takes no arguments", lssInquire},
    {"identify", anyArgs, 0, "identify needs non-configured or VENDOR PRODUCT REV_LO REV_HI SERIAL_LO SERIAL_HI",
     lssIdentify},
    {"fastscan", 0, 0, "fastscan takes no arguments", lssFastscan},
    {"assign", 1, 255, "assign needs the first node-id (1 to 127)", lssAssign},
};

// Takes "--timeout MS" out of the arguments; false when it is wrong.
bool takeTimeout(std::vector<std::string> &args, int &timeout)
{
    // Looks at every position, so the option may stand before or after the service name. Only the
    // first one is taken out; a second stays behind as an ordinary argument.
    for (size_t i = 0; i < args.size(); ++i)
        if (args[i] == "--timeout") {
            unsigned long v = 0;
            // A missing value, a bad number and 0 all fail here, which leaves 1 to 60000. For a
            // bad number, number prints its own line before the caller's.
            if (i + 1 >= args.size() || !number(args[i + 1], 60000, v) || v == 0)
                return false;
            timeout = static_cast<int>(v);
            // Removes the option and its value together. The indices shift with that, and the loop
            // ends right after.
            args.erase(args.begin() + long(i), args.begin() + long(i) + 2);
            break;
        }
    return true;
}

std::string serviceNames()
{
    std::string names;
    for (const LssService &s : kServices)
        names += (names.empty() ? "" : ", ") + std::string(s.name);
    return names;
}

}  // namespace

int lssCommand(CCANopenAccess &access, bool gateway, bool json, std::vector<std::string> args)
{
    int timeout = 100;
    // Must come before args[0] is read as the service name, or "lss --timeout 200 inquire" would
    // look for a service called "--timeout".
    if (!takeTimeout(args, timeout))
        return usage("--timeout needs milliseconds (1 to 60000)");
    if (args.empty())
        return usage("needs a service (" + serviceNames() + ")");
    const std::string what = args[0];
    args.erase(args.begin());
    const Reply reply(json, what);
    // Checked before the name is looked up, so over a gateway even an unknown service gets this
    // failure with exit 1, not a usage error.
    if (gateway)
        return reply.failed("the layer setting services need a CAN interface or a virtual bus, not a gateway");
    Lss lss(access, timeout);
    for (const LssService &s : kServices) {
        if (what != s.name)
            continue;
        // args no longer holds the service name, and v is given the same length, as numbers
        // requires.
        LssRun run{lss, reply, s.usage, args, std::vector<unsigned long>(args.size())};
        // The count is compared first, so numbers runs only on the expected arguments. Handlers
        // with a fixed count can therefore use v[0] unchecked.
        if (s.args != anyArgs && (args.size() != s.args || !run.numbers(s.max)))
            return usage(s.usage);
        return s.handler(run);
    }
    return usage("unknown service '" + what + "'");
}
