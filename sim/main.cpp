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
                "                   [--gateway-open] [--gateway-idle MS] [--program-area N]\n"
                "                   [--flash-rate BYTES/S]\n"
                "  --bus NAME        SocketCAN interface or virtual bus (at most 15 characters)\n"
                "  --node ID=FILE    serve node ID (1..127) with the objects of the data sheet FILE;\n"
                "                    ID 255: an unconfigured device that answers only the layer\n"
                "                    setting services until it has been given a node-id\n"
                "  --serial N        serial number (0x1018 sub-index 4) of the device of the\n"
                "                    --node before it\n"
                "  --program-area N  the device of the --node before it has N program areas\n"
                "                    (1..254): programs downloaded into 0x1F50, controlled by 0x1F51\n"
                "  --flash-rate BYTES/S  programs are written at most at this rate: the answers to\n"
                "                    program data wait for the flash\n"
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
    std::vector<long long> serials;      // per node; -1: the data sheet's
    std::vector<unsigned> programAreas;  // per node; 0: the data sheet's
    unsigned flashRate = 0;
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

// The handlers of the options: each takes the option's value (the
// switches none) into the options; false when the value is wrong, after
// saying why.

bool showHelp(Options &, const std::string &)
{
    usage(stdout);
    exit(exitOk);
}

bool showVersion(Options &, const std::string &)
{
    printf("tessaro-sim %s\n", TESSARO_VERSION);
    printf("%s\n%s\n%s\n%s\n%s\n%s\n", VCS_ID, CSimDictionary::version(), CSimNode::version(), CSimSdoClient::version(),
           CSimGateway::version(), simEdsLoad_version());
    printf("%s\n%s\n%s\n", CSimSdoServer::version(), CSimRunner::version(), CSimProgramAreas::version());
    exit(exitOk);
}

// A switch that sets one flag.
template <bool Options::*flag>
bool setFlag(Options &o, const std::string &)
{
    o.*flag = true;
    return true;
}

bool takeBus(Options &o, const std::string &v)
{
    o.bus = v;
    return true;
}

bool takeNode(Options &o, const std::string &v)
{
    size_t eq = v.find('=');
    int id;
    if (eq == std::string::npos || eq + 1 == v.size()) {
        fprintf(stderr, "tessaro-sim: --node %s: expected ID=FILE\n", v.c_str());
        return false;
    }
    if (v.substr(0, eq) == "255" || v.substr(0, eq) == "0xFF" || v.substr(0, eq) == "0xff") {
        id = CSimLssSlave::unconfigured;
    } else if (!parseNodeId(v.substr(0, eq), id)) {
        fprintf(stderr, "tessaro-sim: bad node-id \"%s\": a node-id is 1 to 127 (255: unconfigured)\n",
                v.substr(0, eq).c_str());
        return false;
    }
    for (auto &n : o.nodes)
        if (n.first == id && id != CSimLssSlave::unconfigured) {
            fprintf(stderr, "tessaro-sim: node-id %d given twice\n", id);
            return false;
        }
    o.nodes.push_back({id, v.substr(eq + 1)});
    o.serials.push_back(-1);
    o.programAreas.push_back(0);
    return true;
}

bool takeSerial(Options &o, const std::string &v)
{
    co::Number n;
    if (o.nodes.empty() || !co::parseNumber(v, n) || n.negative || n.magnitude > 0xFFFFFFFFull) {
        fprintf(stderr, "tessaro-sim: --serial %s: expected a 32-bit number after a --node\n", v.c_str());
        return false;
    }
    o.serials.back() = static_cast<long long>(n.magnitude);
    return true;
}

bool takeProgramAreas(Options &o, const std::string &v)
{
    co::Number n;
    if (o.nodes.empty() || !co::parseNumber(v, n) || n.negative || n.magnitude < 1
        || n.magnitude > CSimProgramAreas::maxAreas) {
        fprintf(stderr, "tessaro-sim: --program-area %s: expected 1 to %u program areas after a --node\n", v.c_str(),
                CSimProgramAreas::maxAreas);
        return false;
    }
    o.programAreas.back() = static_cast<unsigned>(n.magnitude);
    return true;
}

