// PDOs of the commissioning library: frames decoded into values and values
// encoded back, the mapping procedure frame by frame against a scripted
// node (its order, a step the device refuses, what is refused before
// anything is sent), and reading and changing the PDOs of the simulator's
// node logic in this process, served on its own participant of a test bus.
#include <gtest/gtest.h>

// The simulator's node first: it has a member named like a keyword of Qt,
// whose headers the commissioning library brings in.
#include "sim/SimNode.h"
#include "tests/cop/scripted_peer.h"
#include "tests/support/can_frames.h"
#include "tests/support/test_bus.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "access/CANopenAccess.h"
#include "co/co_protocol.h"
#include "net/DataSheet.h"
#include "net/NetValue.h"
#include "net/Network.h"
#include "net/Pdo.h"

using tessaro_test::Bytes;
using tessaro_test::make_frame;
using namespace tnet;

namespace {

// The literals further down follow from this number: COB-IDs 0x205, 0x185 and 0x285, the SDO
// identifiers 0x605 and 0x585, and the text "node 5 has no TPDO3". A different node number means
// changing all of these with it.
constexpr BYTE kNode = 5;

// ---- Decoding and encoding ---------------------------------------------

struct Mapped {
    // Laid out as a device stores it: the index in the upper 16 bits, then 8 bits of sub-index,
    // then 8 bits of length in bits. 0x20010210 is object 0x2001 sub 2 with 16 bits.
    uint32_t entry;
    // Not used for a dummy, whose rows carry 0 here. For a real object, 0 stands for a type that
    // is not known.
    int dataType;
};

// An entry holds no data type, so the type is added by hand after fromEntry() has split the
// number, much as a data sheet would supply it.
PdoMapping mappingOf(const std::vector<Mapped> &objects)
{
    PdoMapping m;
    for (const Mapped &o : objects) {
        MappedObject object = MappedObject::fromEntry(o.entry);
        // A dummy keeps whatever type fromEntry() gave it; the 0 of the table must not overwrite
        // that.
        if (!object.dummy())
            object.dataType = o.dataType;
        m.objects.push_back(object);
    }
    return m;
}

struct DecodeCase {
    const char *what;
    std::vector<Mapped> mapping;
    // Bits are counted from the lowest bit of the first byte, so multi-byte values stand low byte
    // first.
    Bytes frame;
    // Holds one text per object that is not a dummy, in mapping order, and stays empty where error
    // is set.
    std::vector<std::string> texts;  // the values, or
    std::string error;               // why the frame is not decoded
};

TEST(PdoDecode, FramesBecomeTheValuesOfTheirMapping)
{
    // Some rows worked out: FE FF is 0xFFFE, as 16 signed bits -2. The three bits 101 are 5, and 5
    // - 8 gives -3. 1.5 as REAL32 is 0x3FC00000; moved up four bits it becomes 0x3FC000000, the
    // bytes 00 00 00 FC 03. BC 5A is 0x5ABC, whose low 12 bits are 0xABC and whose top 4 bits are
    // 5.
    const DecodeCase cases[] = {
        {"bytes: u8, i16, u32",
         {{0x20000108, CO_TYPE_UNSIGNED8}, {0x20010210, CO_TYPE_INTEGER16}, {0x20020320, CO_TYPE_UNSIGNED32}},
         {0x12, 0xFE, 0xFF, 0x78, 0x56, 0x34, 0x12},
         {"18", "-2", "305419896"},
         ""},
        // 1 + 3 + 12 + 8 (a dummy, its bits skipped) + 40 = 64 bits:
        // 0x123456789A << 24 | 0xFF << 16 | 0xABC << 4 | 0b101 << 1 | 1.
        {"bits at any offset, sign-extended from 3 bits, a dummy skipped",
         {{0x30000101, CO_TYPE_BOOLEAN},
          {0x30000203, CO_TYPE_INTEGER8},
          {0x3000030C, CO_TYPE_UNSIGNED16},
          {0x00050008, 0},
          {0x30000428, CO_TYPE_UNSIGNED40}},
         {0xCB, 0xAB, 0xFF, 0x9A, 0x78, 0x56, 0x34, 0x12},
         {"1", "-3", "2748", "78187493530"},
         ""},
        {"64 bits signed and unsigned",
         {{0x30010040, CO_TYPE_INTEGER64}},
         {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x80},
         {"-9151314442816847873"},
         ""},
        {"u64 max", {{0x30010040, CO_TYPE_UNSIGNED64}}, Bytes(8, 0xFF), {"18446744073709551615"}, ""},
        {"a signed object of 1 bit",
         {{0x30020101, CO_TYPE_INTEGER8}, {0x30020201, CO_TYPE_INTEGER8}},
         {0x01},
         {"-1", "0"},
         ""},
        {"reals, the shortest text that reads back",
         {{0x40000020, CO_TYPE_REAL32}, {0x40010020, CO_TYPE_REAL32}},
         {0x00, 0x00, 0xC0, 0x3F, 0xCD, 0xCC, 0xCC, 0x3D},
         {"1.5", "0.1"},
         ""},
        {"REAL64", {{0x40020040, CO_TYPE_REAL64}}, {0x9A, 0x99, 0x99, 0x99, 0x99, 0x99, 0xB9, 0xBF}, {"-0.1"}, ""},
        {"a REAL32 four bits into the frame",
         {{0x00010004, 0}, {0x40000020, CO_TYPE_REAL32}},
         {0x00, 0x00, 0x00, 0xFC, 0x03},
         {"1.5"},
         ""},
        {"booleans of 1 and 8 bits",
         {{0x50000101, CO_TYPE_BOOLEAN}, {0x50000201, CO_TYPE_BOOLEAN}, {0x00010006, 0}, {0x50000308, CO_TYPE_BOOLEAN}},
         {0x01, 0x00},
         {"1", "0", "0"},
         ""},
        {"an object of unknown type: its bits in hexadecimal",
         {{0x6000010C, 0}, {0x60000204, CO_TYPE_VISIBLE_STRING}},
         {0xBC, 0x5A},
         {"0xABC", "0x5"},
         ""},
        {"bytes beyond the mapping are ignored", {{0x20000108, CO_TYPE_UNSIGNED8}}, {0x07, 0xEE, 0xEE}, {"7"}, ""},
        {"only dummies", {{0x00070020, 0}, {0x00030010, 0}}, Bytes(6, 0x55), {}, ""},
        {"a frame shorter than the mapping",
         {{0x20000108, CO_TYPE_UNSIGNED8}, {0x20010210, CO_TYPE_INTEGER16}},
         {0x12, 0x34},
         {},
         "the frame carries 2 bytes, the mapping takes 24 bits"},
        {"one bit short",
         {{0x20000109, CO_TYPE_UNSIGNED16}},
         {0x12},
         {},
         "the frame carries 1 bytes, the mapping takes 9 bits"},
        {"an empty frame",
         {{0x30000101, CO_TYPE_BOOLEAN}},
         {},
         {},
         "the frame carries 0 bytes, the mapping takes 1 bits"},
        {"more than 64 bits",
         {{0x30010040, CO_TYPE_UNSIGNED64}, {0x30000101, CO_TYPE_BOOLEAN}},
         Bytes(8, 0),
         {},
         "the mapped objects take 65 bits, a PDO carries 64"},
        {"an object of no bits",
         {{0x20000100, CO_TYPE_UNSIGNED8}},
         Bytes(8, 0),
         {},
         "the mapping entry 0x20000100 maps 0 bits"},
    };
    // Rows that decode and rows that are refused go through the same checks, so a refusal must
    // also leave the list of values empty and a success must leave the error empty.
    for (const DecodeCase &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<PdoValue> values;
        std::string error;
        // The return value has to agree with the error text: true exactly for the rows without an
        // expected error.
        EXPECT_EQ(decodePdo(mappingOf(c.mapping), c.frame.data(), static_cast<int>(c.frame.size()), values, error),
                  c.error.empty());
        EXPECT_EQ(error, c.error);
        std::vector<std::string> texts;
        for (const PdoValue &v : values)
            texts.push_back(v.text);
        EXPECT_EQ(texts, c.texts);
    }
}

TEST(PdoDecode, ValuesKnowTheirPlaceAndKind)
{
    std::vector<PdoValue> values;
    std::string error;
    // The same eight bytes as in the bit-offset row above, but here one dummy of 20 bits covers
    // what was a 12-bit object and an 8-bit dummy. The last object therefore still starts at 1 + 3
    // + 20 = bit 24.
    const Bytes frame = {0xCB, 0xAB, 0xFF, 0x9A, 0x78, 0x56, 0x34, 0x12};
    ASSERT_TRUE(decodePdo(mappingOf({{0x30000101, CO_TYPE_BOOLEAN},
                                     {0x30000203, CO_TYPE_INTEGER8},
                                     {0x00050014, 0},
                                     {0x30000428, CO_TYPE_UNSIGNED40}}),
                          frame.data(), 8, values, error));
    // Four objects are mapped and three values come out, because a dummy yields none. An index
    // into the values is thus not an index into the mapping: values[2] belongs to the fourth
    // object.
    ASSERT_EQ(values.size(), 3u);
    EXPECT_EQ(values[1].offset, 1u);
    EXPECT_EQ(values[1].bits, 3u);
    EXPECT_EQ(values[1].kind, PdoValueKind::Signed);
    // raw keeps the bits as they stood in the frame, 101 or 5, without sign extension; integer
    // holds the number they mean, -3.
    EXPECT_EQ(values[1].raw, 5u);
    EXPECT_EQ(values[1].integer, -3);
    EXPECT_EQ(values[2].offset, 24u);
    EXPECT_EQ(values[2].index, 0x3000);
    EXPECT_EQ(values[2].sub, 4);
    EXPECT_EQ(values[2].raw, 0x123456789AULL);
}

// Every width from 1 to 64 bits at offsets that cross byte boundaries,
// signed and unsigned, at the ends of its range: text to value, value to
// frame, frame to the same text.  Neighbours of all ones show that no
// object spills into the next.
TEST(PdoEncode, EveryWidthAtEveryOffsetRoundTrips)
{
    for (unsigned width = 1; width <= 64; ++width) {
        // Steps of 7 move the start through all eight bit positions of a byte (0, 7, 14, 21 and so
        // on are 0, 7, 6, 5 modulo 8). Above 56 bits at most 7 bits are left in front, where steps
        // of 7 would try no more than the two ends, so each offset is taken.
        for (unsigned lead = 0; lead + width <= 64; lead += (width > 56 ? 1 : 7)) {
            for (int signedness = 0; signedness < 2; ++signedness) {
                // The type is the widest one for every width, so the range a text may have comes
                // from the mapped bits and not from the type.
                const int type = signedness ? CO_TYPE_INTEGER64 : CO_TYPE_UNSIGNED64;
                std::vector<std::string> texts;
                if (signedness) {
                    // 64 bits need their own case: 1LL << 63 does not fit a positive long long,
                    // and negating it would overflow. For 3 bits the formulas give -4 and 3, for 1
                    // bit -1 and 0.
                    const long long low = width == 64 ? INT64_MIN : -(1LL << (width - 1));
                    const long long high = width == 64 ? INT64_MAX : (1LL << (width - 1)) - 1;
                    texts = {std::to_string(low), std::to_string(high), "-1", "0"};
                } else {
                    // Shifting a 64-bit number by 64 is undefined in C++, so the full width takes
                    // ~0ULL in place of the formula.
                    const unsigned long long high = width == 64 ? ~0ULL : (1ULL << width) - 1;
                    texts = {std::to_string(high), "0", "1"};
                }
                PdoMapping m;
                // A neighbour is added only if it has bits to fill, because a mapped object of 0
                // bits is refused.
                if (lead)
                    m.objects.push_back(MappedObject{0x7000, 1, lead, "", CO_TYPE_UNSIGNED64});
                m.objects.push_back(MappedObject{0x7001, 1, width, "", type});
                // The rest of the 64 bits goes to the object behind, so the mapping fills the
                // whole PDO and the frame has 8 bytes at every width. With 3 bits at offset 7 the
                // tail is 54.
                const unsigned tail = lead + width < 64 ? 64 - lead - width : 0;
                if (tail)
                    m.objects.push_back(MappedObject{0x7002, 1, tail, "", CO_TYPE_UNSIGNED64});
                for (const std::string &text : texts) {
                    SCOPED_TRACE(std::to_string(width) + " bits at " + std::to_string(lead) + ": " + text);
                    // Starts with the value under test alone; the neighbours are put around it
                    // below, so that the list ends up in the order of the mapping.
                    std::vector<PdoValue> in(1);
                    std::string error;
                    ASSERT_TRUE(parsePdoValue(m.objects[lead ? 1 : 0], text, in[0], error)) << error;
                    // Inserting in front moves the tested value to position 1, which is why the
                    // checks below look it up with lead ? 1 : 0.
                    if (lead) {
                        PdoValue ones;
                        // Only raw is set, as this is what goes into the frame. The shift is
                        // defined because the tested object takes at least one bit, which keeps
                        // lead at 63 or less.
                        ones.raw = (1ULL << lead) - 1;
                        in.insert(in.begin(), ones);
                    }
                    if (tail) {
                        PdoValue ones;
                        ones.raw = (1ULL << tail) - 1;
                        in.push_back(ones);
                    }
                    Bytes frame;
                    ASSERT_TRUE(encodePdo(m, in, frame, error)) << error;
                    ASSERT_EQ(frame.size(), 8u);
                    std::vector<PdoValue> out;
                    ASSERT_TRUE(decodePdo(m, frame.data(), 8, out, error)) << error;
                    ASSERT_EQ(out.size(), in.size());
                    EXPECT_EQ(out[lead ? 1 : 0].text, text);
                    // Comparing raw for the neighbours as well catches a write that spills over: a
                    // cleared bit in either of them would show as a raw value that is no longer
                    // all ones.
                    for (size_t i = 0; i < out.size(); ++i)
                        EXPECT_EQ(out[i].raw, in[i].raw);
                }
            }
        }
    }
}

TEST(PdoEncode, TextsOfEachKindAndWhatDoesNotFit)
{
    struct Case {
        MappedObject object;
        const char *text;
        // It may differ from text where the notation changes: "0xFF" comes back as "255", "FALSE"
        // as "0" and "1e300" as "1e+300".
        const char *back;  // the decoded text, or null when refused
    };
    // The limits follow the mapped bits: an UNSIGNED16 mapped with 12 bits ends at 4095, an
    // INTEGER8 with 4 bits runs from -8 to 7. Hexadecimal text for a signed object gives its bit
    // pattern, so "0x80" is -128 in 8 bits, while decimal "128" is out of range.
    const Case cases[] = {
        {{0x2000, 1, 8, "", CO_TYPE_UNSIGNED8}, "255", "255"},
        {{0x2000, 1, 8, "", CO_TYPE_UNSIGNED8}, "0xFF", "255"},
        {{0x2000, 1, 8, "", CO_TYPE_UNSIGNED8}, "256", nullptr},
        {{0x2000, 1, 8, "", CO_TYPE_UNSIGNED8}, "-1", nullptr},
        {{0x2000, 1, 12, "", CO_TYPE_UNSIGNED16}, "4096", nullptr},
        {{0x2001, 1, 8, "", CO_TYPE_INTEGER8}, "-128", "-128"},
        {{0x2001, 1, 8, "", CO_TYPE_INTEGER8}, "0x80", "-128"},
        {{0x2001, 1, 8, "", CO_TYPE_INTEGER8}, "128", nullptr},
        {{0x2001, 1, 8, "", CO_TYPE_INTEGER8}, "-129", nullptr},
        {{0x2001, 1, 4, "", CO_TYPE_INTEGER8}, "-8", "-8"},
        {{0x2001, 1, 4, "", CO_TYPE_INTEGER8}, "8", nullptr},
        {{0x2002, 1, 1, "", CO_TYPE_BOOLEAN}, "true", "1"},
        {{0x2002, 1, 1, "", CO_TYPE_BOOLEAN}, "FALSE", "0"},
        {{0x2002, 1, 1, "", CO_TYPE_BOOLEAN}, "2", nullptr},
        {{0x2003, 1, 32, "", CO_TYPE_REAL32}, "-2.25", "-2.25"},
        {{0x2003, 1, 32, "", CO_TYPE_REAL32}, "1e39", nullptr},
        {{0x2003, 1, 32, "", CO_TYPE_REAL32}, "-3.4028235e+38", "-3.4028235e+38"},
        {{0x2003, 1, 32, "", CO_TYPE_REAL32}, "3.4028236e+38", nullptr},
        {{0x2003, 1, 32, "", CO_TYPE_REAL32}, "one", nullptr},
        {{0x2004, 1, 64, "", CO_TYPE_REAL64}, "1e300", "1e+300"},
        {{0x2005, 1, 12, "", 0}, "0xABC", "0xABC"},
        {{0x2005, 1, 12, "", 0}, "x", nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        PdoValue v;
        std::string error;
        // A fatal check, since the encoding below needs a parsed value; the refused rows leave the
        // loop body right after it.
        ASSERT_EQ(parsePdoValue(c.object, c.text, v, error), c.back != nullptr) << error;
        if (!c.back) {
            // The message has to quote the text that was refused, so that a user can see which
            // input it is about.
            EXPECT_NE(error.find(c.text), std::string::npos) << error;
            continue;
        }
        PdoMapping m;
        m.objects.push_back(c.object);
        Bytes frame;
        ASSERT_TRUE(encodePdo(m, {v}, frame, error)) << error;
        std::vector<PdoValue> out;
        ASSERT_TRUE(decodePdo(m, frame.data(), static_cast<int>(frame.size()), out, error)) << error;
        // at() throws if no value came out, which fails the test cleanly where [] would read past
        // the end.
        EXPECT_EQ(out.at(0).text, c.back);
    }
}

TEST(PdoEncode, DummiesAreZeroAndValuesMustMatchTheMapping)
{
    // 8 bits, a dummy of 8 and 16 bits make 32, hence the frame of 4 bytes below.
    const PdoMapping m = mappingOf({{0x20000108, CO_TYPE_UNSIGNED8}, {0x00050008, 0}, {0x20010110, CO_TYPE_INTEGER16}});
    PdoValue a, b;
    std::string error;
    ASSERT_TRUE(parsePdoValue(m.objects[0], "0x11", a, error));
    ASSERT_TRUE(parsePdoValue(m.objects[2], "-2", b, error));
    Bytes frame;
    // Values are given only for the objects that are not dummies, so two values go with three
    // mapped objects; the encoder fills the dummy's byte with 0.
    ASSERT_TRUE(encodePdo(m, {a, b}, frame, error)) << error;
    EXPECT_EQ(frame, (Bytes{0x11, 0x00, 0xFE, 0xFF}));
    EXPECT_FALSE(encodePdo(m, {a}, frame, error));
    EXPECT_EQ(error, "the mapping takes 2 values, 1 given");
    // The frame still held the four bytes of the successful call before, so this shows that a
    // refusal empties it.
    EXPECT_TRUE(frame.empty());
    // 0x10000 needs 17 bits. The text is still "-2" from the parsing above, and that is the text
    // the error quotes.
    b.raw = 0x10000;
    EXPECT_FALSE(encodePdo(m, {a, b}, frame, error));
    EXPECT_EQ(error, "the value of 0x2001:01 (-2) takes more than its 16 bits");
}

// ---- The device's side ---------------------------------------------------

// A device of two RPDOs and two TPDOs, the second TPDO not valid, and
// objects of every kind of access and mapping.
const char kSheet[] = R"([DummyUsage]
Dummy0001=0
Dummy0002=1
Dummy0005=1

[1000]
ParameterName=Device type
ObjectType=0x7
DataType=0x0007
AccessType=ro
DefaultValue=0x00000191
PDOMapping=0

[1400]
ParameterName=RPDO1 communication parameter
ObjectType=0x9
SubNumber=3

[1400sub0]
ParameterName=Highest sub-index supported
ObjectType=0x7
DataType=0x0005
AccessType=ro
DefaultValue=2
PDOMapping=0

[1400sub1]
ParameterName=COB-ID used by RPDO
ObjectType=0x7
DataType=0x0007
AccessType=rw
DefaultValue=$NODEID+0x200
PDOMapping=0

[1400sub2]
ParameterName=Transmission type
ObjectType=0x7
DataType=0x0005
AccessType=rw
DefaultValue=255
PDOMapping=0

[1600]
ParameterName=RPDO1 mapping parameter
ObjectType=0x9
SubNumber=3

[1600sub0]
ParameterName=Number of mapped objects
ObjectType=0x7
DataType=0x0005
AccessType=rw
DefaultValue=1
PDOMapping=0

[1600sub1]
ParameterName=Mapped object 1
ObjectType=0x7
DataType=0x0007
AccessType=rw
DefaultValue=0x20000020
PDOMapping=0

[1600sub2]
ParameterName=Mapped object 2
ObjectType=0x7
DataType=0x0007
AccessType=rw
DefaultValue=0
PDOMapping=0

[1800]
ParameterName=TPDO1 communication parameter
ObjectType=0x9
SubNumber=6

[1800sub0]
ParameterName=Highest sub-index supported
ObjectType=0x7
DataType=0x0005
AccessType=ro
DefaultValue=6
PDOMapping=0

[1800sub1]
ParameterName=COB-ID used by TPDO
ObjectType=0x7
DataType=0x0007
AccessType=rw
DefaultValue=$NODEID+0x180
PDOMapping=0

[1800sub2]
ParameterName=Transmission type
ObjectType=0x7
DataType=0x0005
AccessType=rw
DefaultValue=255
PDOMapping=0

[1800sub3]
ParameterName=Inhibit time
ObjectType=0x7
DataType=0x0006
AccessType=rw
DefaultValue=0
PDOMapping=0

[1800sub5]
ParameterName=Event timer
ObjectType=0x7
DataType=0x0006
AccessType=rw
DefaultValue=0
PDOMapping=0

[1800sub6]
ParameterName=SYNC start value
ObjectType=0x7
DataType=0x0005
AccessType=rw
DefaultValue=0
PDOMapping=0

[1A00]
ParameterName=TPDO1 mapping parameter
ObjectType=0x9
SubNumber=4

[1A00sub0]
ParameterName=Number of mapped objects
ObjectType=0x7
DataType=0x0005
AccessType=rw
DefaultValue=2
PDOMapping=0

[1A00sub1]
ParameterName=Mapped object 1
ObjectType=0x7
DataType=0x0007
AccessType=rw
DefaultValue=0x20010010
PDOMapping=0

[1A00sub2]
ParameterName=Mapped object 2
ObjectType=0x7
DataType=0x0007
AccessType=rw
DefaultValue=0x20060020
PDOMapping=0

[1A00sub3]
ParameterName=Mapped object 3
ObjectType=0x7
DataType=0x0007
AccessType=rw
DefaultValue=0
PDOMapping=0

[1801]
ParameterName=TPDO2 communication parameter
ObjectType=0x9
SubNumber=3

[1801sub0]
ParameterName=Highest sub-index supported
ObjectType=0x7
DataType=0x0005
AccessType=ro
DefaultValue=2
PDOMapping=0

[1801sub1]
ParameterName=COB-ID used by TPDO
ObjectType=0x7
DataType=0x0007
AccessType=rw
DefaultValue=$NODEID+0xC0000280
PDOMapping=0

[1801sub2]
ParameterName=Transmission type
ObjectType=0x7
DataType=0x0005
AccessType=rw
DefaultValue=1
PDOMapping=0

[1A01]
ParameterName=TPDO2 mapping parameter
ObjectType=0x9
SubNumber=2

[1A01sub0]
ParameterName=Number of mapped objects
ObjectType=0x7
DataType=0x0005
AccessType=rw
DefaultValue=0
PDOMapping=0

[1A01sub1]
ParameterName=Mapped object 1
ObjectType=0x7
DataType=0x0007
AccessType=rw
DefaultValue=0
PDOMapping=0

[2000]
ParameterName=Setpoint
ObjectType=0x7
DataType=0x0007
AccessType=rw
DefaultValue=0
PDOMapping=1

[2001]
ParameterName=Temperature
ObjectType=0x7
DataType=0x0003
AccessType=ro
DefaultValue=-2
PDOMapping=1

[2002]
ParameterName=Counter
ObjectType=0x7
DataType=0x001B
AccessType=rw
DefaultValue=0
PDOMapping=1

[2003]
ParameterName=Enable
ObjectType=0x7
DataType=0x0001
AccessType=rw
DefaultValue=0
PDOMapping=1

[2004]
ParameterName=Filter
ObjectType=0x7
DataType=0x0005
AccessType=rw
DefaultValue=0
PDOMapping=0

[2005]
ParameterName=Command
ObjectType=0x7
DataType=0x0007
AccessType=wo
DefaultValue=0
PDOMapping=1

[2006]
ParameterName=Pressure
ObjectType=0x7
DataType=0x0008
AccessType=ro
DefaultValue=1.5
PDOMapping=1
)";

// Parses the text above anew for each fixture. The checks further down depend on its shape: 0x1600
// has room for two mapped objects, 0x1400 has no event timer, and there is no 0x1401 and no
// 0x1802.
DataSheet sheet()
{
    DataSheet s;
    std::string error;
    // EXPECT and not ASSERT, because gtest's fatal checks return without a value and so cannot
    // stand in a function that returns one.
    EXPECT_TRUE(s.parse(kSheet, "pdo device", error)) << error;
    return s;
}

// SDO frames of node kNode.
can_frame request(const Bytes &b)
{
    // 0x600 plus the node number carries requests to the node, 0x580 plus the node number its
    // answers.
    return make_frame(0x600 + kNode, b);
}
can_frame answer(const Bytes &b)
{
    return make_frame(0x580 + kNode, b);
}
// Builds the eight bytes of an expedited SDO frame, index and value low byte first. le(0x1800, 1,
// 0x23, 0x185) gives 23 00 18 01 85 01 00 00. In read requests and write confirmations v stays 0.
Bytes le(uint16_t index, uint8_t sub, uint8_t command, uint32_t v = 0)
{
    return {command,
            static_cast<uint8_t>(index),
            static_cast<uint8_t>(index >> 8),
            sub,
            static_cast<uint8_t>(v),
            static_cast<uint8_t>(v >> 8),
            static_cast<uint8_t>(v >> 16),
            static_cast<uint8_t>(v >> 24)};
}

// One SDO exchange of a script: the request and the node's answer.
struct Exchange {
    can_frame request, reply;
};
// 0x40 asks to read an entry; 0x43 answers with four bytes of data in the frame itself, and 0x4F
// in readsU8 with one.
Exchange readsU32(uint16_t index, uint8_t sub, uint32_t v)
{
    return {request(le(index, sub, 0x40)), answer(le(index, sub, 0x43, v))};
}
Exchange readsU8(uint16_t index, uint8_t sub, uint8_t v)
{
    return {request(le(index, sub, 0x40)), answer(le(index, sub, 0x4F, v))};
}
// Size is the entry's length in bytes and must match what the library sends, as it picks the
// command byte: 0x2F for one byte, 0x2B for two, and 0x23 for anything else, meant for four. The
// node confirms with 0x60 and the same index and sub-index.
Exchange writes(uint16_t index, uint8_t sub, int size, uint32_t v)
{
    const uint8_t command = size == 1 ? 0x2F : size == 2 ? 0x2B : 0x23;
    return {request(le(index, sub, command, v)), answer(le(index, sub, 0x60))};
}
// Takes index and sub-index out of bytes 1 to 3 of the request, so that the abort names the entry
// that was asked for. The parameter hides the function request() in here.
can_frame abortOf(const can_frame &request, uint32_t code)
{
    return answer(le(static_cast<uint16_t>(request.data[1] | request.data[2] << 8), request.data[3], 0x80, code));
}

class PdoScripted : public ::testing::Test
{
protected:
    void SetUp() override
    {
        _can_param p = bus_.param();
        // A fatal failure in SetUp keeps the test body from running, so no test works on an
        // interface that did not open.
        ASSERT_TRUE(access_.initialize(CCANopenAccess::libSocketCAN, -1, &p, BAUDRATE_250K)) << access_.getErrorText();
    }
    void TearDown() override { access_.terminate(); }

