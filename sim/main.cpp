// tessaro-sim: simulated CANopen nodes and a CiA 309-3 gateway on a CAN bus.
//
//   tessaro-sim --bus vcan0 --node 5=device.eds [--node 6=other.eds ...]
//               [--gateway [ADDR:]PORT] [--trace] [--mute NODE] [--delay MS]
//
// The bus is a SocketCAN interface of that name when the kernel has one,
// else the virtual bus of that name; when no virtual bus of that name runs,
// the simulator brings one up for as long as it runs.
#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "cop/vcan_bus.h"
#include "sim/SimEdsLoad.h"
#include "sim/SimGateway.h"
#include "sim/SimNode.h"
#include "sim/SimRunner.h"
#include "tessaro_version.h"

#include "sim/main_vcsid.h"

using namespace tsim;

namespace {

enum ExitCode { exitOk = 0, exitUsage = 1, exitDataSheet = 2, exitBus = 3, exitGateway = 4 };

int g_signalPipe[2] = {-1, -1};

void onSignal(int)
{
    const char b = 1;
    ssize_t r = write(g_signalPipe[1], &b, 1);
    (void)r;
}

void usage(FILE *to)
{
    fprintf(to, "usage: tessaro-sim --bus NAME [--node ID=FILE.eds ...] [--gateway [ADDR:]PORT]\n"
                "                   [--trace] [--mute ID] [--delay MS] [--no-block] [--fixed-strings]\n"
                "                   [--emcy ID=CODE[:REG]] [--control] [--strict-gateway]\n"
                "                   [--gateway-open] [--gateway-idle MS]\n"
                "  --bus NAME        SocketCAN interface or virtual bus (at most 15 characters)\n"
                "  --node ID=FILE    serve node ID (1..127) with the objects of the data sheet FILE;\n"
                "                    ID 255: an unconfigured device that answers only the layer\n"
                "                    setting services until it has been given a node-id\n"
                "  --serial N        serial number (0x1018 sub-index 4) of the device of the\n"
                "                    --node before it\n"
                "  --gateway A:P     accept CiA 309-3 command lines on TCP (A defaults to 127.0.0.1;\n"
                "                    port 0 picks a free port, shown in the ready line)\n"
                "  --trace           print every frame on the bus\n"
                "  --mute ID         node ID never answers SDO requests\n"
                "  --delay MS        hold every SDO answer back for MS milliseconds\n"
                "  --no-block        refuse SDO block transfers (abort 0x05040001)\n"
                "  --fixed-strings   strings and octet strings with a default value hold its size:\n"
                "                    longer ones refused (0x06070012), shorter octet strings too\n"
                "                    (0x06070013)\n"
                "  --strict-gateway  the gateway offers only what real gateways do (no init,\n"
                "                    info, send, receive)\n"
                "  --gateway-open    allow a gateway address other than loopback\n"
                "  --gateway-idle MS disconnect a gateway client silent for MS ms (30000)\n"
                "  --emcy ID=CODE[:REG]  node ID sends an emergency once it is up\n"
                "  --control         read control lines from standard input:\n"
                "                    emcy NODE CODE [REGISTER [BYTE...]]\n"
                "  --help            print this text\n"
                "  --version         print the version and the version identification of every module\n"
                "Without --node the simulator only keeps the bus up.\n");
}

bool parseNodeId(const std::string &text, int &id)
{
    co::Number n;
    if (!co::parseNumber(text, n) || n.negative || n.magnitude < 1 || n.magnitude > 127)
        return false;
    id = static_cast<int>(n.magnitude);
    return true;
}

/* Joins the bus; brings up a virtual bus when there is neither an interface
 * nor a running virtual bus of that name. */
int joinBus(const std::string &name, vcan_hub *&hub, std::string &error)
{
    int fd = vcan_open(name.c_str());
    if (fd < 0 && errno == ENODEV) {
        vcan_hub *started = nullptr;
        fd = vcan_join_or_host(name.c_str(), &started);
        if (started)
            hub = started;
    }
    const char *problem = vcan_bus_dir_problem();
    if (fd < 0)
        error = std::string("cannot join bus ") + name + ": " + strerror(errno)
                + (problem ? std::string(" (") + problem + ")" : std::string());
    return fd;
}

struct Options {
    std::string bus;
    std::vector<std::pair<int, std::string>> nodes;
    std::vector<long long> serials;  // per node; -1: the data sheet's
    bool gateway = false;
    std::string gatewayHost = "127.0.0.1";
    uint16_t gatewayPort = 0;
    bool trace = false;
    std::vector<int> muted;
    unsigned delayMs = 0;
    bool noBlock = false;
    bool fixedStrings = false;
    bool strictGateway = false;
    bool gatewayOpen = false;
    unsigned gatewayIdleMs = CSimGateway::defaultIdleTimeoutMs;
    bool control = false;
    struct Emergency {
        BYTE node;
        WORD code;
        BYTE reg;
    };
    std::vector<Emergency> emergencies;
};

int parseArgs(int argc, char **argv, Options &o)
{
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            usage(stdout);
            exit(exitOk);
        }
        if (a == "--version") {
            printf("tessaro-sim %s\n", TESSARO_VERSION);
            printf("%s\n%s\n%s\n%s\n%s\n%s\n", VCS_ID, CSimDictionary::version(), CSimNode::version(),
                   CSimSdoClient::version(), CSimGateway::version(), simEdsLoad_version());
            printf("%s\n%s\n", CSimSdoServer::version(), CSimRunner::version());
            exit(exitOk);
        }
        if (a == "--trace") {
            o.trace = true;
            continue;
        }
        if (a == "--no-block") {
            o.noBlock = true;
            continue;
        }
        if (a == "--fixed-strings") {
            o.fixedStrings = true;
            continue;
        }
        if (a == "--strict-gateway") {
            o.strictGateway = true;
            continue;
        }
        if (a == "--gateway-open") {
            o.gatewayOpen = true;
            continue;
        }
        if (a == "--control") {
            o.control = true;
            continue;
        }
        if (i + 1 >= argc) {
            fprintf(stderr, "tessaro-sim: %s needs a value\n", a.c_str());
            return exitUsage;
        }
        const std::string v = argv[++i];
        if (a == "--bus") {
            o.bus = v;
        } else if (a == "--node") {
            size_t eq = v.find('=');
            int id;
            if (eq == std::string::npos || eq + 1 == v.size()) {
                fprintf(stderr, "tessaro-sim: --node %s: expected ID=FILE\n", v.c_str());
                return exitUsage;
            }
            if (v.substr(0, eq) == "255" || v.substr(0, eq) == "0xFF" || v.substr(0, eq) == "0xff") {
                id = CSimLssSlave::unconfigured;
            } else if (!parseNodeId(v.substr(0, eq), id)) {
                fprintf(stderr, "tessaro-sim: bad node-id \"%s\": a node-id is 1 to 127 (255: unconfigured)\n",
                        v.substr(0, eq).c_str());
                return exitUsage;
            }
            for (auto &n : o.nodes)
                if (n.first == id && id != CSimLssSlave::unconfigured) {
                    fprintf(stderr, "tessaro-sim: node-id %d given twice\n", id);
                    return exitUsage;
                }
            o.nodes.push_back({id, v.substr(eq + 1)});
            o.serials.push_back(-1);
        } else if (a == "--serial") {
            co::Number n;
            if (o.nodes.empty() || !co::parseNumber(v, n) || n.negative || n.magnitude > 0xFFFFFFFFull) {
                fprintf(stderr, "tessaro-sim: --serial %s: expected a 32-bit number after a --node\n", v.c_str());
                return exitUsage;
            }
            o.serials.back() = static_cast<long long>(n.magnitude);
        } else if (a == "--gateway") {
            o.gateway = true;
            std::string port = v;
            size_t colon = v.rfind(':');
            if (colon != std::string::npos) {
                o.gatewayHost = v.substr(0, colon);
                port = v.substr(colon + 1);
            }
            co::Number n;
            if (port.empty() || port.find_first_not_of("0123456789") != std::string::npos || !co::parseNumber(port, n)
                || n.magnitude > 65535) {
                fprintf(stderr, "tessaro-sim: --gateway %s: bad port\n", v.c_str());
                return exitUsage;
            }
            o.gatewayPort = static_cast<uint16_t>(n.magnitude);
        } else if (a == "--gateway-idle") {
            co::Number n;
            if (!co::parseNumber(v, n) || n.negative || n.magnitude < 1 || n.magnitude > 3600000) {
                fprintf(stderr, "tessaro-sim: --gateway-idle %s: expected milliseconds\n", v.c_str());
                return exitUsage;
            }
            o.gatewayIdleMs = static_cast<unsigned>(n.magnitude);
        } else if (a == "--emcy") {
            // ID=CODE[:REGISTER]
            size_t eq = v.find('='), colon = v.find(':');
            int id;
            co::Number code, reg;
            reg.magnitude = 0x01;
            if (eq == std::string::npos || !parseNodeId(v.substr(0, eq), id)
                || !co::parseNumber(v.substr(eq + 1, colon == std::string::npos ? std::string::npos : colon - eq - 1),
                                    code)
                || code.negative || code.magnitude > 0xFFFF
                || (colon != std::string::npos
                    && (!co::parseNumber(v.substr(colon + 1), reg) || reg.negative || reg.magnitude > 0xFF))) {
                fprintf(stderr, "tessaro-sim: --emcy %s: expected ID=CODE[:REGISTER]\n", v.c_str());
                return exitUsage;
            }
            o.emergencies.push_back(
                {static_cast<BYTE>(id), static_cast<WORD>(code.magnitude), static_cast<BYTE>(reg.magnitude)});
        } else if (a == "--mute") {
            int id;
            if (!parseNodeId(v, id)) {
                fprintf(stderr, "tessaro-sim: bad node-id \"%s\": a node-id is 1 to 127\n", v.c_str());
                return exitUsage;
            }
            o.muted.push_back(id);
        } else if (a == "--delay") {
            co::Number n;
            if (!co::parseNumber(v, n) || n.negative || n.magnitude > 600000) {
                fprintf(stderr, "tessaro-sim: --delay %s: expected milliseconds\n", v.c_str());
                return exitUsage;
            }
            o.delayMs = static_cast<unsigned>(n.magnitude);
        } else {
            fprintf(stderr, "tessaro-sim: unknown option %s\n", a.c_str());
            usage(stderr);
            return exitUsage;
        }
    }
    if (o.bus.empty()) {
        fprintf(stderr, "tessaro-sim: --bus NAME is required\n");
        usage(stderr);
        return exitUsage;
    }
    if (o.bus.size() > VCAN_NAME_MAX) {
        fprintf(stderr, "tessaro-sim: cannot join bus %s: the name is longer than %d characters\n", o.bus.c_str(),
                VCAN_NAME_MAX);
        return exitBus;
    }
    for (int m : o.muted)
        if (std::none_of(o.nodes.begin(), o.nodes.end(), [m](const auto &n) { return n.first == m; })) {
            fprintf(stderr, "tessaro-sim: --mute %d: no such node\n", m);
            return exitUsage;
        }
    return -1;
}

}  // namespace