bool takeFlashRate(Options &o, const std::string &v)
{
    co::Number n;
    if (!co::parseNumber(v, n) || n.negative || n.magnitude < 1 || n.magnitude > 1000000000) {
        fprintf(stderr, "tessaro-sim: --flash-rate %s: expected bytes per second\n", v.c_str());
        return false;
    }
    o.flashRate = static_cast<unsigned>(n.magnitude);
    return true;
}

bool takeGateway(Options &o, const std::string &v)
{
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
        return false;
    }
    o.gatewayPort = static_cast<uint16_t>(n.magnitude);
    return true;
}

bool takeGatewayIdle(Options &o, const std::string &v)
{
    co::Number n;
    if (!co::parseNumber(v, n) || n.negative || n.magnitude < 1 || n.magnitude > 3600000) {
        fprintf(stderr, "tessaro-sim: --gateway-idle %s: expected milliseconds\n", v.c_str());
        return false;
    }
    o.gatewayIdleMs = static_cast<unsigned>(n.magnitude);
    return true;
}

// ID=CODE[:REGISTER]
bool takeEmergency(Options &o, const std::string &v)
{
    size_t eq = v.find('='), colon = v.find(':');
    int id;
    co::Number code, reg;
    reg.magnitude = 0x01;
    if (eq == std::string::npos || !parseNodeId(v.substr(0, eq), id)
        || !co::parseNumber(v.substr(eq + 1, colon == std::string::npos ? std::string::npos : colon - eq - 1), code)
        || code.negative || code.magnitude > 0xFFFF
        || (colon != std::string::npos
            && (!co::parseNumber(v.substr(colon + 1), reg) || reg.negative || reg.magnitude > 0xFF))) {
        fprintf(stderr, "tessaro-sim: --emcy %s: expected ID=CODE[:REGISTER]\n", v.c_str());
        return false;
    }
    o.emergencies.push_back(
        {static_cast<BYTE>(id), static_cast<WORD>(code.magnitude), static_cast<BYTE>(reg.magnitude)});
    return true;
}

bool takeMute(Options &o, const std::string &v)
{
    int id;
    if (!parseNodeId(v, id)) {
        fprintf(stderr, "tessaro-sim: bad node-id \"%s\": a node-id is 1 to 127\n", v.c_str());
        return false;
    }
    o.muted.push_back(id);
    return true;
}

bool takeDelay(Options &o, const std::string &v)
{
    co::Number n;
    if (!co::parseNumber(v, n) || n.negative || n.magnitude > 600000) {
        fprintf(stderr, "tessaro-sim: --delay %s: expected milliseconds\n", v.c_str());
        return false;
    }
    o.delayMs = static_cast<unsigned>(n.magnitude);
    return true;
}

// An option of the command line: its spelling, whether it takes the next
// argument as its value, and its handler.
struct Option {
    const char *name;
    bool takesValue;
    bool (*handle)(Options &o, const std::string &value);
};

// The options: a new one is one row and, unless it only sets a flag, one
// function (and its lines in the usage text).
const Option kOptions[] = {
    {"--help", false, showHelp},
    {"-h", false, showHelp},
    {"--version", false, showVersion},
    {"--trace", false, setFlag<&Options::trace>},
    {"--no-block", false, setFlag<&Options::noBlock>},
    {"--fixed-strings", false, setFlag<&Options::fixedStrings>},
    {"--strict-gateway", false, setFlag<&Options::strictGateway>},
    {"--gateway-open", false, setFlag<&Options::gatewayOpen>},
    {"--control", false, setFlag<&Options::control>},
    {"--bus", true, takeBus},
    {"--node", true, takeNode},
    {"--serial", true, takeSerial},
    {"--program-area", true, takeProgramAreas},
    {"--flash-rate", true, takeFlashRate},
    {"--gateway", true, takeGateway},
    {"--gateway-idle", true, takeGatewayIdle},
    {"--emcy", true, takeEmergency},
    {"--mute", true, takeMute},
    {"--delay", true, takeDelay},
};

const Option *findOption(const std::string &name)
{
    for (const Option &opt : kOptions)
        if (name == opt.name)
            return &opt;
    return nullptr;
}