    // Runs work against a node that answers the exchanges in turn, the one
    // at refuseAt (if any) with an abort of code; returns every frame the
    // node saw and checks they were exactly the script's up to there.
    template <typename Work>
    std::vector<can_frame> scripted(const std::vector<Exchange> &script, Work work, size_t refuseAt = SIZE_MAX,
                                    uint32_t code = 0)
    {
        tessaro_test::ScriptedPeer peer(bus_);
        // The exchange at refuseAt is the last one the node expects. Anything the library sends
        // after the abort is therefore outside the script.
        for (size_t i = 0; i < script.size() && i <= refuseAt; ++i)
            peer.expect(script[i].request, {i == refuseAt ? abortOf(script[i].request, code) : script[i].reply});
        // The node must be listening before work sends its first request, and its findings are
        // collected only once work has returned.
        peer.start();
        work();
        const std::vector<std::string> problems = peer.finish();
        // The message is evaluated only when the check fails, so front() is not called on an empty
        // list.
        EXPECT_TRUE(problems.empty()) << problems.front();
        return peer.received();
    }

    // The order of the members matters: net_ is built on access_, so access_ has to exist before
    // it and is destroyed after it.
    tessaro_test::TestBus bus_;
    CCANopenAccess access_;
    Network net_{access_, false};
    DataSheet sheet_ = sheet();
};

// TPDO1 (COB-ID 0x185, valid) gets the setpoint, the temperature and a
// dummy byte, new parameters and a new COB-ID.
const std::vector<MappedObject> kObjects = {{0x2000, 0, 0, "", 0}, {0x2001, 0, 0, "", 0}, {0x0005, 0, 0, "", 0}};
// Every option is set, so each optional write of the procedure takes place and can be checked for
// its position.
PdoOptions tpdoOptions()
{
    PdoOptions o;
    // Bit 30 set forbids remote requests and bit 31 clear makes the PDO valid; the identifier
    // moves from 0x185 to 0x195.
    o.cobId = 0x40000195;
    o.transmissionType = 254;
    o.inhibitTime = 10;
    o.eventTimer = 100;
    o.syncStart = 3;
    return o;
}
// Two reads come first: the present COB-ID, from which the invalid one is made (0x185 with bit 31
// set is 0x80000185), and the mapping count. The count is 0 while entries change, and the COB-ID
// is written last, so the PDO becomes valid only with everything in place. Objects given with 0
// bits take their length from the sheet: 0x2000 becomes 0x20000020. Eleven writes follow the
// reads, which is what the refusal test counts on.
const std::vector<Exchange> kProcedure = {
    readsU32(0x1800, 1, 0x185),       readsU8(0x1A00, 0, 2),
    writes(0x1800, 1, 4, 0x80000185), writes(0x1A00, 0, 1, 0),
    writes(0x1A00, 1, 4, 0x20000020), writes(0x1A00, 2, 4, 0x20010010),
    writes(0x1A00, 3, 4, 0x00050008), writes(0x1A00, 0, 1, 3),
    writes(0x1800, 2, 1, 254),        writes(0x1800, 3, 2, 10),
    writes(0x1800, 5, 2, 100),        writes(0x1800, 6, 1, 3),
    writes(0x1800, 1, 4, 0x40000195),
};

// Checks the order twice: by the frames the node received and by the steps reported to the caller.
TEST_F(PdoScripted, TheMappingIsWrittenInTheOrderDevicesDemand)
{
    PdoMapResult result;
    bool ok = false;
    const auto seen = scripted(kProcedure, [&] {
        ok = mapPdo(net_, kNode, sheet_, PdoDirection::Transmit, 1, kObjects, tpdoOptions(), result);
    });
    EXPECT_TRUE(ok) << result.error;
    EXPECT_EQ(seen.size(), kProcedure.size());
    EXPECT_TRUE(result.written);
    // One step per write, in the order sent. The two reads in front are not steps, so 13 exchanges
    // give 11 lines.
    EXPECT_EQ(result.steps,
              (std::vector<std::string>{"making the PDO invalid (COB-ID 0x80000185)", "setting the mapping count to 0",
                                        "writing mapped object 1 (0x20000020)", "writing mapped object 2 (0x20010010)",
                                        "writing mapped object 3 (0x00050008)", "setting the mapping count to 3",
                                        "writing the transmission type 254", "writing the inhibit time 10",
                                        "writing the event timer 100", "writing the SYNC start value 3",
                                        "making the PDO valid (COB-ID 0x40000195)"}));
}

// A refusal ends the procedure at that step: nothing after it is sent, the
// PDO stays as it was left (invalid, a mapping half written), and the
// error names the step.
TEST_F(PdoScripted, ARefusedStepEndsTheProcedureThere)
{
    const struct {
        // A position in kProcedure. Positions 0 and 1 are the reads, so 2 is the first write.
        size_t at;
        uint32_t code;
        // Only the start of the message, up to the abort code; the description that follows the
        // code is not compared.
        std::string error;
    } cases[] = {
        {2, 0x06010002, "TPDO1: making the PDO invalid (COB-ID 0x80000185): 0x06010002 "},
        {3, 0x06090030, "TPDO1: setting the mapping count to 0: 0x06090030 "},
        {5, 0x06040041, "TPDO1: writing mapped object 2 (0x20010010): 0x06040041 "},
        {7, 0x06040042, "TPDO1: setting the mapping count to 3: 0x06040042 "},
        {9, 0x08000022, "TPDO1: writing the inhibit time 10: 0x08000022 "},
        {12, 0x06090030, "TPDO1: making the PDO valid (COB-ID 0x40000195): 0x06090030 "},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.error);
        PdoMapResult result;
        // Starts as true so that the false expected below can only come from mapPdo().
        bool ok = true;
        const auto seen = scripted(
            kProcedure,
            [&] { ok = mapPdo(net_, kNode, sheet_, PdoDirection::Transmit, 1, kObjects, tpdoOptions(), result); }, c.at,
            c.code);
        EXPECT_FALSE(ok);
        // The refused request itself reached the node, hence one more than its position.
        EXPECT_EQ(seen.size(), c.at + 1);
        EXPECT_EQ(result.error.substr(0, c.error.size()), c.error) << result.error;
        // Only completed writes count as steps. With a refusal at 5, the writes at 2, 3 and 4 are
        // done, which makes 3.
        EXPECT_EQ(result.steps.size(), c.at - 2);
        // If the very first write is refused, the device is unchanged and written stays false;
        // from the second write on, something has been altered.
        EXPECT_EQ(result.written, c.at > 2);
    }
}

