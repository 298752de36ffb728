/*
 * Parameter value display.
 *
 * How the dictionary window shows a value that was read from or sent to a
 * node, in the window's display mode: 1 decimal, 2 octal, any other value
 * hexadecimal.  Signed values appear in octal and hexadecimal as their
 * unsigned bit pattern of the type's width; byte dumps keep a blank after
 * every byte, the last one included.
 */
#ifndef VALUETEXT_H
#define VALUETEXT_H

#include <QString>
#include <cstdint>

enum { displayDecimal = 1, displayOctal = 2 };

/* An INTEGERn (isSigned) or UNSIGNEDn value of bits = 8, 16 or 32. */
QString formatIntegerValue(bool isSigned, int bits, int64_t value, int mode);

/* Each byte with "%u ", "%03o " or "0x%02X " by mode. */
QString formatByteDump(const uint8_t* data, int length, int mode);

/* Each byte with "%03o " in octal mode, "0x%02X " otherwise (the byte dump
 * of the time types, which show text in decimal mode). */
QString formatTimeBytes(const uint8_t* data, int length, int mode);

const char* valueText_version();

#endif // VALUETEXT_H
