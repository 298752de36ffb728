/*
 * Runs a program download as a fixed series of steps that ends at the first failure and records in
 * the result what each step did. ProgramRun holds the order and the decisions and reaches the node
 * only through a ProgramIo; NetworkProgramIo is the implementation over a Network, with an
 * optional cancel flag. Checks that need no bus traffic come first, then stop, clear, download and
 * start, then waiting for the boot-up and reading back what the device reports. The order matters:
 * a download that fails ends the run before the start command, and old frames are dropped just
 * before that command so that an earlier boot-up cannot count.
 */
#include "net/Program.h"

#include <chrono>
#include <cstdio>
#include <thread>

#include "access/CANopenAccess.h"
#include "common/tessaro_defs.h"
#include "cop/sdo_crc.h"

namespace tnet {

namespace {

constexpr uint16_t kProgramData = 0x1F50;
constexpr uint16_t kProgramControl = 0x1F51;
constexpr uint16_t kIdentification = 0x1F56;
constexpr uint16_t kIdentity = 0x1018;
constexpr uint8_t kStop = 0, kStart = 1, kClear = 3;

// Abort codes with which a device says it has no such command value.
bool refusesValue(const Outcome &o)
{
    // Only these four aborts let the clear step count as skipped; every other failure of that
    // write ends the run.
    return o.abort == 0x06090030 || o.abort == 0x06090031 || o.abort == 0x06090032 || o.abort == 0x06090011;
}

std::string hex32(uint32_t v)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(v));
    return text;
}

uint32_t readU32(const std::vector<uint8_t> &d)
{
    uint32_t v = 0;
    // Lowest byte first, at most four: the bytes 34 12 give 0x1234, further bytes are ignored and
    // empty data gives 0.
    for (size_t i = 0; i < d.size() && i < 4; ++i)
        v |= uint32_t(d[i]) << (8 * i);
    return v;
}

// The steps share the interface, the image, the options and the result.
class ProgramRun
{
public:
    // Apart from the area, the run keeps references only, so the image, options, result and
    // progress must outlive it.
    ProgramRun(ProgramIo &io, const std::vector<uint8_t> &image, const ProgramOptions &options, ProgramResult &result,
               const ProgramProgress &progress)
        : m_io(io)
        , m_image(image)
        , m_options(options)
        , m_result(result)
        , m_progress(progress)
        , m_area(static_cast<uint8_t>(options.area))
    { }

    bool run()
    {
        // A result used for an earlier run is cleared here, so its steps and flags never mix with
        // the new ones.
        m_result = ProgramResult();
        if (!check())
            return false;
        using Step = bool (ProgramRun::*)();
        // The array order is the order of execution. Each step adds its own note and returns false
        // only through fail, which has then already set the error.
        static const Step steps[]
            = {&ProgramRun::stop,   &ProgramRun::clear,          &ProgramRun::download, &ProgramRun::start,
               &ProgramRun::bootUp, &ProgramRun::identification, &ProgramRun::identity};
        for (Step step : steps) {
            // Asked before every step, the first included, but not after the last. A cancel seen
            // here does not undo earlier steps: after stop and clear the device stays stopped and
            // cleared.
            if (m_io.cancelled() && !m_result.cancelled) {
                m_result.cancelled = true;
                return fail("cancel", "stopped before the next step");
            }
            if (!(this->*step)())
                return false;
        }
        m_result.ok = true;
        return true;
    }

private:
    void note(const std::string &name, ProgramStep::State state, const std::string &text)
    {
        ProgramStep s;
        s.name = name;
        s.state = state;
        s.text = text;
        m_result.steps.push_back(s);
    }
    // Returns false in every case so that a step can end with "return fail(...)". The step name
    // becomes the prefix of the error, as in "stop: 0x1F51:1 = 0 refused: ...".
    bool fail(const std::string &name, const std::string &text)
    {
        note(name, ProgramStep::failed, text);
        m_result.error = name + ": " + text;
        return false;
    }
    bool command(const std::string &name, uint8_t value, const std::string &done)
    {
        const Outcome o = m_io.write(kProgramControl, m_area, {value});
        if (!o.ok)
            return fail(name,
                        "0x1F51:" + std::to_string(m_area) + " = " + std::to_string(value) + " refused: " + o.text);
        note(name, ProgramStep::done, done);
        return true;
    }