// What can be known before writing is refused before writing: with the
// data sheet alone nothing is sent at all; a PDO number the device lacks
// costs the read that finds out.
TEST_F(PdoScripted, WhatCannotWorkIsRefusedBeforeAnythingIsWritten)
{
    // 65 objects of 1 bit are over the limit of objects and over that of bits, and the sheet does
    // not allow this dummy either. The expected message is the one about the number of objects, so
    // that check has to come first.
    const std::vector<MappedObject> many(65, MappedObject{0x0001, 0, 1, "", 0});
    // The options are fine as such, but only a TPDO has an inhibit time, and the row uses them
    // with an RPDO.
    PdoOptions inhibit;
    inhibit.inhibitTime = 5;
    // 0x800 needs 12 bits, one more than a standard identifier has.
    PdoOptions wideId;
    wideId.cobId = 0x800;
    const struct {
        PdoDirection direction;
        int number;
        std::vector<MappedObject> objects;
        PdoOptions options;
        // What the library may still send before it refuses. An empty list means that the bus has
        // to stay silent.
        std::vector<Exchange> reads;
        std::string error;
    } cases[] = {
        {PdoDirection::Transmit,
         1,
         {{0x2004, 0, 0, "", 0}},
         {},
         {},
         "TPDO1: 0x2004:00 Filter may not be mapped into a PDO (the data sheet has no PDOMapping=1 for it)"},
        {PdoDirection::Receive,
         1,
         {{0x2001, 0, 0, "", 0}},
         {},
         {},
         "RPDO1: 0x2001:00 Temperature is not writable: an RPDO writes writable entries"},
        {PdoDirection::Transmit,
         1,
         {{0x2005, 0, 0, "", 0}},
         {},
         {},
         "TPDO1: 0x2005:00 Command is write-only: a TPDO sends readable entries"},
        {PdoDirection::Receive,
         1,
         {{0x2002, 0, 0, "", 0}, {0x2003, 0, 0, "", 0}},
         {},
         {},
         "RPDO1: the objects take 65 bits, a PDO carries 64"},
        {PdoDirection::Receive,
         1,
         {{0x2000, 0, 16, "", 0}},
         {},
         {},
         "RPDO1: maps 0x2000:00 with 16 bits, the entry has 32"},
        {PdoDirection::Receive, 1, {{0x3000, 1, 0, "", 0}}, {}, {}, "RPDO1: 0x3000:01 is not in the data sheet"},
        {PdoDirection::Receive, 1, many, {}, {}, "RPDO1: 65 objects given, a PDO maps at most 64"},
        {PdoDirection::Receive,
         1,
         {{0x0003, 0, 0, "", 0}},
         {},
         {},
         "RPDO1: the data sheet's [DummyUsage] does not let the device map a dummy INTEGER16"},
        {PdoDirection::Receive, 1, {}, inhibit, {}, "RPDO1: an RPDO has no inhibit time and no SYNC start value"},
        {PdoDirection::Receive, 1, {}, wideId, {}, "RPDO1: COB-ID 0x00000800: an 11-bit identifier above 0x7FF"},
        {PdoDirection::Transmit, 513, {}, {}, {}, "PDO number 513 is not within 1 to 512"},
        {PdoDirection::Transmit,
         3,
         {{0x2000, 0, 0, "", 0}},
         {},
         {{request(le(0x1802, 1, 0x40)), abortOf(request(le(0x1802, 1, 0x40)), 0x06020000)}},
         "node 5 has no TPDO3 (reading its COB-ID 0x1802:01: 0x06020000 "},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.error);
        PdoMapResult result;
        bool ok = true;
        // With an empty script the node expects nothing, so a single frame from mapPdo() would
        // fail the test.
        const auto seen = scripted(
            c.reads, [&] { ok = mapPdo(net_, kNode, sheet_, c.direction, c.number, c.objects, c.options, result); });
        EXPECT_FALSE(ok);
        EXPECT_EQ(seen.size(), c.reads.size());
        EXPECT_EQ(result.error.substr(0, c.error.size()), c.error) << result.error;
        // The user has to learn that the device is unchanged, so each of these messages says so,
        // whatever the reason for the refusal.
        EXPECT_NE(result.error.find("nothing was written"), std::string::npos) << result.error;
        EXPECT_FALSE(result.written);
        EXPECT_TRUE(result.steps.empty());
    }
}

