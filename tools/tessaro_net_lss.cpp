// tessaro-net lss ...: the layer setting services from the command line.
#include "tools/tessaro_net_lss.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "net/Lss.h"
#include "tools/tessaro_net_json.h"

using namespace tnet;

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

enum { exitOk = 0, exitFailed = 1, exitUsage = 2 };

int usage(const std::string &why)
{
    std::fprintf(stderr, "tessaro-net: lss: %s\n", why.c_str());
    return exitUsage;
}

bool number(const std::string &text, unsigned long max, unsigned long &v)
{
    if (text.empty() || text[0] == '-' || text[0] == '+')
        return false;
    errno = 0;
    char *end = nullptr;
    v = std::strtoul(text.c_str(), &end, 0);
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
    Reply(bool json, const std::string &service)
        : m_json(json)
        , m_service(service)
    { }

    void line(const std::string &fields, bool ok, const std::string &error = "") const
    {
        std::printf("{\"service\":%s%s,\"ok\":%s%s}\n", jsonString(m_service).c_str(), fields.c_str(),
                    ok ? "true" : "false", ok ? "" : field("error", error).c_str());
    }

    int done(const std::string &fields, const std::string &text) const
    {
        if (m_json)
            line(fields, true);
        else if (!text.empty())
            std::printf("%s\n", text.c_str());
        return exitOk;
    }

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

}  // namespace

