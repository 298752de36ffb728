/*
 * CANopen protocol core: the numbers of CiA 301 that every layer shares.
 *
 * Data type indexes with their sizes and names, the SDO command specifiers
 * and flags, the SDO abort codes with their texts, the identifiers of the
 * predefined connection set (NMT, SYNC, EMCY, TIME, PDO, SDO, heartbeat),
 * the NMT command specifiers and states, and the emergency error codes.
 * Plain C without any state, so that the C master library, the gateway
 * client, the simulator and the commissioning tools use one definition.
 */
#ifndef TESSARO_CO_PROTOCOL_H
#define TESSARO_CO_PROTOCOL_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Data types (object dictionary indexes 0x0001 to 0x0023) ----------- */
/* Index 0x000B is DATE in this tool's dictionary model. */
enum co_data_type {
    CO_TYPE_BOOLEAN = 0x01,
    CO_TYPE_INTEGER8 = 0x02,
    CO_TYPE_INTEGER16 = 0x03,
    CO_TYPE_INTEGER32 = 0x04,
    CO_TYPE_UNSIGNED8 = 0x05,
    CO_TYPE_UNSIGNED16 = 0x06,
    CO_TYPE_UNSIGNED32 = 0x07,
    CO_TYPE_REAL32 = 0x08,
    CO_TYPE_VISIBLE_STRING = 0x09,
    CO_TYPE_OCTET_STRING = 0x0A,
    CO_TYPE_DATE = 0x0B,
    CO_TYPE_TIME_OF_DAY = 0x0C,
    CO_TYPE_TIME_DIFFERENCE = 0x0D,
    CO_TYPE_DOMAIN = 0x0F,
    CO_TYPE_INTEGER24 = 0x10,
    CO_TYPE_REAL64 = 0x11,
    CO_TYPE_INTEGER40 = 0x12,
    CO_TYPE_INTEGER48 = 0x13,
    CO_TYPE_INTEGER56 = 0x14,
    CO_TYPE_INTEGER64 = 0x15,
    CO_TYPE_UNSIGNED24 = 0x16,
    CO_TYPE_UNSIGNED40 = 0x18,
    CO_TYPE_UNSIGNED48 = 0x19,
    CO_TYPE_UNSIGNED56 = 0x1A,
    CO_TYPE_UNSIGNED64 = 0x1B,
    CO_TYPE_PDO_COMMUNICATION = 0x20,
    CO_TYPE_PDO_MAPPING = 0x21,
    CO_TYPE_SDO_PARAMETER = 0x22,
    CO_TYPE_IDENTITY = 0x23
};

/* Size in bytes of a fixed-size data type; 0 for strings, domains, the
 * structure types and unknown indexes (they have no fixed size). */
int co_type_size(int type);
/* 1 for INTEGERn, 0 otherwise. */
int co_type_is_signed(int type);
/* 1 for UNSIGNEDn, 0 otherwise (BOOLEAN is not counted). */
int co_type_is_unsigned(int type);
/* 1 for BOOLEAN, INTEGERn and UNSIGNEDn. */
int co_type_is_integer(int type);
/* 1 for REAL32 and REAL64. */
int co_type_is_real(int type);
/* The type's name as CiA 301 writes it ("UNSIGNED8", "VISIBLE_STRING");
 * "UNKNOWN" for an index without one. */
const char *co_type_name(int type);

/* ---- SDO ---------------------------------------------------------------- */
/* Command specifier: bits 5 to 7 of the first byte. */
#define CO_SDO_CS(byte0) (((unsigned)(byte0) >> 5) & 7u)
/* Client command specifiers (requests to 0x600 + node-id). */
#define CO_SDO_CCS_DOWNLOAD_SEGMENT 0
#define CO_SDO_CCS_DOWNLOAD_INITIATE 1
#define CO_SDO_CCS_UPLOAD_INITIATE 2
#define CO_SDO_CCS_UPLOAD_SEGMENT 3
#define CO_SDO_CCS_BLOCK_UPLOAD 5
#define CO_SDO_CCS_BLOCK_DOWNLOAD 6
/* Server command specifiers (responses from 0x580 + node-id). */
#define CO_SDO_SCS_UPLOAD_SEGMENT 0
#define CO_SDO_SCS_DOWNLOAD_SEGMENT 1
#define CO_SDO_SCS_UPLOAD_INITIATE 2
#define CO_SDO_SCS_DOWNLOAD_INITIATE 3
#define CO_SDO_SCS_BLOCK_DOWNLOAD 5
#define CO_SDO_SCS_BLOCK_UPLOAD 6
/* Abort transfer, both directions. */
#define CO_SDO_CS_ABORT 4