// What the device refuses is kept with its PDO and the rest is read; a
// sub-index the device lacks is no error; the first communication
// parameter it lacks ends each direction.
TEST_F(PdoScripted, RefusedReadsAreKeptWithTheirPdo)
{
    // Pairs a read request with an abort of the given code, so that refusals can stand among
    // normal reads in one script.
    const auto refused = [](uint16_t index, uint8_t sub, uint32_t code) {
        return Exchange{request(le(index, sub, 0x40)), abortOf(request(le(index, sub, 0x40)), code)};
    };
    // For an RPDO only sub-indices 1, 2 and 5 are read, then the mapping count and as many entries
    // as it says. The missing transmission type (0x06090011) is passed over; the event timer
    // (0x08000000) and mapped object 1 (0x06040047) are kept as errors. 0x06020000 on sub 1 of
    // 0x1401 and of 0x1800 ends the RPDOs and then the TPDOs.
    const std::vector<Exchange> script = {
        readsU32(0x1400, 1, 0x80000205), refused(0x1400, 2, 0x06090011), refused(0x1400, 5, 0x08000000),
        readsU8(0x1600, 0, 2),           refused(0x1600, 1, 0x06040047), readsU32(0x1600, 2, 0x20000020),
        refused(0x1401, 1, 0x06020000),  refused(0x1800, 1, 0x06020000),
    };
    std::vector<PdoConfig> pdos;
    std::string error;
    bool ok = true;
    scripted(script, [&] { ok = readPdoConfiguration(net_, kNode, &sheet_, pdos, error); });
    EXPECT_FALSE(ok);
    // Counts PDOs and not refusals: both errors below belong to the same PDO.
    EXPECT_EQ(error, "1 PDO(s) could not be read completely");
    ASSERT_EQ(pdos.size(), 1u);
    EXPECT_EQ(pdos[0].communication.cobId, 0x80000205u);
    // No value at all, which differs from a value of 0: neither parameter could be read.
    EXPECT_FALSE(pdos[0].communication.transmissionType);
    EXPECT_FALSE(pdos[0].communication.eventTimer);
    ASSERT_EQ(pdos[0].errors.size(), 2u);
    // rfind() with position 0 can match only at the start, so this compares the beginning of the
    // text and leaves the abort's description open.
    EXPECT_EQ(pdos[0].errors[0].rfind("0x1400:05 event timer: 0x08000000 ", 0), 0u) << pdos[0].errors[0];
    EXPECT_EQ(pdos[0].errors[1].rfind("0x1600:01 mapped object 1: 0x06040047 ", 0), 0u) << pdos[0].errors[1];
    // The refused entry leaves no gap behind: the object at position 0 is the one read from
    // sub-index 2.
    ASSERT_EQ(pdos[0].mapping.objects.size(), 1u);
    EXPECT_EQ(pdos[0].mapping.objects[0].name, "Setpoint");
    EXPECT_EQ(pdos[0].mapping.objects[0].dataType, CO_TYPE_UNSIGNED32);
}