// What the options say together: a bus of a possible name, and only nodes
// served muted.  -1 when they fit, else the exit code.
int checkOptions(const Options &o)
{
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

// -1 when the simulator is to run, else the exit code.  An unknown option
// takes a value too: the one after it is passed over.
int parseArgs(int argc, char **argv, Options &o)
{
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const Option *opt = findOption(a);
        if (opt && !opt->takesValue) {
            opt->handle(o, std::string());
            continue;
        }
        if (i + 1 >= argc) {
            fprintf(stderr, "tessaro-sim: %s needs a value\n", a.c_str());
            return exitUsage;
        }
        const std::string v = argv[++i];
        if (!opt) {
            fprintf(stderr, "tessaro-sim: unknown option %s\n", a.c_str());
            usage(stderr);
            return exitUsage;
        }
        if (!opt->handle(o, v))
            return exitUsage;
    }
    return checkOptions(o);
}

// The serial number of the identity object, the entry of the data sheet
// or a new one.
void setSerial(CSimDictionary &dict, uint32_t serial)
{
    SimEntry e;
    if (SimEntry *old = dict.find(0x1018, 4))
        e = *old;
    e.index = 0x1018;
    e.subIndex = 4;
    e.dataType = 0x0007;
    e.access = acRO;
    if (e.name.empty())
        e.name = "Serial number";
    e.defaultValue = {BYTE(serial), BYTE(serial >> 8), BYTE(serial >> 16), BYTE(serial >> 24)};
    e.value = e.defaultValue;
    dict.add(e);
}

// Builds the node of the i-th data sheet for a node-id; the identity object
// carries the serial number given.
std::unique_ptr<CSimNode> buildNode(const Options &o, size_t i, BYTE id, std::string &error)
{
    CSimDictionary dict;
    std::vector<std::string> warnings;
    const std::string &path = o.nodes[i].second;
    if (!loadSimDictionary(path, id, dict, error, warnings))
        return nullptr;
    for (auto &w : warnings)
        fprintf(stderr, "tessaro-sim: node %d: warning: %s\n", o.nodes[i].first, w.c_str());
    if (o.serials[i] >= 0)
        setSerial(dict, static_cast<uint32_t>(o.serials[i]));
    auto node = std::make_unique<CSimNode>(id, dict);
    if (o.programAreas[i])
        node->setProgramAreas(o.programAreas[i]);
    node->setFlashRate(o.flashRate);
    node->setResponseDelay(o.delayMs);
    if (std::find(o.muted.begin(), o.muted.end(), int(id)) != o.muted.end())
        node->setMuted(true);
    if (o.noBlock)
        node->setBlockTransfer(false);
    node->setFixedStrings(o.fixedStrings);
    return node;
}

// The nodes of the command line and the layer setting services of each
// device; an unconfigured device gets its node later.  -1 when every data
// sheet loaded, else the exit code.
int loadNodes(const Options &o, std::vector<std::unique_ptr<CSimNode>> &nodes,
              std::vector<std::unique_ptr<CSimLssSlave>> &lssSlaves)
{
    for (size_t i = 0; i < o.nodes.size(); ++i) {
        const auto &n = o.nodes[i];
        std::string error;
        // An unconfigured device is loaded once with the lowest node-id, to
        // check its data sheet and read its identity.
        const BYTE loadId = n.first == CSimLssSlave::unconfigured ? 1 : static_cast<BYTE>(n.first);
        std::unique_ptr<CSimNode> node = buildNode(o, i, loadId, error);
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
    return -1;
}

// SIGINT and SIGTERM stop the simulator through the signal pipe.
bool catchSignals()
{
    signal(SIGPIPE, SIG_IGN);
    if (pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) < 0) {
        perror("tessaro-sim: pipe");
        return false;
    }
    struct sigaction sa {
    };
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    return true;
}

// What the simulator runs on: its connection to the bus, the gateway and
// the gateway's own connection, and the virtual bus it hosts, if any.
struct Connections {
    vcan_hub *hub = nullptr;
    int busFd = -1;
    int gatewayFd = -1;
    std::unique_ptr<CSimGateway> gateway;
};

void leave(Connections &c)
{
    if (c.gatewayFd >= 0)
        close(c.gatewayFd);
    close(c.busFd);
    if (c.hub)
        vcan_hub_stop(c.hub);
}

