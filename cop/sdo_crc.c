/*
 * CRC-16 of SDO block transfers, computed bit by bit: a transfer carries
 * at most a few hundred kilobytes, so no table is kept.
 */
#include "cop/sdo_crc.h"

WORD sdo_crc16(const BYTE *data, size_t size, WORD crc)
{
    size_t i;
    int b;

    for (i = 0; i < size; ++i) {
        crc = (WORD)(crc ^ (WORD)data[i] << 8);
        for (b = 0; b < 8; ++b)
            crc = (WORD)(crc & 0x8000 ? (crc << 1) ^ 0x1021 : crc << 1);
    }
    return crc;
}
