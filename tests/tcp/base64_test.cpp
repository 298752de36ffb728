// One-group Base64 codec: the characters and counts of every group form,
// short rooms, and the decoder's counting rules for short groups.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tcp/base64.h"

namespace {

struct EncodeCase {
    std::vector<unsigned char> input;
    int length;
    int room;
    std::string written;  // the characters written, nothing beyond
    int result;
};

TEST(Base64Encode, GroupsPaddingAndRoom)
{
    const EncodeCase cases[] = {
        {{1, 2, 3}, 3, 4, "AQID", 4},
        {{4, 5}, 2, 4, "BAU=", 3},
        {{0xFF}, 1, 4, "/w==", 2},
        {{}, 0, 4, "====", 0},
        {{1, 2, 3}, 3, 2, "AQ", 2},
        {{4, 5}, 2, 3, "BAU", 3},
        {{4, 5}, 2, 1, "B", 1},
        {{1, 2, 3}, 3, 0, "", 0},
        {{1, 2, 3}, 3, -5, "", 0},
        {{1, 2, 3, 4}, 4, 4, "AQID", 4},  // only one group per call
        {{0xFF, 0xFF, 0xFF}, 3, 4, "////", 4},
        {{'f', 'o', 'o'}, 3, 4, "Zm9v", 4},
        {{'f', 'o'}, 2, 4, "Zm8=", 3},
        {{'f'}, 1, 4, "Zg==", 2},
        {{0xFB, 0xEF, 0xBE}, 3, 4, "++++", 4},
    };
    for (const EncodeCase &c : cases) {
        unsigned char out[8];
        std::fill(std::begin(out), std::end(out), '#');
        const int rc = base64_encode(c.input.data(), c.length, out, c.room);
        const std::string text(reinterpret_cast<char *>(out), c.written.size());
        EXPECT_EQ(c.result, rc) << c.written;
        EXPECT_EQ(c.written, text);
        EXPECT_EQ('#', out[c.written.size()]) << "wrote beyond its room: " << c.written;
    }
}

struct DecodeCase {
    std::string group;
    int room;
    std::vector<unsigned char> bytes;  // the bytes that count
    int result;
    int untouched;  // first output position that must stay unwritten
};

TEST(Base64Decode, GroupsAndCountingRules)
{
    const DecodeCase cases[] = {
        {"AQID", 3, {1, 2, 3}, 3, 3},
        {"BAU", 3, {4, 5}, 2, 3},
        {"/w", 3, {0xFF}, 1, 3},
        {"QR", 3, {0x41, 0x10}, 2, 3},  // second character has low bits set
        {"Q", 3, {0x40}, 1, 3},         // a lone character still gives one byte
        {"AQID", 2, {1, 2}, 2, 2},
        {"AQID", 1, {1}, 1, 1},
        {"AQID", 0, {}, 0, 0},
        {"Zm9v", 3, {'f', 'o', 'o'}, 3, 3},
        {"Zm8", 3, {'f', 'o'}, 2, 3},
        {"Zg", 3, {'f'}, 1, 3},
        {"////", 3, {0xFF, 0xFF, 0xFF}, 3, 3},
        {"AQIDBAU", 3, {1, 2, 3}, 3, 3},  // never more than one group
    };
    for (const DecodeCase &c : cases) {
        unsigned char out[8];
        std::fill(std::begin(out), std::end(out), 0xEE);
        const int len = static_cast<int>(c.group.size());
        const int rc = base64_decode(reinterpret_cast<const unsigned char *>(c.group.data()), len, out, c.room);
        EXPECT_EQ(c.result, rc) << c.group << " room " << c.room;
        EXPECT_EQ(c.bytes, std::vector<unsigned char>(out, out + rc)) << c.group;
        for (int i = c.untouched; i < 8; ++i)
            EXPECT_EQ(0xEE, out[i]) << c.group << " room " << c.room << " wrote position " << i;
    }
}

// Every one-, two- and three-byte group decodes to itself after encoding.
TEST(Base64Codec, RoundTripOfEveryGroupShape)
{
    for (int length = 1; length <= 3; ++length) {
        for (unsigned v = 0; v < 65536; v += (length == 1 ? 257 : 1)) {
            const unsigned char in[3] = {static_cast<unsigned char>(v >> 8), static_cast<unsigned char>(v),
                                         static_cast<unsigned char>(v * 7 + 3)};
            unsigned char text[4];
            ASSERT_EQ(length + 1, base64_encode(in, length, text, 4));
            unsigned char out[3] = {0, 0, 0};
            const int chars = length + 1;  // the callers leave out the "=" padding
            ASSERT_EQ(length, base64_decode(text, chars, out, length));
            for (int i = 0; i < length; ++i)
                ASSERT_EQ(in[i], out[i]) << "value " << v << " length " << length;
        }
    }
}

TEST(Base64Codec, VersionIdentifiesTheModule)
{
    EXPECT_NE(std::string::npos, std::string(base64_version()).find("base64.cpp"));
}

}  // namespace
