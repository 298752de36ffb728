// tessaro-net program: the steps of the commissioning library's program
// download, with a progress line on a terminal and Ctrl+C that stops the
// transfer cleanly (the device gets an SDO abort, the program is not
// started).
#include "tools/tessaro_net_program.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "net/Program.h"
#include "tools/tessaro_net_json.h"

using tnet::ProgramOptions;
using tnet::ProgramResult;
using tnet::ProgramStep;

// Downloads a program file to one node and reports each step. programCommand takes the options out
// of the arguments, checks NODE and FILE and reads the whole file before it calls downloadProgram.
// While that runs, a callback feeds ProgressLine, and the signal handler sets g_cancel, which the
// download is given by pointer. Afterwards the progress line is closed, the signals go back to
// their defaults, and printResult writes the result as text or one JSON object.
const char *const kProgramUsage
    = "  program NODE FILE [--area N] [--no-start] [--verify] [--expect-product P] [--expect-revision R]\n"
      "          [--boot-timeout MS]                 stop program area N (1 by default), clear it, download\n"
      "                                              FILE into 0x1F50:N, start it, wait for the boot-up and\n"
      "                                              read 0x1F56:N (--verify: must be FILE's CRC-16) and the\n"
      "                                              identity; Ctrl+C aborts the download (exit 130)\n";

namespace {

// 130 is the shell convention for a program ended by Ctrl+C: 128 plus signal number 2.
enum { exitOk = 0, exitFailed = 1, exitUsage = 2, exitStopped = 130 };

// Global because a signal handler takes no context of its own.
std::atomic<bool> g_cancel{false};
// Only sets the flag, since little else is allowed inside a signal handler; the printing and the
// exit code follow in programCommand.
void onSignal(int)
{
    g_cancel = true;
}

int usage(const std::string &why)
{
    std::fprintf(stderr, "tessaro-net: %s\n", why.c_str());
    std::fputs(kProgramUsage, stderr);
    return exitUsage;
}

// Says nothing on failure, so each caller words its own message. Base 0 accepts hex as well:
// "0x10" is 16.
bool number(const std::string &text, unsigned long max, unsigned long &v)
{
    if (text.empty() || text[0] == '-')
        return false;
    char *end = nullptr;
    v = std::strtoul(text.c_str(), &end, 0);
    return end && *end == '\0' && v <= max;
}

// One option of the command line: its spelling, whether a value follows,
// and what it sets; false from set is a bad value.
struct OptionRow {
    const char *name;
    bool takesValue;
    // Gets an empty string when takesValue is false.
    bool (*set)(ProgramOptions &, const std::string &);
};

bool takeArea(ProgramOptions &o, const std::string &v)
{
    unsigned long n = 0;
    // Leaves 1 to 254.
    if (!number(v, 254, n) || n == 0)
        return false;
    o.area = static_cast<int>(n);
    return true;
}
bool takeNoStart(ProgramOptions &o, const std::string &)
{
    o.start = false;
    return true;
}
bool takeVerify(ProgramOptions &o, const std::string &)
{
    o.verify = true;
    return true;
}
bool takeProduct(ProgramOptions &o, const std::string &v)
{
    unsigned long n = 0;
    if (!number(v, 0xFFFFFFFFul, n))
        return false;
    // The flag records that the option was given, so 0 can be an expected value too.
    o.expectProduct = true;
    o.product = static_cast<uint32_t>(n);
    return true;
}
bool takeRevision(ProgramOptions &o, const std::string &v)
{
    unsigned long n = 0;
    if (!number(v, 0xFFFFFFFFul, n))
        return false;
    o.expectRevision = true;
    o.revision = static_cast<uint32_t>(n);
    return true;
}
bool takeBootTimeout(ProgramOptions &o, const std::string &v)
{
    unsigned long n = 0;
    if (!number(v, 600000, n) || n == 0)
        return false;
    o.bootUpTimeoutMs = static_cast<int>(n);
    return true;
}

const OptionRow kOptions[] = {
    {"--area", true, takeArea},
    {"--no-start", false, takeNoStart},
    {"--verify", false, takeVerify},
    {"--expect-product", true, takeProduct},
    {"--expect-revision", true, takeRevision},
    {"--boot-timeout", true, takeBootTimeout},
};

// Takes the options out of args; what is left are the operands.
int parseOptions(std::vector<std::string> &args, ProgramOptions &options)
{
    std::vector<std::string> rest;
    for (size_t i = 0; i < args.size(); ++i) {
        const OptionRow *row = nullptr;
        for (const OptionRow &r : kOptions)
            if (args[i] == r.name)
                row = &r;
        if (!row) {
            // Only words longer than "--" that start with it count as unknown options; "-x" or a
            // bare "--" is kept as an operand.
            if (args[i].size() > 2 && args[i].compare(0, 2, "--") == 0)
                return usage("program: unknown option '" + args[i] + "'");
            rest.push_back(args[i]);
            continue;
        }
        std::string value;
        if (row->takesValue) {
            if (i + 1 >= args.size())
                return usage(std::string("program: ") + row->name + " needs a value");
            // The next word is taken whatever it looks like, so "--area --verify" ends as a bad
            // value for --area. The increment keeps it from being read again as an operand.
            value = args[++i];
        }
        if (!row->set(options, value))
            return usage(std::string("program: bad value '") + value + "' for " + row->name);
    }
    args = rest;
    return exitOk;
}

// "[#####.....]  45%  123456/262144 bytes  12.3 KiB/s  0:12 left", redrawn
// in place on a terminal at most ten times a second.
class ProgressLine
{
public:
    // The clock for the average rate starts here, so the object should be made just before the
    // transfer.
    explicit ProgressLine(bool shown)
        : m_shown(shown)
        , m_start(std::chrono::steady_clock::now())
    { }
    void show(uint64_t done, uint64_t total)
    {
        // A zero total would be a division by zero further down.
        if (!m_shown || total == 0)
            return;
        const auto now = std::chrono::steady_clock::now();
        // The last call, with done equal to total, skips the time limit so that the line ends at
        // 100%.
        if (done < total && now - m_last < std::chrono::milliseconds(100))
            return;
        m_last = now;
        const double seconds = std::chrono::duration<double>(now - m_start).count();
        // An average since the start, not the current speed, which keeps the remaining time
        // steady.
        const double rate = seconds > 0 ? done / seconds : 0;
        const int width = 30;
        // Whole-number division rounds down: 65536 of 262144 bytes gives 30 * 65536 / 262144 = 7
        // marks and 25%. The product is computed in 64 bits because done is.
        const int filled = static_cast<int>(width * done / total);
        std::string bar(static_cast<size_t>(filled), '#');
        bar.resize(width, '.');
        // Rounded to the nearest second: 196608 bytes left at 16384 bytes/s is 12, shown as 0:12.
        // Without a rate yet it shows 0:00.
        const long left = rate > 0 ? static_cast<long>((total - done) / rate + 0.5) : 0;
        std::fprintf(stderr, "\r[%s] %3d%%  %llu/%llu bytes  %.1f KiB/s  %ld:%02ld left ", bar.c_str(),
                     static_cast<int>(100 * done / total), static_cast<unsigned long long>(done),
                     static_cast<unsigned long long>(total), rate / 1024, left / 60, left % 60);
        m_drawn = true;
    }
    // Moves off the redrawn line so that the result starts on a fresh one; prints nothing if no
    // progress was drawn.
    void end()
    {
        if (m_drawn)
            std::fputc('\n', stderr);
    }

private:
    bool m_shown;
    bool m_drawn = false;
    std::chrono::steady_clock::time_point m_start;
    std::chrono::steady_clock::time_point m_last{};
};

const char *stateName(ProgramStep::State s)
{
    return s == ProgramStep::done ? "done" : s == ProgramStep::skipped ? "skipped" : "failed";
}

// Text mode puts the steps on stdout and the error on stderr. JSON mode puts everything, the error
// included, into one object on stdout.
void printResult(bool json, int node, const std::string &file, size_t bytes, const ProgramResult &r)
{
    if (!json) {
        for (const ProgramStep &s : r.steps)
            std::printf("%-15s %-8s %s\n", s.name.c_str(), stateName(s.state), s.text.c_str());
        if (!r.ok)
            std::fprintf(stderr, "tessaro-net: program: %s\n", r.error.c_str());
        return;
    }
    std::string steps;
    for (const ProgramStep &s : r.steps)
        steps += std::string(steps.empty() ? "" : ",") + "{\"step\":" + jsonString(s.name) + ",\"state\":\""
                 + stateName(s.state) + "\",\"text\":" + jsonString(s.text) + "}";
    std::printf("{\"node\":%d,\"file\":%s,\"bytes\":%zu,\"ok\":%s,\"cancelled\":%s,\"started\":%s,\"steps\":[%s]%s}\n",
                node, jsonString(file).c_str(), bytes, r.ok ? "true" : "false", r.cancelled ? "true" : "false",
                r.started ? "true" : "false", steps.c_str(), r.ok ? "" : (",\"error\":" + jsonString(r.error)).c_str());
}

}  // namespace