/* Whole first bytes that have one fixed value. */
#define CO_SDO_UPLOAD_INITIATE_REQUEST 0x40u
#define CO_SDO_DOWNLOAD_INITIATE_RESPONSE 0x60u
#define CO_SDO_SEGMENTED_DOWNLOAD_REQUEST 0x21u /* size indicated */
#define CO_SDO_ABORT 0x80u
/* First byte of an expedited download of n = 1 to 4 bytes (0x2F to 0x23). */
#define CO_SDO_EXPEDITED_DOWNLOAD(n) (0x23u + (4u - (unsigned)(n)) * 4u)

/* Flags of the first byte. */
#define CO_SDO_TOGGLE 0x10u       /* segments */
#define CO_SDO_LAST_SEGMENT 0x01u /* segments: no more segments follow */
#define CO_SDO_EXPEDITED 0x02u    /* initiate: data in bytes 4 to 7 */
#define CO_SDO_SIZE_SET 0x01u     /* initiate: size indicated */
/* Bytes without data: expedited initiate (bits 2-3), segment (bits 1-3). */
#define CO_SDO_EXPEDITED_EMPTY(byte0) (((unsigned)(byte0) >> 2) & 3u)
#define CO_SDO_SEGMENT_EMPTY(byte0) (((unsigned)(byte0) >> 1) & 7u)

/* ---- SDO abort codes ---------------------------------------------------- */
#define CO_ABORT_TOGGLE 0x05030000UL
#define CO_ABORT_TIMEOUT 0x05040000UL
#define CO_ABORT_COMMAND 0x05040001UL
#define CO_ABORT_BLOCK_SIZE 0x05040002UL
#define CO_ABORT_SEQUENCE 0x05040003UL
#define CO_ABORT_CRC 0x05040004UL
#define CO_ABORT_OUT_OF_MEMORY 0x05040005UL
#define CO_ABORT_UNSUPPORTED 0x06010000UL
#define CO_ABORT_READ_WRITE_ONLY 0x06010001UL
#define CO_ABORT_WRITE_READ_ONLY 0x06010002UL
#define CO_ABORT_NO_OBJECT 0x06020000UL
#define CO_ABORT_NOT_MAPPABLE 0x06040041UL
#define CO_ABORT_PDO_LENGTH 0x06040042UL
#define CO_ABORT_PARAMETER 0x06040043UL
#define CO_ABORT_INCOMPATIBLE 0x06040047UL
#define CO_ABORT_HARDWARE 0x06060000UL
#define CO_ABORT_LENGTH 0x06070010UL
#define CO_ABORT_LENGTH_HIGH 0x06070012UL
#define CO_ABORT_LENGTH_LOW 0x06070013UL
#define CO_ABORT_NO_SUBINDEX 0x06090011UL
#define CO_ABORT_VALUE_RANGE 0x06090030UL
#define CO_ABORT_VALUE_HIGH 0x06090031UL
#define CO_ABORT_VALUE_LOW 0x06090032UL
#define CO_ABORT_MAX_BELOW_MIN 0x06090036UL
#define CO_ABORT_NO_RESOURCE 0x060A0023UL
#define CO_ABORT_GENERAL 0x08000000UL
#define CO_ABORT_DATA 0x08000020UL
#define CO_ABORT_DATA_LOCAL 0x08000021UL
#define CO_ABORT_DATA_STATE 0x08000022UL
#define CO_ABORT_NO_DICTIONARY 0x08000023UL
#define CO_ABORT_NO_DATA 0x08000024UL
/* End marker of the table: stands for every code not listed. */
#define CO_ABORT_UNKNOWN 0xFFFFFFFFUL

/* One row of the abort code table. */
struct co_abort_row {
    uint32_t code;
    const char *text;
};
/* The table of abort codes and their texts, searched in order; the last
 * row is CO_ABORT_UNKNOWN with the text "Unknown SDO abort code.". */
extern const struct co_abort_row co_abort_table[];
extern const int co_abort_table_rows;
/* The text of an abort code; the end marker's text for any other code. */
const char *co_abort_text(uint32_t code);

