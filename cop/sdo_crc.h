/*
 * CRC of SDO block transfers (CiA 301): CRC-16 with the polynomial
 * x^16 + x^12 + x^5 + 1 (0x1021), start value 0, bits taken most
 * significant first, no final inversion.  Both sides of a block transfer
 * compute it over the data bytes alone (not over the unused bytes of the
 * last segment).  Plain C with C linkage, no state.
 */
#ifndef TESSARO_COP_SDO_CRC_H
#define TESSARO_COP_SDO_CRC_H

#include <stddef.h>

#include "common/tessaro_defs.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The CRC over size bytes, continued from crc: 0 for the first piece, the
 * previous result for each further piece, so that data arriving or leaving
 * in pieces gives the CRC of the whole. */
WORD sdo_crc16(const BYTE *data, size_t size, WORD crc);

#ifdef __cplusplus
}
#endif

#endif /* TESSARO_COP_SDO_CRC_H */