    // Nothing is sent for an area outside 1 to 254, an empty image or one
    // the interface cannot carry.
    bool check()
    {
        // Tests the option itself, not m_area, which is already narrowed to a byte: an area of 257
        // would be 1 there and pass.
        if (m_options.area < 1 || m_options.area > 254)
            return fail("check", "program area " + std::to_string(m_options.area) + " is not 1 to 254");
        if (m_image.empty())
            return fail("check", "the program file is empty");
        const std::string why = m_io.refusal(m_image.size());
        if (!why.empty())
            return fail("check", why + "; nothing was sent");
        return true;
    }
    bool stop() { return command("stop", kStop, "program stopped"); }
    // Does not go through command, because there any refusal is a failure, while here a device
    // without the clear value may go on to the download.
    bool clear()
    {
        const Outcome o = m_io.write(kProgramControl, m_area, {kClear});
        if (o.ok)
            note("clear", ProgramStep::done, "program cleared");
        else if (refusesValue(o))
            note("clear", ProgramStep::skipped, "the device has no clear command (" + o.text + ")");
        else
            return fail("clear", "0x1F51:" + std::to_string(m_area) + " = 3 refused: " + o.text);
        return true;
    }
    bool download()
    {
        const Outcome o = m_io.download(kProgramData, m_area, m_image, m_progress);
        if (!o.ok) {
            // A cancel during the transfer arrives as a failed outcome, and the error code alone
            // tells it from a refusal by the device.
            m_result.cancelled = o.error == RC_CANCELLED;
            return fail("download", m_result.cancelled
                                        ? "cancelled; the transfer was aborted and the program not started"
                                        : o.text);
        }
        note("download", ProgramStep::done,
             std::to_string(m_image.size()) + " bytes into 0x1F50:" + std::to_string(m_area));
        return true;
    }
    bool start()
    {
        if (!m_options.start) {
            note("start", ProgramStep::skipped, "not started (as asked)");
            return true;
        }
        // Must come before the start command: dropping frames after it could throw away the very
        // boot-up the next step waits for.
        m_io.forgetFrames();
        if (!command("start", kStart, "program started"))
            return false;
        // Stays true when a later step fails, so a caller can tell a failed check of a running
        // program from a program never started.
        m_result.started = true;
        return true;
    }
    bool bootUp()
    {
        if (!m_options.start) {
            note("boot-up", ProgramStep::skipped, "not started");
            return true;
        }
        if (!m_io.awaitBootUp(m_options.bootUpTimeoutMs)) {
            // A false from awaitBootUp does not say why, so the flag is asked again to report a
            // cancel as such and not as a time-out.
            if (m_io.cancelled()) {
                m_result.cancelled = true;
                return fail("boot-up", "cancelled while waiting");
            }
            return fail("boot-up", "no boot-up within " + std::to_string(m_options.bootUpTimeoutMs) + " ms");
        }
        note("boot-up", ProgramStep::done, "the node booted up");
        return true;
    }
    bool identification()
    {
        std::vector<uint8_t> d;
        const Outcome o = m_io.read(kIdentification, m_area, d);
        // The CRC starts from 0 and has 16 bits, but is compared with the whole value read: for a
        // CRC of 0xBEEF the bytes EF BE or EF BE 00 00 match, while anything set in the upper half
        // does not.
        const WORD crc = sdo_crc16(m_image.data(), m_image.size(), 0);
        if (!o.ok) {
            // An unreadable identification matters only when verification was asked for; otherwise
            // the step is skipped and the run goes on.
            if (m_options.verify)
                return fail("identification", "0x1F56:" + std::to_string(m_area) + " could not be read: " + o.text);
            note("identification", ProgramStep::skipped, "0x1F56 not read: " + o.text);
            return true;
        }
        const uint32_t id = readU32(d);
        if (m_options.verify && id != crc)
            return fail("identification", "0x1F56:" + std::to_string(m_area) + " is " + hex32(id)
                                              + ", the image's CRC-16 is " + hex32(crc));
        note("identification", ProgramStep::done,
             "0x1F56:" + std::to_string(m_area) + " = " + hex32(id)
                 + (m_options.verify ? " (the image's CRC-16)" : ""));
        return true;
    }
    bool identity()
    {
        // With nothing expected this step leaves no note at all, unlike the others, which record a
        // skip.
        if (!m_options.expectProduct && !m_options.expectRevision)
            return true;
        const struct {
            bool wanted;
            uint8_t sub;
            uint32_t expected;
            const char *what;
        } checks[] = {{m_options.expectProduct, 2, m_options.product, "product code"},
                      {m_options.expectRevision, 3, m_options.revision, "revision number"}};
        std::string seen;
        for (const auto &c : checks) {
            if (!c.wanted)
                continue;
            std::vector<uint8_t> d;
            const Outcome o = m_io.read(kIdentity, c.sub, d);
            if (!o.ok)
                return fail("identity", std::string(c.what) + " (0x1018:" + std::to_string(c.sub)
                                            + ") could not be read: " + o.text);
            const uint32_t v = readU32(d);
            if (v != c.expected)
                return fail("identity", std::string(c.what) + " is " + hex32(v) + ", expected " + hex32(c.expected));
            // Collects the matching values for one note, such as "product code 0x00000010,
            // revision number 0x00000002 as expected".
            seen += (seen.empty() ? "" : ", ") + std::string(c.what) + " " + hex32(v);
        }
        note("identity", ProgramStep::done, seen + " as expected");
        return true;
    }

