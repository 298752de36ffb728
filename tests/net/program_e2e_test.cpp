// tessaro-net program against simulated devices with program areas: the
// whole download with its checks, without start, refused before anything is
// sent over a gateway, a device without program areas, an identity that is
// not the expected one, and Ctrl+C half-way through a slow flash.  The tool
// runs as a process against a simulator process on a virtual bus of the
// test's own.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "cop/sdo_crc.h"
#include "tests/net/tool_run.h"
#include "tests/support/sim_process.h"
#include "tests/support/test_bus.h"

using nettest::contains;
using nettest::run;
using nettest::ToolRun;

namespace {

const std::string kDemo = std::string(TESSARO_SOURCE_DIR) + "/examples/tessaro-demo.eds";

// A program image of `size` bytes in a temporary file, removed at the end.
class ImageFile
{
public:
    explicit ImageFile(size_t size)
    {
        char name[] = "/tmp/tessaro-program-XXXXXX";
        const int fd = mkstemp(name);
        path = name;
        bytes.resize(size);
        for (size_t i = 0; i < size; ++i)
            bytes[i] = static_cast<uint8_t>((i * 7) ^ (i >> 7));
        if (fd >= 0) {
            if (write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
                path.clear();
            close(fd);
        }
    }
    ~ImageFile() { std::remove(path.c_str()); }
    std::string crcDecimal() const { return std::to_string(sdo_crc16(bytes.data(), bytes.size(), 0)); }
    std::string crc() const
    {
        char text[16];
        std::snprintf(text, sizeof text, "0x%08X", sdo_crc16(bytes.data(), bytes.size(), 0));
        return text;
    }
    std::string path;
    std::vector<uint8_t> bytes;
};

class ProgramTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        bus_ = new tessaro_test::TestBus();
        sim_ = new simtest::SimProcess({"--bus", bus_->name(), "--node", "5=" + kDemo, "--program-area", "2", "--node",
                                        "7=" + kDemo, "--gateway", "0"});
        gateway_ = "localhost:" + std::to_string(simtest::SimProcess::portOf(sim_->waitReady()));
    }
    static void TearDownTestSuite()
    {
        delete sim_;
        delete bus_;
    }
    void SetUp() override { ASSERT_NE(gateway_, "localhost:0") << sim_->errors(); }

    static std::string read(const std::string &node, const std::string &index, const std::string &sub,
                            const std::string &type)
    {
        const ToolRun r = run({"-i", bus_->name(), "read", node, index, sub, type});
        EXPECT_EQ(r.rc, 0) << r.err;
        std::string out = r.out;
        while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
            out.pop_back();
        return out;
    }

    static tessaro_test::TestBus *bus_;
    static simtest::SimProcess *sim_;
    static std::string gateway_;
};

tessaro_test::TestBus *ProgramTest::bus_ = nullptr;
simtest::SimProcess *ProgramTest::sim_ = nullptr;
std::string ProgramTest::gateway_;

TEST_F(ProgramTest, DownloadsStartsAndChecksTheProgramByBlockAndSegmented)
{
    const ImageFile image(5000);
    for (const char *form : {"block", "segmented"}) {
        SCOPED_TRACE(form);
        std::vector<std::string> args = {"-i", bus_->name()};
        if (std::string(form) == "segmented")
            args.push_back("--no-block");
        args.insert(args.end(), {"program", "5", image.path, "--area", "2", "--verify", "--expect-product", "0x1D05",
                                 "--expect-revision", "0x20001"});
        const ToolRun r = run(args);
        EXPECT_EQ(r.rc, 0) << r.out << r.err;
        for (const char *step : {"stop", "clear", "download", "start", "boot-up", "identification", "identity"})
            EXPECT_TRUE(contains(r.out, step)) << step << "\n" << r.out;
        EXPECT_TRUE(contains(r.out, image.crc())) << r.out;
        EXPECT_FALSE(contains(r.out, "failed")) << r.out;
        EXPECT_EQ(read("5", "0x1F51", "2", "u8"), "1");  // running
        EXPECT_EQ(read("5", "0x1F56", "2", "u32"), image.crcDecimal());
    }
}