// -1 when the bus is joined, else the exit code.
int enterBus(const Options &o, Connections &c)
{
    std::string error;
    c.busFd = joinBus(o.bus, c.hub, error);
    if (c.busFd < 0) {
        fprintf(stderr, "tessaro-sim: %s\n", error.c_str());
        if (c.hub)
            vcan_hub_stop(c.hub);
        return exitBus;
    }
    if (const char *problem = vcan_bus_dir_problem())
        fprintf(stderr, "tessaro-sim: warning: %s\n", problem);
    return -1;
}

// The gateway on its own connection to the bus.  -1 when it listens, else
// the exit code (and the bus is left).
int openGateway(const Options &o, Connections &c)
{
    std::string error;
    c.gatewayFd = joinBus(o.bus, c.hub, error);
    c.gateway = std::make_unique<CSimGateway>();
    if (c.gatewayFd < 0 || !c.gateway->listen(o.gatewayHost, o.gatewayPort, error, o.gatewayOpen)) {
        fprintf(stderr, "tessaro-sim: %s\n", error.c_str());
        leave(c);
        return exitGateway;
    }
    c.gateway->setBus(c.gatewayFd, o.bus);
    c.gateway->setStrict(o.strictGateway);
    c.gateway->setIdleTimeout(o.gatewayIdleMs);
    c.gateway->setLog(stderr);
    if ((ntohl(inet_addr(c.gateway->address().c_str())) >> 24) != 127)
        fprintf(stderr,
                "tessaro-sim: warning: the gateway listens on %s: everybody who reaches "
                "this address can write the nodes and send frames on bus %s\n",
                c.gateway->address().c_str(), o.bus.c_str());
    return -1;
}

// Hands the nodes, devices and gateway to the runner, starts it and sends
// the emergencies asked for.
void startRunner(CSimRunner &runner, const Options &o, CSimGateway *gateway,
                 std::vector<std::unique_ptr<CSimNode>> &nodes, std::vector<std::unique_ptr<CSimLssSlave>> &lssSlaves)
{
    for (auto &n : nodes)
        runner.addNode(std::move(n));
    for (size_t i = 0; i < lssSlaves.size(); ++i)
        runner.addLssDevice(std::move(lssSlaves[i]), [&o, i](BYTE id) {
            std::string error;
            std::unique_ptr<CSimNode> node = buildNode(o, i, id, error);
            if (!node)
                fprintf(stderr, "tessaro-sim: node %d: %s\n", int(id), error.c_str());
            return node;
        });
    runner.setGateway(gateway);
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
}

// "tessaro-sim ready: bus NAME, nodes 5 6, unconfigured 1, gateway A:P".
std::string readyLine(const Options &o, CSimRunner &runner, const CSimGateway *gateway)
{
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
    return ready;
}

// Runs until stopped by a signal or the bus; the exit code.
int runUntilStopped(CSimRunner &runner)
{
    while (runner.runOnce())
        ;
    if (!runner.exitReason().empty()) {
        fprintf(stderr, "tessaro-sim: %s\n", runner.exitReason().c_str());
        return exitBus;
    }
    return exitOk;
}

}  // namespace

int main(int argc, char **argv)
{
    setvbuf(stdout, nullptr, _IOLBF, 0);
    Options o;
    int rc = parseArgs(argc, argv, o);
    if (rc >= 0)
        return rc;
    std::vector<std::unique_ptr<CSimNode>> nodes;
    std::vector<std::unique_ptr<CSimLssSlave>> lssSlaves;
    rc = loadNodes(o, nodes, lssSlaves);
    if (rc >= 0)
        return rc;
    if (!catchSignals())
        return exitBus;
    Connections c;
    rc = enterBus(o, c);
    if (rc < 0 && o.gateway)
        rc = openGateway(o, c);
    if (rc >= 0)
        return rc;

    CSimRunner runner(c.busFd, o.bus, simMonotonicMs);
    startRunner(runner, o, c.gateway.get(), nodes, lssSlaves);
    printf("%s\n", readyLine(o, runner, c.gateway.get()).c_str());
    rc = runUntilStopped(runner);

    c.gateway.reset();
    leave(c);
    fprintf(stderr, "tessaro-sim: stopped\n");
    return rc;
}