    ProgramIo &m_io;
    const std::vector<uint8_t> &m_image;
    const ProgramOptions &m_options;
    ProgramResult &m_result;
    const ProgramProgress &m_progress;
    uint8_t m_area;
};

// The steps over a Network for one node.
class NetworkProgramIo : public ProgramIo
{
public:
    NetworkProgramIo(Network &net, int node, const std::atomic<bool> *cancel)
        : m_net(net)
        , m_node(node)
        , m_cancel(cancel)
    { }

    Outcome read(uint16_t index, uint8_t sub, std::vector<uint8_t> &data) override
    {
        return m_net.read(m_node, index, sub, data);
    }
    Outcome write(uint16_t index, uint8_t sub, const std::vector<uint8_t> &data) override
    {
        return m_net.write(m_node, index, sub, data);
    }
    Outcome download(uint16_t index, uint8_t sub, const std::vector<uint8_t> &image,
                     const ProgramProgress &progress) override
    {
        // The flag is tested before the caller's progress, so a cancel stops the transfer even
        // when no progress function was given.
        return m_net.writeLarge(m_node, index, sub, image, [&](uint64_t done, uint64_t total) {
            return !cancelled() && (!progress || progress(done, total));
        });
    }
    std::string refusal(size_t size) override
    {
        const size_t room = m_net.largestWrite(m_node, kProgramData, 1);
        if (size <= room)
            return std::string();
        return "the interface carries at most " + std::to_string(room) + " bytes in one write, the program has "
               + std::to_string(size);
    }
    void forgetFrames() override
    {
        Frame f;
        // Takes frames until none is waiting; the bound keeps a bus that delivers them as fast as
        // they are read from holding the loop forever.
        for (int i = 0; i < 100000 && m_net.nextFrame(f) == 1; ++i) {
        }
    }
    bool awaitBootUp(int timeoutMs) override
    {
        using Clock = std::chrono::steady_clock;
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            Frame f;
            Outcome why;
            const int got = m_net.nextFrame(f, &why);
            if (got < 0)
                return false;
            if (got == 1) {
                // For node 5 this is identifier 0x705 with the single byte 0. Heartbeats use the
                // same identifier but carry a non-zero state, so they do not pass for a boot-up.
                if (!f.extended && !f.rtr && f.id == 0x700u + uint32_t(m_node) && f.length == 1 && f.data[0] == 0)
                    return true;
                continue;
            }
            if (cancelled())
                return false;
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0)
                return false;
            // Waits in slices of at most 100 ms so that a cancel is noticed soon on a quiet bus;
            // with 30 ms left it waits only those 30.
            m_net.waitForFrame(static_cast<int>(std::min<long long>(left, 100)));
        }
    }
    // Without a flag the run cannot be cancelled this way; being atomic, the flag may be set from
    // another thread during the download.
    bool cancelled() const override { return m_cancel && m_cancel->load(); }

private:
    Network &m_net;
    int m_node;
    const std::atomic<bool> *m_cancel;
};

}  // namespace

bool downloadProgram(ProgramIo &io, const std::vector<uint8_t> &image, const ProgramOptions &options,
                     ProgramResult &result, const ProgramProgress &progress)
{
    return ProgramRun(io, image, options, result, progress).run();
}

bool downloadProgram(Network &net, int node, const std::vector<uint8_t> &image, const ProgramOptions &options,
                     ProgramResult &result, const ProgramProgress &progress, const std::atomic<bool> *cancelFlag)
{
    // The adapter lives on the stack for this one call, which is enough because the run ends
    // before the function returns.
    NetworkProgramIo io(net, node, cancelFlag);
    return downloadProgram(io, image, options, result, progress);
}

}  // namespace tnet
