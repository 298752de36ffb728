// Feeds arbitrary text to every parser of the value conversion and arbitrary
// bytes to the two time text forms.
#include "access/CANopenTypes.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

// Runs one input through the six integer parsers as text, then exercises the date and time-of-day
// conversions from two sides: text that parses is formatted again, and raw input bytes are
// formatted directly. No result is compared, so only a crash or a sanitizer report counts as a
// finding.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);  // NUL-terminated copy
    const char* s = text.c_str();

    SDO_t_UNSIGNED8 u8;
    SDO_t_INTEGER8 i8;
    SDO_t_UNSIGNED16 u16;
    SDO_t_INTEGER16 i16;
    SDO_t_UNSIGNED32 u32;
    SDO_t_INTEGER32 i32;
    CCANopenTypes::ascii2unsigned8(s, &u8);
    CCANopenTypes::ascii2integer8(s, &i8);
    CCANopenTypes::ascii2unsigned16(s, &u16);
    CCANopenTypes::ascii2integer16(s, &i16);
    CCANopenTypes::ascii2unsigned32(s, &u32);
    CCANopenTypes::ascii2integer32(s, &i32);

    SDO_t_DATE date;
    SDO_t_TIME_OF_DAY tod;
    QString out;
    if (CCANopenTypes::ascii2date(s, &date))
        CCANopenTypes::date2ascii(date, out);
    if (CCANopenTypes::ascii2timeOfDay(s, &tod))
        CCANopenTypes::timeOfDay2ascii(tod, out);

    // Raw bytes reach field values that the text parser may never produce; the size check keeps
    // memcpy inside the input.
    if (size >= sizeof date.data) {
        std::memcpy(date.data, data, sizeof date.data);
        CCANopenTypes::date2ascii(date, out);
    }
    if (size >= sizeof tod.data) {
        std::memcpy(tod.data, data, sizeof tod.data);
        CCANopenTypes::timeOfDay2ascii(tod, out);
    }
    return 0;
}
