// CAN frame builders for tests: a frame from an identifier and its data
// bytes, the data bytes of a frame, and an exact comparison of two frames.
// Used by the scripted nodes and the simulator's frame-level tests alike, so
// every test builds and compares frames the same way.
#ifndef TESSARO_TEST_SUPPORT_CAN_FRAMES_H
#define TESSARO_TEST_SUPPORT_CAN_FRAMES_H

#include <linux/can.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace tessaro_test {

using Bytes = std::vector<uint8_t>;

// A frame with identifier id carrying data (at most 8 bytes are taken); the
// length code is the number of bytes unless dlc gives it explicitly.
inline can_frame make_frame(uint32_t id, const Bytes &data, int dlc = -1)
{
    can_frame f;
    std::memset(&f, 0, sizeof f);
    f.can_id = id;
    f.can_dlc = static_cast<uint8_t>(dlc >= 0 ? dlc : static_cast<int>(data.size()));
    for (size_t i = 0; i < data.size() && i < 8; ++i)
        f.data[i] = data[i];
    return f;
}

// The data bytes a frame carries, as many as its length code says.
inline Bytes frame_bytes(const can_frame &f)
{
    return Bytes(f.data, f.data + (f.can_dlc > 8 ? 8 : f.can_dlc));
}

// Same identifier, same length code and the same data bytes.
inline bool same_frame(const can_frame &a, const can_frame &b)
{
    return a.can_id == b.can_id && a.can_dlc == b.can_dlc
           && std::memcmp(a.data, b.data, a.can_dlc > 8 ? 8 : a.can_dlc) == 0;
}

}  // namespace tessaro_test

#endif  // TESSARO_TEST_SUPPORT_CAN_FRAMES_H
