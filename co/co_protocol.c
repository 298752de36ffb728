/*
 * CANopen protocol core: type table, abort texts, identifier classes, NMT
 * and emergency names.  See co_protocol.h.
 */
#include "co/co_protocol.h"
#include "co/co_protocol_vcsid.h"

#include <stddef.h>
#include <string.h>

/* ---- Data types --------------------------------------------------------- */

struct type_row {
    int type;
    /* Bytes of one value; 0 marks a type without a fixed size. */
    int size;
    const char *name;
};

/* The indexes have gaps (0x0E and 0x17, for example), so rows are found by comparing the type and
   not by position. The integer and real tests below do not read this table; a new numeric type has
   to be entered in both places. */
static const struct type_row types[] = {
    {CO_TYPE_BOOLEAN, 1, "BOOLEAN"},
    {CO_TYPE_INTEGER8, 1, "INTEGER8"},
    {CO_TYPE_INTEGER16, 2, "INTEGER16"},
    {CO_TYPE_INTEGER32, 4, "INTEGER32"},
    {CO_TYPE_UNSIGNED8, 1, "UNSIGNED8"},
    {CO_TYPE_UNSIGNED16, 2, "UNSIGNED16"},
    {CO_TYPE_UNSIGNED32, 4, "UNSIGNED32"},
    {CO_TYPE_REAL32, 4, "REAL32"},
    {CO_TYPE_VISIBLE_STRING, 0, "VISIBLE_STRING"},
    {CO_TYPE_OCTET_STRING, 0, "OCTET_STRING"},
    {CO_TYPE_DATE, 7, "DATE"},
    {CO_TYPE_TIME_OF_DAY, 6, "TIME_OF_DAY"},
    {CO_TYPE_TIME_DIFFERENCE, 6, "TIME_DIFFERENCE"},
    {CO_TYPE_DOMAIN, 0, "DOMAIN"},
    {CO_TYPE_INTEGER24, 3, "INTEGER24"},
    {CO_TYPE_REAL64, 8, "REAL64"},
    {CO_TYPE_INTEGER40, 5, "INTEGER40"},
    {CO_TYPE_INTEGER48, 6, "INTEGER48"},
    {CO_TYPE_INTEGER56, 7, "INTEGER56"},
    {CO_TYPE_INTEGER64, 8, "INTEGER64"},
    {CO_TYPE_UNSIGNED24, 3, "UNSIGNED24"},
    {CO_TYPE_UNSIGNED40, 5, "UNSIGNED40"},
    {CO_TYPE_UNSIGNED48, 6, "UNSIGNED48"},
    {CO_TYPE_UNSIGNED56, 7, "UNSIGNED56"},
    {CO_TYPE_UNSIGNED64, 8, "UNSIGNED64"},
    {CO_TYPE_PDO_COMMUNICATION, 0, "PDO_COMMUNICATION_PARAMETER"},
    {CO_TYPE_PDO_MAPPING, 0, "PDO_MAPPING"},
    {CO_TYPE_SDO_PARAMETER, 0, "SDO_PARAMETER"},
    {CO_TYPE_IDENTITY, 0, "IDENTITY"},
};

/* Returns a pointer into the static table, which callers must not free, or NULL for an index
   without a row. Both callers turn that NULL into a default of their own. */
static const struct type_row *type_row_of(int type)
{
    size_t i;
    for (i = 0; i < sizeof types / sizeof types[0]; ++i)
        if (types[i].type == type)
            return &types[i];
    return NULL;
}

/* A result of 0 does not tell a known type such as DOMAIN from an unknown index; co_type_name
   does, by answering "UNKNOWN" for the latter. */
int co_type_size(int type)
{
    const struct type_row *row = type_row_of(type);
    return row ? row->size : 0;
}

int co_type_is_signed(int type)
{
    switch (type) {
    case CO_TYPE_INTEGER8:
    case CO_TYPE_INTEGER16:
    case CO_TYPE_INTEGER24:
    case CO_TYPE_INTEGER32:
    case CO_TYPE_INTEGER40:
    case CO_TYPE_INTEGER48:
    case CO_TYPE_INTEGER56:
    case CO_TYPE_INTEGER64: return 1;
    default: return 0;
    }
}

int co_type_is_unsigned(int type)
{
    switch (type) {
    case CO_TYPE_UNSIGNED8:
    case CO_TYPE_UNSIGNED16:
    case CO_TYPE_UNSIGNED24:
    case CO_TYPE_UNSIGNED32:
    case CO_TYPE_UNSIGNED40:
    case CO_TYPE_UNSIGNED48:
    case CO_TYPE_UNSIGNED56:
    case CO_TYPE_UNSIGNED64: return 1;
    default: return 0;
    }
}

