// Value text conversion.
//
// Converts parameter values between the text a user types or reads in the
// dictionary window and the CANopen data types that the device access facade
// transfers: signed and unsigned integers of 8, 16 and 32 bits and the two
// time types DATE (7 bytes) and TIME_OF_DAY (6 bytes).  The integer parsers
// are strict scanners with exact range checks; the time parsers accept three
// date notations with an optional time and take what is missing from the
// current local date and time.  The value types declared here are also the
// ones at the interface of the device access facade.
#ifndef TESSARO_CANOPENTYPES_H
#define TESSARO_CANOPENTYPES_H

#include "common/tessaro_defs.h"

#include <QString>

#include <cstddef>
#include <cstdint>

// CANopen integer types, exactly as wide as their names say.
typedef int8_t SDO_t_INTEGER8;
typedef int16_t SDO_t_INTEGER16;
typedef int32_t SDO_t_INTEGER32;
typedef uint8_t SDO_t_UNSIGNED8;
typedef uint16_t SDO_t_UNSIGNED16;
typedef uint32_t SDO_t_UNSIGNED32;

// The two union views must coincide byte for byte with what goes over the
// bus, which is little-endian.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the DATE and TIME_OF_DAY views assume a little-endian host");

#pragma pack(push, 1)

// DATE, seven bytes as transferred.
struct _date_member {
    WORD milliseconds;         // bytes 0-1: second * 1000 + millisecond, 0..59999
    BYTE minutes;              // byte 2: minute 0..59
    BYTE hour : 5;             // byte 3, bits 0-4: hour 0..23
    BYTE reserved : 2;         // byte 3, bits 5-6: 0
    BYTE daylight_saving : 1;  // byte 3, bit 7: summer-time flag, written as 0
    BYTE day_of_month : 5;     // byte 4, bits 0-4: 1..31
    BYTE day_of_week : 3;      // byte 4, bits 5-7: written as 0
    BYTE month;                // byte 5: 1..12
    BYTE year;                 // byte 6: year modulo 100 (70..99 = 19xx, 0..69 = 20xx)
};

union _date {
    BYTE data[7];                // as transferred
    struct _date_member member;  // as read and written by the conversion
};

// TIME_OF_DAY, six bytes as transferred.
struct _time_of_day_member {
    DWORD msec;  // bytes 0-3: milliseconds after midnight
    WORD days;   // bytes 4-5: days since 1 January 1984
};

union _time_of_day {
    BYTE data[6];
    struct _time_of_day_member member;
};

#pragma pack(pop)

typedef union _date SDO_t_DATE;
typedef union _time_of_day SDO_t_TIME_OF_DAY;

static_assert(sizeof(struct _date_member) == 7, "DATE is 7 bytes");
static_assert(sizeof(SDO_t_DATE) == 7, "DATE is 7 bytes");
static_assert(sizeof(struct _time_of_day_member) == 6, "TIME_OF_DAY is 6 bytes");
static_assert(sizeof(SDO_t_TIME_OF_DAY) == 6, "TIME_OF_DAY is 6 bytes");
static_assert(offsetof(struct _date_member, minutes) == 2, "DATE minutes at byte 2");
static_assert(offsetof(struct _date_member, month) == 5, "DATE month at byte 5");
static_assert(offsetof(struct _date_member, year) == 6, "DATE year at byte 6");
static_assert(offsetof(struct _time_of_day_member, days) == 4, "TIME_OF_DAY days at byte 4");

// Text conversions; every operation returns true on success.  The integer
// parsers leave an unspecified partial number in the output on failure.
// A null text or output fails.
class CCANopenTypes
{
public:
    static bool ascii2unsigned8(const char* string, SDO_t_UNSIGNED8* value);
    static bool ascii2integer8(const char* string, SDO_t_INTEGER8* value);
    static bool ascii2unsigned16(const char* string, SDO_t_UNSIGNED16* value);
    static bool ascii2integer16(const char* string, SDO_t_INTEGER16* value);
    static bool ascii2unsigned32(const char* string, SDO_t_UNSIGNED32* value);
    static bool ascii2integer32(const char* string, SDO_t_INTEGER32* value);

    // Date-time text ("yyyy-MM-dd", "dd.MM.yyyy" or "MM/dd/yyyy", optionally
    // followed by "hh:mm:ss.zzz"; missing fields from the current local time).
    static bool ascii2timeOfDay(const char* string, SDO_t_TIME_OF_DAY* value);
    static bool ascii2date(const char* string, SDO_t_DATE* value);

    // Text form "yyyy-MM-dd hh:mm:ss.zzz" in local time; always true.
    static bool timeOfDay2ascii(SDO_t_TIME_OF_DAY timeOfDay, QString& ascii);
    static bool date2ascii(SDO_t_DATE date, QString& ascii);

    static const char* version();
};

#endif  // TESSARO_CANOPENTYPES_H