// ---- The simulator's node ------------------------------------------------

// The simulator's node logic holding the sheet's entries, answering on its
// own participant of the bus until the test ends.
class SimDevice
{
public:
    SimDevice(const tessaro_test::TestBus &bus, const DataSheet &sheet)
        : m_peer(bus)
        , m_node(kNode, dictionary(sheet))
    {
        // Started in the constructor's body, when all members exist, because run() uses the peer,
        // the node, the lock and the stop flag from its first moment.
        m_thread = std::thread([this] { run(); });
    }
    ~SimDevice()
    {
        // The flag has to be set before the join, or the loop would go on and join() would wait
        // forever. The loop looks at it once per round, after a receive that waits for a limited
        // time.
        m_stop = true;
        m_thread.join();
    }
    // Lets a test look into the node's dictionary directly, past the library and the bus. The lock
    // is needed because the node's thread may be changing the same entry.
    uint32_t u32(uint16_t index, uint8_t sub)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        const tsim::SimEntry *e = m_node.dictionary().find(index, sub);
        uint32_t v = 0;
        // Puts up to four bytes together, low byte first: 05 02 00 80 becomes 0x80000205. Shorter
        // entries are filled with zeros, and an entry that is missing also gives 0.
        for (size_t i = 0; e && i < e->value.size() && i < 4; ++i)
            v |= uint32_t(e->value[i]) << (8 * i);
        return v;
    }