int programCommand(tnet::Network &net, bool json, std::vector<std::string> args)
{
    ProgramOptions options;
    // exitOk is 0, so any other code means the usage error has already been printed.
    if (const int rc = parseOptions(args, options))
        return rc;
    unsigned long node = 0;
    if (args.size() != 2)
        return usage("program needs NODE FILE");
    if (!number(args[0], 127, node) || node == 0)
        return usage("'" + args[0] + "' is not a node-id (1 to 127)");
    // Opened before the network is used, so an unreadable file fails without touching the device.
    std::ifstream in(args[1], std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "tessaro-net: cannot read %s\n", args[1].c_str());
        if (json)
            std::printf("{\"ok\":false,\"error\":%s}\n", jsonString("cannot read " + args[1]).c_str());
        return exitFailed;
    }
    // The extra parentheses round the first iterator matter: without them this would declare a
    // function, not a vector.
    const std::vector<uint8_t> image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());

    // Cleared before the handlers are installed; the other way round, an early Ctrl+C could be
    // wiped out.
    g_cancel = false;
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    // Progress goes to stderr, so that is the stream that must be a terminal; --json turns it off
    // altogether.
    ProgressLine line(!json && isatty(STDERR_FILENO));
    ProgramResult result;
    // The callback only draws and returns true each time; stopping goes through g_cancel. It holds
    // line by reference, which lives until after the call.
    tnet::downloadProgram(
        net, static_cast<int>(node), image, options, result,
        [&line](uint64_t done, uint64_t total) {
            line.show(done, total);
            return true;
        },
        &g_cancel);
    line.end();
    // From here on Ctrl+C ends the process in the usual way, even while the result is being
    // printed.
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
    printResult(json, static_cast<int>(node), args[1], image.size(), result);
    if (result.ok)
        return exitOk;
    // SIGTERM sets the same flag as Ctrl+C, so a download cancelled by it exits with 130 too.
    return result.cancelled ? exitStopped : exitFailed;
}