/* BOOLEAN counts as an integer here although neither the signed nor the unsigned test accepts it,
   so a type can pass this test and fail both of those. */
int co_type_is_integer(int type)
{
    return type == CO_TYPE_BOOLEAN || co_type_is_signed(type) || co_type_is_unsigned(type);
}

int co_type_is_real(int type)
{
    return type == CO_TYPE_REAL32 || type == CO_TYPE_REAL64;
}

const char *co_type_name(int type)
{
    const struct type_row *row = type_row_of(type);
    return row ? row->name : "UNKNOWN";
}

/* ---- Abort codes -------------------------------------------------------- */

const struct co_abort_row co_abort_table[] = {
    {CO_ABORT_TOGGLE, "Toggle bit not alternated."},
    {CO_ABORT_TIMEOUT, "SDO protocol timed out."},
    {CO_ABORT_COMMAND, "Client/server command specifier not valid or unknown."},
    {CO_ABORT_BLOCK_SIZE, "Invalid block size (block mode only)."},
    {CO_ABORT_SEQUENCE, "Invalid sequence number (block mode only)."},
    {CO_ABORT_CRC, "CRC error (block mode only)."},
    {CO_ABORT_OUT_OF_MEMORY, "Out of memory."},
    {CO_ABORT_UNSUPPORTED, "Unsupported access to an object."},
    {CO_ABORT_READ_WRITE_ONLY, "Attempt to read a write only object."},
    {CO_ABORT_WRITE_READ_ONLY, "Attempt to write a read only object."},
    {CO_ABORT_NO_OBJECT, "Object does not exist in the object dictionary."},
    {CO_ABORT_NOT_MAPPABLE, "Object cannot be mapped to the PDO."},
    {CO_ABORT_PDO_LENGTH, "The number and length of the objects to be mapped would exceed PDO length."},
    {CO_ABORT_PARAMETER, "General parameter incompatibility reason."},
    {CO_ABORT_INCOMPATIBLE, "General internal incompatibility in the device."},
    {CO_ABORT_HARDWARE, "Access failed due to a hardware error."},
    {CO_ABORT_LENGTH, "Data type does not match, length of service parameter does not match."},
    {CO_ABORT_LENGTH_HIGH, "Data type does not match, length of service parameter too high."},
    {CO_ABORT_LENGTH_LOW, "Data type does not match, length of service parameter too low."},
    {CO_ABORT_NO_SUBINDEX, "Sub-index does not exist."},
    {CO_ABORT_VALUE_RANGE, "Value range of parameter exceeded (only for write access)."},
    {CO_ABORT_VALUE_HIGH, "Value of parameter written too high."},
    {CO_ABORT_VALUE_LOW, "Value of parameter written too low."},
    {CO_ABORT_MAX_BELOW_MIN, "Maximum value is less than minimum value."},
    {CO_ABORT_NO_RESOURCE, "Resource not available: SDO connection."},
    {CO_ABORT_GENERAL, "General error."},
    {CO_ABORT_DATA, "Data cannot be transferred or stored to the application."},
    {CO_ABORT_DATA_LOCAL, "Data cannot be transferred or stored to the application because of local control."},
    {CO_ABORT_DATA_STATE,
     "Data cannot be transferred or stored to the application because of the present device state."},
    {CO_ABORT_NO_DICTIONARY, "Object dictionary dynamic generation fails or no object dictionary is present "
                             "(e.g. object dictionary is generated from file and generation fails because of "
                             "a file error)."},
    {CO_ABORT_NO_DATA, "No data available."},
    {CO_ABORT_UNKNOWN, "Unknown SDO abort code."},
};

/* Includes the end marker row. The count is taken here because the header declares the array
   without a length, and sizeof cannot be applied to it elsewhere. */
const int co_abort_table_rows = (int)(sizeof co_abort_table / sizeof co_abort_table[0]);

const char *co_abort_text(uint32_t code)
{
    const struct co_abort_row *row = co_abort_table;
    /* There is no bounds check: the CO_ABORT_UNKNOWN row ends the search, so it must stay in the
       table and stay last. A row placed after it would never be reached. The code 0x05040000 stops
       at the second row; an unlisted code runs on to the marker and gets its text. */
    while (row->code != code && row->code != CO_ABORT_UNKNOWN)
        ++row;
    return row->text;
}

/* ---- Identifiers -------------------------------------------------------- */