private:
    // Static, since it runs in the initializer list to build the argument for m_node, before the
    // object is complete.
    static tsim::CSimDictionary dictionary(const DataSheet &sheet)
    {
        tsim::CSimDictionary d;
        for (const SheetEntry &s : sheet.entries) {
            tsim::SimEntry e;
            e.index = s.index;
            e.subIndex = s.sub;
            e.dataType = s.dataType;
            e.access = s.access;
            e.name = s.name;
            std::string why;
            const ValueType *type = typeByDataType(s.dataType);
            // Passing the node number resolves $NODEID in the defaults: $NODEID+0x180 becomes
            // 0x185. An unknown type gives a null pointer, which the && keeps from being
            // dereferenced.
            EXPECT_TRUE(type && parseSheetValue(*type, s.defaultValue, kNode, e.defaultValue, why)) << why;
            // The node starts from the sheet's defaults, so the first read of a test finds exactly
            // the values written in the sheet.
            e.value = e.defaultValue;
            d.add(e);
        }
        return d;
    }
    static uint64_t nowMs()
    {
        using namespace std::chrono;
        // The steady clock does not jump when the system time is set, so deadlines compared with
        // it stay right.
        return static_cast<uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
    }
    void run()
    {
        std::vector<tsim::SimOutFrame> out;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            // Frames the node puts out on starting stay in the list and are sent at the end of the
            // loop's first round.
            m_node.start(nowMs(), out);
        }
        while (!m_stop) {
            can_frame f;
            // Waits without holding the lock; otherwise u32() would be held up for as long as the
            // bus is quiet.
            const bool got = m_peer.receive(f, 20);
            {
                std::lock_guard<std::mutex> lock(m_lock);
                if (got)
                    m_node.onFrame(f, nowMs(), out);
                // Checked in every round, after a frame too, so steady traffic cannot keep the
                // node's timers from running.
                if (nowMs() >= m_node.nextDeadline())
                    m_node.onTick(nowMs(), out);
            }
            // Sent after the lock is released, in the order the node produced them.
            for (const tsim::SimOutFrame &o : out)
                m_peer.send(o.frame);
            out.clear();
        }
    }

    tessaro_test::Peer m_peer;
    tsim::CSimNode m_node;
    std::mutex m_lock;
    // Written by the test's thread and read by the node's without the lock, so it has to be
    // atomic.
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

