/*
 * Shared definitions of the Tessaro libraries.
 *
 * The result codes that every library function returns, the SDO abort code
 * sentinel, the parameter records with which a back end (SocketCAN master or
 * CiA 309-3 gateway) is opened, and the fixed-width integer types used at the
 * library interfaces.  Plain C so that C programs can link the master library.
 * The texts of the codes belong to the device access facade.
 */
#ifndef TESSARO_DEFS_H
#define TESSARO_DEFS_H

#include <stdint.h>

typedef uint8_t BYTE;   /* node-id, sub-index, bit-rate index */
typedef uint16_t WORD;  /* object index */
typedef uint32_t DWORD; /* abort codes, 32-bit values */

/* Result codes: 0 is success, negative values are errors; the SDO
 * operations return a positive SDO abort code when the server aborted. */
#define RC_OK 0
#define RC_BUS_OFF -1
#define RC_ERROR_WARNING -2
#define RC_BUS_ERROR -3
#define RC_ALREADY_STARTED -8
#define RC_NOT_STARTED -9
#define RC_MESSAGE_LOST -10
#define RC_STUFF_ERROR -11
#define RC_FORM_ERROR -12
#define RC_ACK_ERROR -13
#define RC_RECESSIVE_BIT_ERROR -14
#define RC_DOMINANT_BIT_ERROR -15
#define RC_CHECKSUM_ERROR -16
#define RC_TX_BUSY -20
#define RC_RX_EMPTY -30
#define RC_QUEUE_OVERRUN -40
#define RC_TIMEOUT -50
#define RC_INVALID_LENGTH -60
#define RC_FORMAT_ERROR -70
#define RC_ILLEGAL_STATUS -80
#define RC_ILLEGAL_NODE_ID -90
#define RC_ILLEGAL_BAUDRATE -91
#define RC_ILLEGAL_PARAMETER -93
#define RC_NULL_POINTER -94
#define RC_NOT_INITIALIZED -95
#define RC_ALREADY_INITIALIZED -96
#define RC_CANCELLED -97 /* the caller asked a transfer to stop; the server was sent an abort */
#define RC_NOT_SUPPORTED -98
#define RC_FATAL -99
#define RC_TRANSFER_ABORTED 4
#define RC_UNKNOWN_SENTINEL -32768

/* Codes of the back ends that have no text of their own. */
#define RC_SOCKET_ERROR -10000     /* opening or binding the CAN socket failed */
#define RC_CONNECT_ERROR -20000    /* opening or connecting the gateway socket failed */
#define RC_SEND_ERROR -793         /* sending a command line to the gateway failed */
#define RC_GATEWAY_ERROR_BASE -600 /* gateway error n is reported as -600 - n */

/* End marker of the abort code table: any code not listed. */
#define ABORT_UNKNOWN_SENTINEL 0xFFFFFFFFUL

/* Bit-rate index (CiA bit timing table). */
#define BAUDRATE_1000K 0
#define BAUDRATE_800K 1
#define BAUDRATE_500K 2
#define BAUDRATE_250K 3
#define BAUDRATE_125K 4
#define BAUDRATE_100K 5
#define BAUDRATE_50K 6
#define BAUDRATE_20K 7
#define BAUDRATE_10K 8

/* Parameter record of the SocketCAN back end. */
struct _can_param {
    char *ifname; /* network interface name, e.g. "can0" (at most 16 characters used) */
    int family;   /* socket family, 29 (PF_CAN) */
    int type;     /* socket type, 3 (SOCK_RAW) */
    int protocol; /* socket protocol, 1 (CAN_RAW) */
};

/* Gateway settings, three bytes. */
struct _top_settings {
    unsigned char net;    /* CANopen network number */
    unsigned char node;   /* default node-id */
    unsigned char master; /* node-id of the master */
};

/* Parameter record of the gateway back end. */
struct _top_param {
    unsigned long addr;            /* IPv4 address, host byte order (127.0.0.1 is 0x7F000001) */
    unsigned short port;           /* TCP port, host byte order */
    struct _top_settings settings; /* gateway settings */
};

#endif /* TESSARO_DEFS_H */