struct co_cob co_cob_classify(uint32_t cob_id)
{
    /* The early returns below hand out this value, so node and pdo stay 0 unless a per-node kind
       is recognised. */
    struct co_cob c = {CO_KIND_OTHER, 0, 0};
    /* Splits the 11 bits into the upper four, which select the service, and the lower seven, the
       node-id: 0x185 gives 0x180 and 5. */
    const uint32_t function = cob_id & 0x780u;
    const int node = (int)(cob_id & 0x7Fu);
    /* Both masks drop the higher bits, so without this test 0x10185 would pass for the first TPDO
       of node 5. */
    if (cob_id > 0x7FFu)
        return c;
    /* NMT, SYNC and TIME are compared as whole identifiers, ahead of the node test, because their
       lower seven bits are 0 and that test would make them CO_KIND_OTHER. */
    if (cob_id == CO_COB_NMT) {
        c.kind = CO_KIND_NMT;
        return c;
    }
    if (cob_id == CO_COB_SYNC) {
        c.kind = CO_KIND_SYNC;
        return c;
    }
    if (cob_id == CO_COB_TIME) {
        c.kind = CO_KIND_TIME;
        return c;
    }
    /* Bare range bases such as 0x180 or 0x580 end here, so the switch below deals only with
       node-ids 1 to 127. */
    if (node == 0)
        return c;
    switch (function) {
    /* Shares its upper bits with SYNC, which was taken out above; what is left is 0x081 to 0x0FF. */
    case 0x080u: c.kind = CO_KIND_EMCY; break;
    case 0x180u:
    case 0x280u:
    case 0x380u:
    case 0x480u:
        c.kind = CO_KIND_TPDO;
        /* The TPDO bases are 0x100 apart from 0x180: 0x180 gives 0x100 >> 8 = 1 and 0x480 gives
           0x400 >> 8 = 4. */
        c.pdo = (int)((function - 0x080u) >> 8);
        break;
    case 0x200u:
    case 0x300u:
    case 0x400u:
    case 0x500u:
        c.kind = CO_KIND_RPDO;
        /* RPDO bases lie 0x80 above those of the TPDOs, hence the other offset: 0x200 gives 1 and
           0x500 gives 4. */
        c.pdo = (int)((function - 0x100u) >> 8);
        break;
    case 0x580u: c.kind = CO_KIND_SDO_TX; break;
    case 0x600u: c.kind = CO_KIND_SDO_RX; break;
    case 0x700u: c.kind = CO_KIND_HEARTBEAT; break;
    /* Reached by values such as 0x005, 0x105, 0x680 + n and 0x780 + n. Returning here skips the
       node assignment, so CO_KIND_OTHER keeps node 0. */
    default: return c;
    }
    c.node = node;
    return c;
}

/* Never returns null; a number outside the enum reads "OTHER", just like CO_KIND_OTHER itself. */
const char *co_cob_kind_name(int kind)
{
    switch (kind) {
    case CO_KIND_NMT: return "NMT";
    case CO_KIND_SYNC: return "SYNC";
    case CO_KIND_EMCY: return "EMCY";
    case CO_KIND_TIME: return "TIME";
    case CO_KIND_TPDO: return "TPDO";
    case CO_KIND_RPDO: return "RPDO";
    case CO_KIND_SDO_TX: return "SDO-TX";
    case CO_KIND_SDO_RX: return "SDO-RX";
    case CO_KIND_HEARTBEAT: return "HEARTBEAT";
    default: return "OTHER";
    }
}

/* ---- NMT ---------------------------------------------------------------- */

struct nmt_row {
    int cs;
    const char *keyword;
    const char *name;
};

/* The single source for the three lookups below, so a command added here gets its name, its
   keyword and the way back from the keyword together. */
static const struct nmt_row nmt_commands[] = {
    {CO_NMT_START, "start", "Start remote node"},
    {CO_NMT_STOP, "stop", "Stop remote node"},
    {CO_NMT_PREOP, "preop", "Enter pre-operational"},
    {CO_NMT_RESET_NODE, "reset-node", "Reset node"},
    {CO_NMT_RESET_COMM, "reset-comm", "Reset communication"},
};

/* Unlike co_nmt_state_name, this returns NULL for an unknown value, so test the result before
   printing it. */
const char *co_nmt_command_name(int cs)
{
    size_t i;
    for (i = 0; i < sizeof nmt_commands / sizeof nmt_commands[0]; ++i)
        if (nmt_commands[i].cs == cs)
            return nmt_commands[i].name;
    return NULL;
}

const char *co_nmt_command_keyword(int cs)
{
    size_t i;
    for (i = 0; i < sizeof nmt_commands / sizeof nmt_commands[0]; ++i)
        if (nmt_commands[i].cs == cs)
            return nmt_commands[i].keyword;
    return NULL;
}