class PdoOnSimulator : public ::testing::Test
{
protected:
    void SetUp() override
    {
        _can_param p = bus_.param();
        ASSERT_TRUE(access_.initialize(CCANopenAccess::libSocketCAN, -1, &p, BAUDRATE_250K)) << access_.getErrorText();
    }
    void TearDown() override { access_.terminate(); }

    // Each PDO as one line: name, COB-ID, parameters, mapped objects.
    static std::vector<std::string> lines(const std::vector<PdoConfig> &pdos)
    {
        std::vector<std::string> out;
        for (const PdoConfig &p : pdos) {
            char buf[64];
            std::snprintf(buf, sizeof buf, " %08X", p.communication.cobId);
            std::string l = pdoName(p.direction, p.number) + buf;
            const auto opt = [&l](const char *what, auto v) {
                // A parameter the device lacks is left out, while one that is 0 is printed, so
                // "inhibit=0" and no inhibit time at all remain distinct.
                if (v)
                    l += std::string(" ") + what + "=" + std::to_string(*v);
            };
            opt("type", p.communication.transmissionType);
            opt("inhibit", p.communication.inhibitTime);
            opt("timer", p.communication.eventTimer);
            opt("sync", p.communication.syncStart);
            l += " :";
            for (const MappedObject &m : p.mapping.objects)
                l += " " + m.name + "/" + std::to_string(m.bits);
            // Errors go into the line as well, so a PDO that was read only in part cannot match an
            // expected line without them.
            for (const std::string &e : p.errors)
                l += " ! " + e;
            out.push_back(l);
        }
        return out;
    }

