// Any bytes as a candump -l log: every frame read is written again and must
// read back as the same frame, and the block transfer tracker follows it.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "net/CanLog.h"
#include "net/FrameDecoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::FILE *fp = fmemopen(const_cast<uint8_t *>(data), size, "rb");
    if (!fp)
        return 0;
    tnet::FrameDecoder decoder;
    (void)tnet::readLog(fp, [&](const tnet::LogRecord &r) {
        (void)decoder.decode(r.frame);
        (void)tnet::candumpLine(r.ifname, r.frame);
        tnet::LogRecord back;
        const std::string line = tnet::formatLogLine(r);
        if (tnet::parseLogLine(line, back) != tnet::LogLine::Frame)
            std::abort();
        if (back.frame.id != r.frame.id || back.frame.extended != r.frame.extended || back.frame.rtr != r.frame.rtr
            || back.frame.length != r.frame.length || back.seconds != r.seconds || back.micros != r.micros
            || (!r.frame.rtr && std::memcmp(back.frame.data, r.frame.data, static_cast<size_t>(r.frame.length)) != 0))
            std::abort();
        return true;
    });
    std::fclose(fp);
    return 0;
}
