// Arbitrary frames from a node into the SDO block transfer client.
//
// The input picks one transfer and then lists the frames a node on the
// virtual bus answers with: after each frame the client sends, the node sends
// the next records of the input.  Frames may carry any length code up to 15,
// any identifier flags and any bytes.  When the records run out the node
// falls silent and the transfer ends by its (short) time-out; a silent or
// refusing initiate sends the client on to the segmented form, which is fed
// from the same records.  Every call must end with a result code and never
// store more than the room it got.
//
// Input: byte 0 bit 0: read (1) or write (0); byte 1: room for a read, or
// the write length in units of four bytes; then records of 10 bytes each:
//   control: bit 0 another record follows for the same request;
//            bits 1-2 identifier: 0x585, 0x585 remote, 0x585 extended, 0x586;
//            bit 3 error flag
//   length code (low four bits), eight data bytes.
#include <linux/can.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "cop/nodelink.h"
#include "cop/sdo.h"
#include "cop/sdo_block.h"
#include "cop/vcan_bus.h"

namespace {

constexpr BYTE kNode = 5;
constexpr size_t kRecord = 10;

class Node
{
public:
    Node()
    {
        name_ = "f" + std::to_string(static_cast<long>(getpid()));
        hub_ = vcan_hub_start(name_.c_str());
        if (!hub_)
            std::abort();
        fd_ = vcan_join(name_.c_str());
        if (fd_ < 0)
            std::abort();
        thread_ = std::thread([this] { run(); });
        thread_.detach();  // lives as long as the fuzzing process
    }
    const std::string &name() const { return name_; }

    void begin(const uint8_t *records, size_t size)
    {
        std::lock_guard<std::mutex> lock(m_);
        next_ = records;
        end_ = records + size - size % kRecord;
    }
    void end()
    {
        std::lock_guard<std::mutex> lock(m_);
        next_ = end_ = nullptr;
    }

private:
    void run()
    {
        for (;;) {
            can_frame rq;
            if (vcan_read_frame(fd_, &rq, 5) != 1)
                continue;
            if (rq.can_id != 0x600u + kNode)
                continue;
            std::lock_guard<std::mutex> lock(m_);
            bool more = true;
            while (more && next_ && next_ < end_) {
                const uint8_t *r = next_;
                next_ += kRecord;
                more = r[0] & 1;
                static const canid_t ids[4] = {0x585, 0x585 | CAN_RTR_FLAG, 0x585 | CAN_EFF_FLAG, 0x586};
                can_frame f;
                std::memset(&f, 0, sizeof f);
                f.can_id = ids[(r[0] >> 1) & 3] | ((r[0] & 8) ? CAN_ERR_FLAG : 0);
                f.can_dlc = r[1] & 0x0F;
                std::memcpy(f.data, r + 2, 8);
                vcan_write_frame(fd_, &f);
            }
        }
    }

    std::string name_;
    vcan_hub *hub_ = nullptr;
    int fd_ = -1;
    std::mutex m_;
    const uint8_t *next_ = nullptr;
    const uint8_t *end_ = nullptr;
    std::thread thread_;
};

Node &node()
{
    static Node n;
    return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    Node &n = node();
    std::vector<char> ifname(n.name().begin(), n.name().end());
    ifname.push_back('\0');
    _can_param param{ifname.data(), 29, 3, 1};
    if (cop_init(-1, &param, BAUDRATE_1000K) != RC_OK)
        std::abort();
    sdo_timeout(2);
    // Every input starts with block transfer tried first.
    sdo_block_forget();
    n.begin(data + 2, size - 2);

    long rc;
    if (data[0] & 1) {
        const DWORD room = data[1];
        // Exactly the room given (the terminator, too, must fit inside it).
        std::vector<BYTE> buf(room > 0 ? room : 1);
        DWORD length = 0xFFFFFFFFu;
        rc = sdo_block_read(kNode, 0x2000, 1, &length, buf.data(), room);
        if (length > room || (rc != RC_OK && length != 0))
            std::abort();
    } else {
        std::vector<BYTE> bytes(4u * data[1] + 1, 0xA5);
        rc = sdo_block_write(kNode, 0x2000, 1, 4u * data[1], bytes.data());
    }
    if (rc < 0 && rc != RC_TIMEOUT && rc != RC_FORMAT_ERROR && rc != RC_INVALID_LENGTH && rc != RC_CHECKSUM_ERROR)
        std::abort();
    if (cop_error != rc)
        std::abort();

    n.end();
    cop_exit();
    return 0;
}