int main(int argc, char **argv)
{
    setvbuf(stdout, nullptr, _IOLBF, 0);
    Options o;
    int rc = parseArgs(argc, argv, o);
    if (rc >= 0)
        return rc;

    // Builds the node of a data sheet for a node-id; the identity object
    // carries the serial number given.
    auto build = [&o](size_t i, BYTE id, std::string &error) -> std::unique_ptr<CSimNode> {
        CSimDictionary dict;
        std::vector<std::string> warnings;
        const std::string &path = o.nodes[i].second;
        if (!loadSimDictionary(path, id, dict, error, warnings))
            return nullptr;
        for (auto &w : warnings)
            fprintf(stderr, "tessaro-sim: node %d: warning: %s\n", o.nodes[i].first, w.c_str());
        if (o.serials[i] >= 0) {
            SimEntry e;
            if (SimEntry *old = dict.find(0x1018, 4))
                e = *old;
            e.index = 0x1018;
            e.subIndex = 4;
            e.dataType = 0x0007;
            e.access = acRO;
            if (e.name.empty())
                e.name = "Serial number";
            const uint32_t serial = static_cast<uint32_t>(o.serials[i]);
            e.defaultValue = {BYTE(serial), BYTE(serial >> 8), BYTE(serial >> 16), BYTE(serial >> 24)};
            e.value = e.defaultValue;
            dict.add(e);
        }
        auto node = std::make_unique<CSimNode>(id, dict);
        node->setResponseDelay(o.delayMs);
        if (std::find(o.muted.begin(), o.muted.end(), int(id)) != o.muted.end())
            node->setMuted(true);
        if (o.noBlock)
            node->setBlockTransfer(false);
        node->setFixedStrings(o.fixedStrings);
        return node;
    };
    std::vector<std::unique_ptr<CSimNode>> nodes;
    std::vector<std::unique_ptr<CSimLssSlave>> lssSlaves;
    for (size_t i = 0; i < o.nodes.size(); ++i) {
        const auto &n = o.nodes[i];
        std::string error;
        // An unconfigured device is loaded once with the lowest node-id, to
        // check its data sheet and read its identity.
        const BYTE loadId = n.first == CSimLssSlave::unconfigured ? 1 : static_cast<BYTE>(n.first);
        std::unique_ptr<CSimNode> node = build(i, loadId, error);
        if (!node) {
            fprintf(stderr, "tessaro-sim: node %d: %s\n", n.first, error.c_str());
            return exitDataSheet;
        }
        uint32_t identity[4] = {};
        for (int sub = 1; sub <= 4; ++sub)
            if (const SimEntry *e = node->dictionary().find(0x1018, static_cast<BYTE>(sub)))
                for (size_t b = 0; b < e->value.size() && b < 4; ++b)
                    identity[sub - 1] |= uint32_t(e->value[b]) << (8 * b);
        lssSlaves.push_back(std::make_unique<CSimLssSlave>(identity, static_cast<uint8_t>(n.first)));
        if (n.first != CSimLssSlave::unconfigured)
            nodes.push_back(std::move(node));
    }

    signal(SIGPIPE, SIG_IGN);
    if (pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) < 0) {
        perror("tessaro-sim: pipe");
        return exitBus;
    }
    struct sigaction sa {
    };
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);

    vcan_hub *hub = nullptr;
    std::string error;
    int busFd = joinBus(o.bus, hub, error);
    if (busFd < 0) {
        fprintf(stderr, "tessaro-sim: %s\n", error.c_str());
        if (hub)
            vcan_hub_stop(hub);
        return exitBus;
    }

    if (const char *problem = vcan_bus_dir_problem())
        fprintf(stderr, "tessaro-sim: warning: %s\n", problem);

    std::unique_ptr<CSimGateway> gateway;
    int gatewayFd = -1;
    if (o.gateway) {
        gatewayFd = joinBus(o.bus, hub, error);
        gateway = std::make_unique<CSimGateway>();
        if (gatewayFd < 0 || !gateway->listen(o.gatewayHost, o.gatewayPort, error, o.gatewayOpen)) {
            fprintf(stderr, "tessaro-sim: %s\n", error.c_str());
            if (gatewayFd >= 0)
                close(gatewayFd);
            close(busFd);
            if (hub)
                vcan_hub_stop(hub);
            return exitGateway;
        }
        gateway->setBus(gatewayFd, o.bus);
        gateway->setStrict(o.strictGateway);
        gateway->setIdleTimeout(o.gatewayIdleMs);
        gateway->setLog(stderr);
        if ((ntohl(inet_addr(gateway->address().c_str())) >> 24) != 127)
            fprintf(stderr,
                    "tessaro-sim: warning: the gateway listens on %s: everybody who reaches "
                    "this address can write the nodes and send frames on bus %s\n",
                    gateway->address().c_str(), o.bus.c_str());
    }

    CSimRunner runner(busFd, o.bus, simMonotonicMs);
    for (auto &n : nodes)
        runner.addNode(std::move(n));
    for (size_t i = 0; i < lssSlaves.size(); ++i)
        runner.addLssDevice(std::move(lssSlaves[i]), [&build, i](BYTE id) {
            std::string error;
            std::unique_ptr<CSimNode> node = build(i, id, error);
            if (!node)
                fprintf(stderr, "tessaro-sim: node %d: %s\n", int(id), error.c_str());
            return node;
        });
    runner.setGateway(gateway.get());
    runner.setStopFd(g_signalPipe[0]);
    if (o.trace)
        runner.setTrace(stdout);
    if (o.control)
        runner.setControl(STDIN_FILENO, stderr);
    runner.start();
    for (auto &e : o.emergencies) {
        std::string why;
        if (!runner.emergency(e.node, e.code, e.reg, {}, why))
            fprintf(stderr, "tessaro-sim: --emcy: %s\n", why.c_str());
    }

    std::string ready = "tessaro-sim ready: bus " + o.bus;
    if (!runner.nodes().empty()) {
        ready += ", nodes";
        for (auto &n : runner.nodes())
            ready += " " + std::to_string(n->nodeId());
    }
    const size_t unconfigured = std::count_if(o.nodes.begin(), o.nodes.end(), [](const std::pair<int, std::string> &n) {
        return n.first == CSimLssSlave::unconfigured;
    });
    if (unconfigured > 0)
        ready += ", unconfigured " + std::to_string(unconfigured);
    if (gateway)
        ready += ", gateway " + gateway->address() + ":" + std::to_string(gateway->port());
    printf("%s\n", ready.c_str());

    while (runner.runOnce())
        ;
    if (!runner.exitReason().empty()) {
        fprintf(stderr, "tessaro-sim: %s\n", runner.exitReason().c_str());
        rc = exitBus;
    }

    gateway.reset();
    if (gatewayFd >= 0)
        close(gatewayFd);
    close(busFd);
    if (hub)
        vcan_hub_stop(hub);
    fprintf(stderr, "tessaro-sim: stopped\n");
    return rc < 0 ? exitOk : rc;
}