/* The inverse of co_nmt_command_keyword. The match is exact and case-sensitive: "stop" gives 0x02,
   "Stop" gives -1. No command has a negative value, so -1 is unambiguous. */
int co_nmt_command_of(const char *keyword)
{
    size_t i;
    /* strcmp must not be given a null pointer. */
    if (!keyword)
        return -1;
    for (i = 0; i < sizeof nmt_commands / sizeof nmt_commands[0]; ++i)
        if (strcmp(nmt_commands[i].keyword, keyword) == 0)
            return nmt_commands[i].cs;
    return -1;
}

const char *co_nmt_state_name(int state)
{
    /* Drops bit 7, so 0x85 reads as 0x05, "operational", and 0xFF as 0x7F, "pre-operational". */
    switch (state & 0x7F) {
    case CO_NMT_STATE_BOOTUP: return "boot-up";
    case CO_NMT_STATE_STOPPED: return "stopped";
    case CO_NMT_STATE_OPERATIONAL: return "operational";
    case CO_NMT_STATE_PREOPERATIONAL: return "pre-operational";
    default: return "unknown";
    }
}

/* ---- Emergency ---------------------------------------------------------- */

struct emcy_row {
    /* Must be 0 in each bit that mask clears; otherwise the masked comparison in co_emcy_text
       could never match the row. */
    uint16_t code;
    uint16_t mask; /* the bits of code that must match */
    const char *text;
};

/* Most specific rows first: whole codes, then xx00 groups, then x000. */
static const struct emcy_row emcy_codes[] = {
    {0x8110, 0xFFFF, "CAN overrun (objects lost)"},
    {0x8120, 0xFFFF, "CAN in error passive mode"},
    {0x8130, 0xFFFF, "Life guard error or heartbeat error"},
    {0x8140, 0xFFFF, "Recovered from bus off"},
    {0x8150, 0xFFFF, "CAN-ID collision"},
    {0x8210, 0xFFFF, "PDO not processed due to length error"},
    {0x8220, 0xFFFF, "PDO length exceeded"},
    {0x8230, 0xFFFF, "DAM MPDO not processed, destination object not available"},
    {0x8240, 0xFFFF, "Unexpected SYNC data length"},
    {0x8250, 0xFFFF, "RPDO timeout"},
    {0x0000, 0xFF00, "Error reset or no error"},
    {0x2100, 0xFF00, "Current, device input side"},
    {0x2200, 0xFF00, "Current inside the device"},
    {0x2300, 0xFF00, "Current, device output side"},
    {0x3100, 0xFF00, "Mains voltage"},
    {0x3200, 0xFF00, "Voltage inside the device"},
    {0x3300, 0xFF00, "Output voltage"},
    {0x4100, 0xFF00, "Ambient temperature"},
    {0x4200, 0xFF00, "Device temperature"},
    {0x6100, 0xFF00, "Internal software"},
    {0x6200, 0xFF00, "User software"},
    {0x6300, 0xFF00, "Data set"},
    {0x8100, 0xFF00, "Communication"},
    {0x8200, 0xFF00, "Protocol error"},
    {0xF000, 0xFF00, "Additional functions"},
    {0xFF00, 0xFF00, "Device specific"},
    {0x1000, 0xF000, "Generic error"},
    {0x2000, 0xF000, "Current"},
    {0x3000, 0xF000, "Voltage"},
    {0x4000, 0xF000, "Temperature"},
    {0x5000, 0xF000, "Device hardware"},
    {0x6000, 0xF000, "Device software"},
    {0x7000, 0xF000, "Additional modules"},
    {0x8000, 0xF000, "Monitoring"},
    {0x9000, 0xF000, "External error"},
};

/* Falls back from the exact code to its group and then to its class: 0x8130 matches its own row,
   0x8131 gets "Communication" from 0x8100, and 0x8300 gets "Monitoring" from 0x8000. Codes in no
   class, such as 0xA000 or 0xF100, give "Unknown error code". */
const char *co_emcy_text(uint16_t code)
{
    size_t i;
    /* The first matching row wins, which is why the table order matters: with 0x8000 placed ahead
       of 0x8110, an overrun would be reported as plain "Monitoring". */
    for (i = 0; i < sizeof emcy_codes / sizeof emcy_codes[0]; ++i)
        if ((code & emcy_codes[i].mask) == emcy_codes[i].code)
            return emcy_codes[i].text;
    return "Unknown error code";
}

const char *co_protocol_version(void)
{
    return VCS_ID;
}