TEST_F(ProgramTest, NoStartLeavesTheProgramStoppedAndJsonTellsEveryStep)
{
    const ImageFile image(300);
    const ToolRun r = run({"-i", bus_->name(), "--json", "program", "5", image.path, "--no-start"});
    EXPECT_EQ(r.rc, 0) << r.out << r.err;
    EXPECT_TRUE(contains(r.out, "\"ok\":true,\"cancelled\":false,\"started\":false")) << r.out;
    EXPECT_TRUE(contains(r.out, "{\"step\":\"start\",\"state\":\"skipped\"")) << r.out;
    EXPECT_EQ(read("5", "0x1F51", "1", "u8"), "0");  // stopped
    EXPECT_EQ(read("5", "0x1F56", "1", "u32"), image.crcDecimal());
}

TEST_F(ProgramTest, RefusalsNameTheirStep)
{
    const ImageFile longImage(2000), image(100);
    struct Case {
        std::vector<std::string> args;
        int rc;
        std::string said;
    } cases[] = {
        // A gateway's line cannot carry the image: nothing is sent at all.
        {{"-i", gateway_, "program", "5", longImage.path, "--area", "2"}, 1, "check: the interface carries at most"},
        // A device without program areas refuses the first step.
        {{"-i", bus_->name(), "program", "7", image.path}, 1, "stop: 0x1F51:1 = 0 refused: 0x06020000"},
        // Another product than expected: told after the boot-up.
        {{"-i", bus_->name(), "program", "5", image.path, "--expect-product", "0x1234"},
         1,
         "identity: product code is 0x00001D05, expected 0x00001234"},
        {{"-i", bus_->name(), "program", "5", image.path, "--area", "0"}, 2, "bad value '0' for --area"},
        {{"-i", bus_->name(), "program", "5"}, 2, "program needs NODE FILE"},
        {{"-i", bus_->name(), "program", "5", "/nonexistent/image.bin"}, 1, "cannot read /nonexistent/image.bin"},
    };
    const std::string before = read("5", "0x1F51", "2", "u8");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.said);
        const ToolRun r = run(c.args);
        EXPECT_EQ(r.rc, c.rc) << r.out << r.err;
        EXPECT_TRUE(contains(r.err, c.said)) << r.err;
    }
    EXPECT_EQ(read("5", "0x1F51", "2", "u8"), before);  // the gateway sent nothing to area 2
}

TEST(ProgramCancel, CtrlCHalfWayAbortsTheTransferAndStartsNothing)
{
    tessaro_test::TestBus bus;
    simtest::SimProcess sim(
        {"--bus", bus.name(), "--node", "5=" + kDemo, "--program-area", "1", "--flash-rate", "20000"});
    ASSERT_FALSE(sim.waitReady().empty()) << sim.errors();
    const ImageFile image(400000);  // twenty seconds at the flash rate
    nettest::Tool tool({"-i", bus.name(), "--json", "program", "5", image.path});
    // Well into the download even on a slow machine, far from its end.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    ASSERT_TRUE(tool.running());
    kill(tool.pid(), SIGINT);
    EXPECT_EQ(tool.finish(), 130) << tool.out << tool.err;
    EXPECT_TRUE(contains(tool.out, "\"cancelled\":true,\"started\":false")) << tool.out;
    EXPECT_TRUE(contains(tool.out, "{\"step\":\"download\",\"state\":\"failed\"")) << tool.out;
    // The device dropped the half program: the area is empty and cannot start.
    const ToolRun state = run({"-i", bus.name(), "read", "5", "0x1F51", "1", "u8"});
    EXPECT_EQ(state.out, "3\n");
    const ToolRun start = run({"-i", bus.name(), "write", "5", "0x1F51", "1", "u8", "1"});
    EXPECT_EQ(start.rc, 1);
    EXPECT_TRUE(contains(start.err, "0x08000022")) << start.err;
}

}  // namespace