/* ---- Predefined connection set (11-bit identifiers) --------------------- */
#define CO_COB_NMT 0x000u
#define CO_COB_SYNC 0x080u
#define CO_COB_EMCY 0x080u /* + node-id */
#define CO_COB_TIME 0x100u
#define CO_COB_TPDO1 0x180u /* + node-id; TPDOn: 0x180 + (n-1) * 0x100 */
#define CO_COB_RPDO1 0x200u /* + node-id; RPDOn: 0x200 + (n-1) * 0x100 */
#define CO_COB_TPDO2 0x280u
#define CO_COB_RPDO2 0x300u
#define CO_COB_TPDO3 0x380u
#define CO_COB_RPDO3 0x400u
#define CO_COB_TPDO4 0x480u
#define CO_COB_RPDO4 0x500u
#define CO_COB_SDO_TX 0x580u                             /* + node-id: server to client (answers) */
#define CO_COB_SDO_RX 0x600u                             /* + node-id: client to server (requests) */
#define CO_COB_HEARTBEAT 0x700u                          /* + node-id: heartbeat, boot-up, node guarding */
#define CO_COB_TPDO(n) (0x080u + 0x100u * (unsigned)(n)) /* n = 1 to 4 */
#define CO_COB_RPDO(n) (0x100u + 0x100u * (unsigned)(n))
/* Bit 31 of a PDO or SYNC/EMCY COB-ID entry: the object is not valid. */
#define CO_COB_INVALID 0x80000000UL

#define CO_NODE_ID_MIN 1
#define CO_NODE_ID_MAX 127

/* What an identifier of the predefined connection set carries. */
enum co_cob_kind {
    CO_KIND_OTHER = 0, /* outside the predefined connection set */
    CO_KIND_NMT,
    CO_KIND_SYNC,
    CO_KIND_EMCY,
    CO_KIND_TIME,
    CO_KIND_TPDO,
    CO_KIND_RPDO,
    CO_KIND_SDO_TX,   /* SDO answer of a server */
    CO_KIND_SDO_RX,   /* SDO request to a server */
    CO_KIND_HEARTBEAT /* heartbeat, boot-up, node guarding */
};
struct co_cob {
    int kind; /* enum co_cob_kind */
    int node; /* node-id 1 to 127, 0 when the kind has none */
    int pdo;  /* PDO number 1 to 4 for TPDO and RPDO, else 0 */
};
/* Classifies an 11-bit identifier; identifiers above 0x7FF and those with
 * node-id 0 in a per-node range are CO_KIND_OTHER. */
struct co_cob co_cob_classify(uint32_t cob_id);
/* Short name of a kind: "NMT", "SYNC", "EMCY", "TIME", "TPDO", "RPDO",
 * "SDO-TX", "SDO-RX", "HEARTBEAT", "OTHER". */
const char *co_cob_kind_name(int kind);

/* ---- NMT ---------------------------------------------------------------- */
/* Command specifiers of the NMT frame (identifier 0, byte 0; byte 1 is the
 * node-id, 0 for every node). */
#define CO_NMT_START 0x01
#define CO_NMT_STOP 0x02
#define CO_NMT_PREOP 0x80
#define CO_NMT_RESET_NODE 0x81
#define CO_NMT_RESET_COMM 0x82
/* The command's name ("Start remote node", ...); null for another value. */
const char *co_nmt_command_name(int cs);
/* The command's keyword ("start", "stop", "preop", "reset-node",
 * "reset-comm"); null for another value. */
const char *co_nmt_command_keyword(int cs);
/* The command specifier of a keyword; -1 when it names none. */
int co_nmt_command_of(const char *keyword);

/* States as a heartbeat (byte 0, bit 7 masked off) reports them. */
#define CO_NMT_STATE_BOOTUP 0x00
#define CO_NMT_STATE_STOPPED 0x04
#define CO_NMT_STATE_OPERATIONAL 0x05
#define CO_NMT_STATE_PREOPERATIONAL 0x7F
/* "boot-up", "stopped", "operational", "pre-operational"; "unknown" for any
 * other value.  Bit 7 (the node guarding toggle) is ignored. */
const char *co_nmt_state_name(int state);

/* ---- Emergency ---------------------------------------------------------- */
/* Standard meaning of an emergency error code: the most specific class of
 * the CiA 301 table that contains it ("Generic error", "CAN overrun
 * (objects lost)", ...); "Device specific" for 0xFF00 to 0xFFFF. */
const char *co_emcy_text(uint16_t code);

const char *co_protocol_version(void);

#ifdef __cplusplus
}
#endif

#endif /* TESSARO_CO_PROTOCOL_H */