    tessaro_test::TestBus bus_;
    CCANopenAccess access_;
    DataSheet sheet_ = sheet();
    // Declared after the bus and the sheet because it is built from both. Being destroyed in
    // reverse order, its thread has ended before the bus goes away.
    SimDevice device_{bus_, sheet_};
    Network net_{access_, false};
};

TEST_F(PdoOnSimulator, EveryPdoIsReadWithTheNamesOfTheSheet)
{
    std::vector<PdoConfig> pdos;
    std::string error;
    EXPECT_TRUE(readPdoConfiguration(net_, kNode, &sheet_, pdos, error)) << error;
    // RPDO1 shows no timer since the sheet gives 0x1400 no sub-index 5. TPDO2 maps nothing, so its
    // line ends at the colon.
    EXPECT_EQ(lines(pdos), (std::vector<std::string>{
                               "RPDO1 00000205 type=255 : Setpoint/32",
                               "TPDO1 00000185 type=255 inhibit=0 timer=0 sync=0 : Temperature/16 Pressure/32",
                               "TPDO2 C0000285 type=1 :",
                           }));
    ASSERT_EQ(pdos.size(), 3u);
    // 0xC0000285 has bit 31 set, which makes the PDO invalid, and bit 30, which forbids remote
    // requests.
    EXPECT_FALSE(pdos[2].communication.valid());
    EXPECT_FALSE(pdos[2].communication.remoteAllowed());
    EXPECT_EQ(pdos[1].communication.canId(), 0x185u);

    // Without a sheet the objects have no names; their frames still decode.
    ASSERT_TRUE(readPdoConfiguration(net_, kNode, nullptr, pdos, error)) << error;
    // The same list is passed in again, and position 1 now shows TPDO1 without names, so the
    // second read has replaced the first result. The lengths remain, because they stand in the
    // mapping entries themselves.
    EXPECT_EQ(lines(pdos)[1], "TPDO1 00000185 type=255 inhibit=0 timer=0 sync=0 : /16 /32");
    const Bytes frame = {0xFE, 0xFF, 0x00, 0x00, 0xC0, 0x3F};
    std::vector<PdoValue> values;
    ASSERT_TRUE(decodePdo(pdos[1].mapping, frame.data(), 6, values, error)) << error;
    // These bytes mean -2 for the INTEGER16 in the sheet. With the type unknown, they come out as
    // plain bits in hexadecimal.
    EXPECT_EQ(values.at(0).text, "0xFFFE");
}

// The simulator refuses mapping writes while the PDO is valid: a mapping
// it takes shows the order; one more object than its mapping holds ends
// the procedure there, the PDO left invalid.
TEST_F(PdoOnSimulator, AMappingChangesAndAStepTheDeviceRefusesLeavesThePdoInvalid)
{
    PdoMapResult result;
    PdoOptions options;
    // Only the event timer is given. The line expected below shows that the COB-ID, the
    // transmission type and the other parameters keep the device's values.
    options.eventTimer = 250;
    ASSERT_TRUE(mapPdo(net_, kNode, sheet_, PdoDirection::Transmit, 1,
                       {{0x2006, 0, 0, "", 0}, {0x0002, 0, 0, "", 0}, {0x2001, 0, 0, "", 0}}, options, result))
        << result.error;
    std::vector<PdoConfig> pdos;
    std::string error;
    ASSERT_TRUE(readPdoConfiguration(net_, kNode, &sheet_, pdos, error)) << error;
    EXPECT_EQ(lines(pdos).at(1),
              "TPDO1 00000185 type=255 inhibit=0 timer=250 sync=0 : Pressure/32 dummy INTEGER8/8 Temperature/16");

    ASSERT_TRUE(mapPdo(net_, kNode, sheet_, PdoDirection::Receive, 1, {{0x2003, 0, 0, "", 0}, {0x2000, 0, 0, "", 0}},
                       PdoOptions(), result))
        << result.error;
    // Read from the node itself, so this does not rest on the library's own reading: 0x2003 sub 0
    // with 1 bit, then 0x2000 sub 0 with 32.
    EXPECT_EQ(device_.u32(0x1600, 1), 0x20030001u);
    EXPECT_EQ(device_.u32(0x1600, 2), 0x20000020u);
    EXPECT_EQ(device_.u32(0x1400, 1), 0x205u);

    // The three objects take only 34 bits and are all mappable, so the library has no reason to
    // refuse them. It is the node that does, because 0x1600 ends at sub-index 2.
    EXPECT_FALSE(mapPdo(net_, kNode, sheet_, PdoDirection::Receive, 1,
                        {{0x2003, 0, 0, "", 0}, {0x2000, 0, 0, "", 0}, {0x2003, 0, 0, "", 0}}, PdoOptions(), result));
    // The first 56 characters end right after the abort code, before its description.
    EXPECT_EQ(result.error.substr(0, 56), "RPDO1: writing mapped object 3 (0x20030001): 0x06090011 ");
    EXPECT_EQ(device_.u32(0x1400, 1), 0x80000205u);
    // The count was set to 0 before the entries were written and is set again only after the last
    // one, which was never reached.
    EXPECT_EQ(device_.u32(0x1600, 0), 0u);

    // Works from the invalid state left by the refusal. No COB-ID is given, and the present one is
    // used with bit 31 cleared: 0x80000205 becomes 0x205 again.
    EXPECT_TRUE(mapPdo(net_, kNode, sheet_, PdoDirection::Receive, 1, {{0x2000, 0, 0, "", 0}}, PdoOptions(), result))
        << result.error;
    EXPECT_EQ(device_.u32(0x1400, 1), 0x205u);
    EXPECT_TRUE(disablePdo(net_, kNode, PdoDirection::Receive, 1).ok);
    // Disabling sets bit 31 only; the identifier 0x205 is kept, so the PDO can be made valid again
    // later.
    EXPECT_EQ(device_.u32(0x1400, 1), 0x80000205u);
    // The sheet has no 0x1401, so reading the COB-ID already fails, and the outcome names that
    // step.
    const Outcome missing = disablePdo(net_, kNode, PdoDirection::Receive, 2);
    EXPECT_EQ(missing.text.substr(0, 46), "RPDO2: reading the COB-ID: 0x06020000 Object d");
}

}  // namespace