int lssCommand(CCANopenAccess &access, bool gateway, bool json, std::vector<std::string> args)
{
    int timeout = 100;
    for (size_t i = 0; i < args.size(); ++i)
        if (args[i] == "--timeout") {
            unsigned long v = 0;
            if (i + 1 >= args.size() || !number(args[i + 1], 60000, v) || v == 0)
                return usage("--timeout needs milliseconds (1 to 60000)");
            timeout = static_cast<int>(v);
            args.erase(args.begin() + long(i), args.begin() + long(i) + 2);
            break;
        }
    if (args.empty())
        return usage("needs a service (switch, configure, bit-timing, activate, store, inquire, identify, "
                     "fastscan, assign)");
    const std::string what = args[0];
    args.erase(args.begin());
    const Reply reply(json, what);
    if (gateway)
        return reply.failed("the layer setting services need a CAN interface or a virtual bus, not a gateway");
    Lss lss(access, timeout);
    std::vector<unsigned long> v(args.size());
    auto numbers = [&](unsigned long max) {
        for (size_t i = 0; i < args.size(); ++i)
            if (!number(args[i], max, v[i]))
                return false;
        return true;
    };

    if (what == "switch") {
        if (args.size() == 1 && (args[0] == "waiting" || args[0] == "config")) {
            const std::string state = args[0] == "config" ? "configuration" : "waiting";
            const Outcome o = lss.switchGlobal(args[0] == "config");
            if (!o.ok)
                return reply.failed(o.text, field("state", state));
            return reply.done(field("state", state), "every device switched to " + state);
        }
        if (args.size() != 4)
            return usage("switch needs waiting, config or VENDOR PRODUCT REVISION SERIAL");
        if (!numbers(0xFFFFFFFFul))
            return exitUsage;
        const LssIdentity id{uint32_t(v[0]), uint32_t(v[1]), uint32_t(v[2]), uint32_t(v[3])};
        const std::string fields = identityFields(id) + field("state", std::string("configuration"));
        const Outcome o = lss.switchSelective(id);
        if (!o.ok)
            return reply.failed(o.text, fields);
        return reply.done(fields, lssIdentityText(id) + " switched to configuration");
    }
    if (what == "configure") {
        if (args.size() != 1 || !numbers(255))
            return usage("configure needs a node-id (1 to 127, or 255 for unconfigured)");
        const std::string fields = field("node", v[0]);
        const Outcome o = lss.configureNodeId(int(v[0]));
        if (!o.ok)
            return reply.failed(o.text, fields);
        return reply.done(fields, "node-id " + std::to_string(v[0])
                                      + " configured; 'lss store' keeps it; a device without a node-id takes it"
                                        " on 'lss switch waiting', one with a node-id on a reset");
    }
    if (what == "bit-timing") {
        if (args.size() != 1 || !numbers(255))
            return usage("bit-timing needs an index of the standard table (0 to 8)");
        const std::string rate = lssBitRateText(int(v[0]));
        std::string fields = field("index", v[0]);
        if (!rate.empty())
            fields += field("bitRate", rate);
        const Outcome o = lss.configureBitTiming(int(v[0]));
        if (!o.ok)
            return reply.failed(o.text, fields);
        return reply.done(fields, "bit timing index " + std::to_string(v[0]) + " (" + rate
                                      + ") configured; it takes effect after 'lss activate'");
    }
    if (what == "activate") {
        if (args.size() != 1 || !numbers(0xFFFF))
            return usage("activate needs the switch delay in milliseconds (0 to 65535)");
        const std::string fields = field("delayMs", v[0]);
        const Outcome o = lss.activateBitTiming(int(v[0]));
        if (!o.ok)
            return reply.failed(o.text, fields);
        return reply.done(fields, "bit timing activated with a switch delay of " + std::to_string(v[0]) + " ms");
    }
    if (what == "store") {
        if (!args.empty())
            return usage("store takes no arguments");
        const Outcome o = lss.store();
        if (!o.ok)
            return reply.failed(o.text);
        return reply.done("", "configuration stored");
    }
    if (what == "inquire") {
        if (!args.empty())
            return usage("inquire takes no arguments");
        LssIdentity id;
        int node = 0;
        Outcome o = lss.inquireIdentity(id);
        if (o.ok)
            o = lss.inquireNodeId(node);
        if (!o.ok)
            return reply.failed(o.text);
        const bool unconfigured = node == kLssUnconfigured;
        return reply.done(identityFields(id) + field("node", static_cast<unsigned long>(node))
                              + boolField("unconfigured", unconfigured),
                          lssIdentityText(id) + " node-id " + std::to_string(node)
                              + (unconfigured ? " (unconfigured)" : ""));
    }
    if (what == "identify") {
        bool found = false;
        Outcome o;
        std::string fields;
        if (args.size() == 1 && args[0] == "non-configured") {
            fields = boolField("nonConfigured", true);
            o = lss.identifyNonConfigured(found);
        } else if (args.size() == 6 && numbers(0xFFFFFFFFul)) {
            fields = field("vendorId", v[0]) + field("productCode", v[1]) + field("revisionLow", v[2])
                     + field("revisionHigh", v[3]) + field("serialLow", v[4]) + field("serialHigh", v[5]);
            o = lss.identifyRemote(LssIdentity{uint32_t(v[0]), uint32_t(v[1]), uint32_t(v[2]), uint32_t(v[4])},
                                   LssIdentity{uint32_t(v[0]), uint32_t(v[1]), uint32_t(v[3]), uint32_t(v[5])}, found);
        } else {
            return usage("identify needs non-configured or VENDOR PRODUCT REV_LO REV_HI SERIAL_LO SERIAL_HI");
        }
        if (!o.ok)
            return reply.failed(o.text, fields);
        if (!found)
            return reply.notFound(fields, "no device answered");
        return reply.done(fields + boolField("found", true), "a device answered");
    }
    if (what == "fastscan") {
        if (!args.empty())
            return usage("fastscan takes no arguments");
        LssIdentity id;
        bool found = false;
        const Outcome o = lss.fastscan(id, found);
        if (!o.ok)
            return reply.failed(o.text);
        if (!found)
            return reply.notFound("", "no unconfigured device answered");
        return reply.done(boolField("found", true) + identityFields(id) + field("state", std::string("configuration")),
                          lssIdentityText(id) + " (now in configuration)");
    }
    if (what == "assign") {
        if (args.size() != 1 || !numbers(255) || v[0] < 1 || v[0] > 127)
            return usage("assign needs the first node-id (1 to 127)");
        std::vector<LssAssigned> done;
        const Outcome o = lss.assign(int(v[0]), done);
        for (const LssAssigned &a : done)
            reply.done(identityFields(a.identity) + field("node", static_cast<unsigned long>(a.node))
                           + boolField("bootedUp", a.bootedUp),
                       lssIdentityText(a.identity) + " -> node " + std::to_string(a.node)
                           + (a.bootedUp ? "" : " (stored; no boot-up seen)"));
        if (!o.ok)
            return reply.failed(o.text, field("first", v[0]));
        if (done.empty())
            return reply.notFound(field("first", v[0]), "no unconfigured device answered");
        return exitOk;
    }
    return usage("unknown service '" + what + "'");
}
