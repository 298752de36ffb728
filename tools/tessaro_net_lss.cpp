// tessaro-net lss ...: the layer setting services from the command line.
#include "tools/tessaro_net_lss.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "net/Lss.h"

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
                              "  lss assign FIRST                            node-ids FIRST, FIRST+1, ... to every\n"
                              "                                              unconfigured device, stored, then reset\n"
                              "  (lss takes --timeout MS, the LSS time-out, 100 by default)\n";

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

int failed(const char *what, const Outcome &o)
{
    std::fprintf(stderr, "tessaro-net: lss %s: %s\n", what, o.text.c_str());
    return exitFailed;
}

}  // namespace

int lssCommand(CCANopenAccess &access, bool gateway, std::vector<std::string> args)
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
    if (gateway) {
        std::fprintf(stderr, "tessaro-net: lss: the layer setting services need a CAN interface or a virtual bus, "
                             "not a gateway\n");
        return exitFailed;
    }
    Lss lss(access, timeout);
    const std::string what = args[0];
    args.erase(args.begin());
    std::vector<unsigned long> v(args.size());
    auto numbers = [&](unsigned long max) {
        for (size_t i = 0; i < args.size(); ++i)
            if (!number(args[i], max, v[i]))
                return false;
        return true;
    };

    if (what == "switch") {
        if (args.size() == 1 && (args[0] == "waiting" || args[0] == "config")) {
            const Outcome o = lss.switchGlobal(args[0] == "config");
            if (!o.ok)
                return failed("switch", o);
            std::printf("every device switched to %s\n", args[0] == "config" ? "configuration" : "waiting");
            return exitOk;
        }
        if (args.size() != 4)
            return usage("switch needs waiting, config or VENDOR PRODUCT REVISION SERIAL");
        if (!numbers(0xFFFFFFFFul))
            return exitUsage;
        const LssIdentity id{uint32_t(v[0]), uint32_t(v[1]), uint32_t(v[2]), uint32_t(v[3])};
        const Outcome o = lss.switchSelective(id);
        if (!o.ok)
            return failed("switch", o);
        std::printf("%s switched to configuration\n", lssIdentityText(id).c_str());
        return exitOk;
    }
    if (what == "configure") {
        if (args.size() != 1 || !numbers(255))
            return usage("configure needs a node-id (1 to 127, or 255 for unconfigured)");
        const Outcome o = lss.configureNodeId(int(v[0]));
        if (!o.ok)
            return failed("configure", o);
        std::printf("node-id %lu configured; it takes effect after 'lss store' and a reset\n", v[0]);
        return exitOk;
    }
    if (what == "bit-timing") {
        if (args.size() != 1 || !numbers(255))
            return usage("bit-timing needs an index of the standard table (0 to 8)");
        const Outcome o = lss.configureBitTiming(int(v[0]));
        if (!o.ok)
            return failed("bit-timing", o);
        std::printf("bit timing index %lu (%s) configured; it takes effect after 'lss activate'\n", v[0],
                    lssBitRateText(int(v[0])).c_str());
        return exitOk;
    }
    if (what == "activate") {
        if (args.size() != 1 || !numbers(0xFFFF))
            return usage("activate needs the switch delay in milliseconds (0 to 65535)");
        const Outcome o = lss.activateBitTiming(int(v[0]));
        if (!o.ok)
            return failed("activate", o);
        std::printf("bit timing activated with a switch delay of %lu ms\n", v[0]);
        return exitOk;
    }
    if (what == "store") {
        if (!args.empty())
            return usage("store takes no arguments");
        const Outcome o = lss.store();
        if (!o.ok)
            return failed("store", o);
        std::printf("configuration stored\n");
        return exitOk;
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
            return failed("inquire", o);
        std::printf("%s node-id %d%s\n", lssIdentityText(id).c_str(), node,
                    node == kLssUnconfigured ? " (unconfigured)" : "");
        return exitOk;
    }
    if (what == "identify") {
        bool found = false;
        Outcome o;
        if (args.size() == 1 && args[0] == "non-configured") {
            o = lss.identifyNonConfigured(found);
        } else if (args.size() == 6 && numbers(0xFFFFFFFFul)) {
            o = lss.identifyRemote(LssIdentity{uint32_t(v[0]), uint32_t(v[1]), uint32_t(v[2]), uint32_t(v[4])},
                                   LssIdentity{uint32_t(v[0]), uint32_t(v[1]), uint32_t(v[3]), uint32_t(v[5])}, found);
        } else {
            return usage("identify needs non-configured or VENDOR PRODUCT REV_LO REV_HI SERIAL_LO SERIAL_HI");
        }
        if (!o.ok)
            return failed("identify", o);
        std::printf("%s\n", found ? "a device answered" : "no device answered");
        return found ? exitOk : exitFailed;
    }
    if (what == "fastscan") {
        if (!args.empty())
            return usage("fastscan takes no arguments");
        LssIdentity id;
        bool found = false;
        const Outcome o = lss.fastscan(id, found);
        if (!o.ok)
            return failed("fastscan", o);
        if (!found) {
            std::printf("no unconfigured device answered\n");
            return exitFailed;
        }
        std::printf("%s (now in configuration)\n", lssIdentityText(id).c_str());
        return exitOk;
    }
    if (what == "assign") {
        if (args.size() != 1 || !numbers(255) || v[0] < 1 || v[0] > 127)
            return usage("assign needs the first node-id (1 to 127)");
        std::vector<LssAssigned> done;
        const Outcome o = lss.assign(int(v[0]), done);
        for (const LssAssigned &a : done)
            std::printf("%s -> node %d\n", lssIdentityText(a.identity).c_str(), a.node);
        if (!o.ok)
            return failed("assign", o);
        if (done.empty()) {
            std::printf("no unconfigured device answered\n");
            return exitFailed;
        }
        return exitOk;
    }
    return usage("unknown service '" + what + "'");
}
