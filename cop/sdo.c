/*
 * SDO client: expedited and segmented download and upload over controller
 * objects 0 (requests to 0x600 + node-id) and 1 (responses from 0x580 + node-id).
 */
#define _POSIX_C_SOURCE 200809L
#include "cop/sdo.h"
#include "cop/nodelink.h"
#include "cop/can_ctrl.h"
#include "co/co_protocol.h"
#include "cop/sdo_vcsid.h"

#include <string.h>

/* Time-out for each single response, in milliseconds. */
static WORD cop_timeout = 500;

enum { OBJ_TX = 0, OBJ_RX = 1 };
/* Service words: object type in the low byte, data length in the high byte. */
enum { SERVICE_TX = 0x0800 | MSG_TRANSMIT, SERVICE_RX = 0x0800 | MSG_RECEIVE };

/* Command bytes and masks of the frames exchanged (the protocol core's
 * numbers). */
enum {
    CMD_DOWNLOAD_EXPEDITED = CO_SDO_EXPEDITED_DOWNLOAD(4), /* + (4 - n) * 4 */
    CMD_DOWNLOAD_INITIATE = CO_SDO_SEGMENTED_DOWNLOAD_REQUEST,
    CMD_DOWNLOAD_RESPONSE = CO_SDO_DOWNLOAD_INITIATE_RESPONSE,
    CMD_DOWNLOAD_SEGMENT_RESPONSE = CO_SDO_SCS_DOWNLOAD_SEGMENT << 5,
    CMD_UPLOAD_INITIATE = CO_SDO_UPLOAD_INITIATE_REQUEST,
    CMD_UPLOAD_SEGMENT = CO_SDO_CCS_UPLOAD_SEGMENT << 5,
    CMD_ABORT = CO_SDO_ABORT,
    CMD_CLASS = 0xE0,
    BIT_TOGGLE = CO_SDO_TOGGLE,
    BIT_EXPEDITED = CO_SDO_EXPEDITED,
    BIT_SIZE = CO_SDO_SIZE_SET,
    BIT_LAST = CO_SDO_LAST_SEGMENT
};

/* The phase a response is awaited in decides which command bytes it may carry. */
enum phase { DOWNLOAD_INITIATE, DOWNLOAD_SEGMENT, UPLOAD_INITIATE, UPLOAD_SEGMENT };

/* The entry a transfer addresses. */
struct transfer {
    BYTE node_id;
    WORD index;
    BYTE subindex;
};

static long store(long rc)
{
    cop_error = rc;
    return rc;
}

static int node_id_valid(BYTE node_id)
{
    return node_id >= 1 && node_id <= 127;
}

static void put_dword(BYTE *p, DWORD v)
{
    p[0] = (BYTE)v;
    p[1] = (BYTE)(v >> 8);
    p[2] = (BYTE)(v >> 16);
    p[3] = (BYTE)(v >> 24);
}

static DWORD get_dword(const BYTE *p)
{
    return (DWORD)p[0] | (DWORD)p[1] << 8 | (DWORD)p[2] << 16 | (DWORD)p[3] << 24;
}

/* Fills cop_buffer with a command byte, the multiplexer and zeroes. */
static void build(const struct transfer *t, BYTE command)
{
    memset(cop_buffer, 0, sizeof cop_buffer);
    cop_buffer[0] = command;
    cop_buffer[1] = (BYTE)t->index;
    cop_buffer[2] = (BYTE)(t->index >> 8);
    cop_buffer[3] = t->subindex;
}

static void close_objects(void)
{
    can_delete(OBJ_TX);
    can_delete(OBJ_RX);
}

static long open_objects(const struct transfer *t)
{
    long rc = can_config(OBJ_TX, (long)CO_COB_SDO_RX + t->node_id, SERVICE_TX);

    if (rc == RC_OK)
        rc = can_config(OBJ_RX, (long)CO_COB_SDO_TX + t->node_id, SERVICE_RX);
    if (rc != RC_OK)
        close_objects();
    return rc;
}

/* Sends the request in cop_buffer and restarts the response deadline. */
static long send_request(void)
{
    long rc = can_transmit(OBJ_TX, 8, cop_buffer);

    if (rc == RC_OK)
        can_start_timer(cop_timeout);
    return rc;
}

/* Tells the server that the client gives the transfer up; the outcome of
 * the transmission does not change the caller's result. */
static void send_abort(const struct transfer *t, DWORD code)
{
    build(t, CMD_ABORT);
    put_dword(cop_buffer + 4, code);
    can_transmit(OBJ_TX, 8, cop_buffer);
}

/* A server abort ends the transfer with its code.  The code 0 would read as
 * success, so such a frame counts as a malformed answer. */
static long server_abort(void)
{
    DWORD code = get_dword(cop_buffer + 4);

    return code != 0 ? (long)code : RC_FORMAT_ERROR;
}

/*
 * Polls object 1 until a response for this phase arrives or the deadline
 * passes.  RC_OK leaves the accepted response in cop_buffer; a positive
 * result is the server's abort code; a negative one is the client's failure,
 * for which the abort frame has been sent where the protocol asks for one.
 */
static long wait_response(const struct transfer *t, enum phase phase, BYTE toggle)
{
    for (;;) {
        BYTE frame[8];
        short length = 0;
        BYTE command;
        long rc = can_receive(OBJ_RX, &length, frame);

        if (rc == RC_RX_EMPTY) {
            if (can_is_timeout()) {
                send_abort(t, CO_ABORT_TIMEOUT);
                return RC_TIMEOUT;
            }
            /* Sleep until a frame arrives or the deadline passes. */
            can_wait();
            continue;
        }
        if (rc != RC_OK) {
            send_abort(t, CO_ABORT_GENERAL);
            return rc;
        }
        if (length != 8) {
            send_abort(t, CO_ABORT_GENERAL);
            return RC_INVALID_LENGTH;
        }
        memcpy(cop_buffer, frame, sizeof cop_buffer);
        command = frame[0];

        switch (phase) {
        case DOWNLOAD_INITIATE:
        case UPLOAD_INITIATE:
            /* A late answer to an earlier transfer: keep waiting. */
            if (frame[1] != (BYTE)t->index || frame[2] != (BYTE)(t->index >> 8) || frame[3] != t->subindex)
                continue;
            if (phase == DOWNLOAD_INITIATE) {
                if (command == CMD_DOWNLOAD_RESPONSE)
                    return RC_OK;
                if (command == CMD_ABORT)
                    return server_abort();
            } else {
                if ((command & CMD_CLASS) == CMD_UPLOAD_INITIATE)
                    return RC_OK;
                if ((command & CMD_CLASS) == CMD_ABORT)
                    return server_abort();
            }
            break;
        case DOWNLOAD_SEGMENT:
        case UPLOAD_SEGMENT: {
            BYTE expected = phase == DOWNLOAD_SEGMENT ? CMD_DOWNLOAD_SEGMENT_RESPONSE : 0x00;

            if ((command & CMD_CLASS) == expected) {
                if ((command & BIT_TOGGLE) == toggle)
                    return RC_OK;
                send_abort(t, CO_ABORT_TOGGLE);
                return RC_FORMAT_ERROR;
            }
            if ((command & CMD_CLASS) == CMD_ABORT)
                return server_abort();
            break;
        }
        }
        send_abort(t, CO_ABORT_COMMAND);
        return RC_FORMAT_ERROR;
    }
}

/* Opens the objects, sends the request already built in cop_buffer and waits
 * for its response; on failure the objects are freed. */
static long initiate(const struct transfer *t, enum phase phase)
{
    long rc = open_objects(t);

    if (rc == RC_OK) {
        rc = send_request();
        if (rc == RC_OK)
            rc = wait_response(t, phase, 0);
        if (rc != RC_OK)
            close_objects();
    }
    return rc;
}

long sdo_expedited(BYTE node_id, WORD index, BYTE subindex, short length, BYTE *data)
{
    struct transfer t = {node_id, index, subindex};
    long rc;

    /* Callable on its own: the data must fit the frame. */
    if (data == NULL)
        return store(RC_FATAL);
    if (length < 1 || length > 4)
        return store(RC_ILLEGAL_PARAMETER);
    build(&t, (BYTE)(CMD_DOWNLOAD_EXPEDITED + (4 - length) * 4));
    memcpy(cop_buffer + 4, data, (size_t)length);
    rc = initiate(&t, DOWNLOAD_INITIATE);
    if (rc == RC_OK)
        close_objects();
    return store(rc);
}

long sdo_segmented(BYTE node_id, WORD index, BYTE subindex, short length, BYTE *data)
{
    struct transfer t = {node_id, index, subindex};
    BYTE toggle = 0;
    int offset = 0;
    int remaining = length;
    long rc;

    if (data == NULL)
        return store(RC_FATAL);
    if (length < 0)
        return store(RC_ILLEGAL_PARAMETER);
    build(&t, CMD_DOWNLOAD_INITIATE);
    put_dword(cop_buffer + 4, (DWORD)length);
    rc = initiate(&t, DOWNLOAD_INITIATE);
    if (rc != RC_OK)
        return store(rc);
    if (can_is_timeout()) {
        send_abort(&t, CO_ABORT_TIMEOUT);
        close_objects();
        return store(RC_TIMEOUT);
    }
    for (;;) {
        /* A length of 0 gives one empty last segment (7 bytes marked unused). */
        int k = remaining > 7 ? 7 : remaining;
        int last = remaining == k;

        memset(cop_buffer, 0, sizeof cop_buffer);
        cop_buffer[0] = (BYTE)(toggle | (7 - k) << 1 | (last ? BIT_LAST : 0));
        memcpy(cop_buffer + 1, data + offset, (size_t)k);
        offset += k;
        remaining -= k;
        rc = send_request();
        if (rc == RC_OK)
            rc = wait_response(&t, DOWNLOAD_SEGMENT, toggle);
        if (rc == RC_OK && !last && can_is_timeout()) {
            send_abort(&t, CO_ABORT_TIMEOUT);
            rc = RC_TIMEOUT;
        }
        if (rc != RC_OK || last)
            break;
        toggle ^= BIT_TOGGLE;
    }
    close_objects();
    return store(rc);
}

long sdo_receive(BYTE node_id, WORD index, BYTE subindex, short *length, BYTE *data, short max)
{
    struct transfer t = {node_id, index, subindex};
    /* Bytes announced by the server so far; wider than *length so that no
     * answer, however long, can make the copy position wrap. */
    long total = 0;
    long room = max > 0 ? max : 0;
    BYTE toggle = 0;
    long rc;

    if (length == NULL || data == NULL)
        return store(RC_FATAL);
    *length = 0;
    build(&t, CMD_UPLOAD_INITIATE);
    rc = initiate(&t, UPLOAD_INITIATE);
    if (rc != RC_OK)
        return store(rc);

    if (cop_buffer[0] & BIT_EXPEDITED) {
        long size = (cop_buffer[0] & BIT_SIZE) ? 4 - ((cop_buffer[0] >> 2) & 3) : 4;
        long n = size < room ? size : room;

        memcpy(data, cop_buffer + 4, (size_t)n);
        *length = (short)n;
        close_objects();
        return store(RC_OK);
    }

    for (;;) {
        long k;
        int last;

        memset(cop_buffer, 0, sizeof cop_buffer);
        cop_buffer[0] = (BYTE)(CMD_UPLOAD_SEGMENT | toggle);
        rc = send_request();
        if (rc == RC_OK)
            rc = wait_response(&t, UPLOAD_SEGMENT, toggle);
        if (rc != RC_OK)
            break;
        k = 7 - ((cop_buffer[0] >> 1) & 7);
        last = cop_buffer[0] & BIT_LAST;
        if (total < room) {
            long n = room - total < k ? room - total : k;
            memcpy(data + total, cop_buffer + 1, (size_t)n);
        }
        total += k;
        if (last) {
            if (total >= room) {
                *length = (short)room;
            } else {
                *length = (short)total;
                data[total] = 0; /* terminates text answers */
            }
            break;
        }
        toggle ^= BIT_TOGGLE;
    }
    close_objects();
    return store(rc);
}

long sdo_write(BYTE node_id, WORD index, BYTE subindex, short length, BYTE *data)
{
    if (!node_id_valid(node_id))
        return store(RC_ILLEGAL_NODE_ID);
    if (data == NULL)
        return store(RC_FATAL);
    if (length < 0)
        return store(RC_ILLEGAL_PARAMETER);
    if (length >= 1 && length <= 4)
        return sdo_expedited(node_id, index, subindex, length, data);
    return sdo_segmented(node_id, index, subindex, length, data);
}

long sdo_read(BYTE node_id, WORD index, BYTE subindex, short *length, BYTE *data, short max)
{
    if (!node_id_valid(node_id))
        return store(RC_ILLEGAL_NODE_ID);
    if (length == NULL || data == NULL)
        return store(RC_FATAL);
    return sdo_receive(node_id, index, subindex, length, data, max);
}

WORD sdo_timeout(WORD milliseconds)
{
    WORD previous = cop_timeout;

    cop_timeout = milliseconds;
    return previous;
}

long sdo_write_8bit(BYTE node_id, WORD index, BYTE subindex, BYTE value)
{
    return sdo_write(node_id, index, subindex, 1, &value);
}

long sdo_write_16bit(BYTE node_id, WORD index, BYTE subindex, WORD value)
{
    BYTE bytes[2] = {(BYTE)value, (BYTE)(value >> 8)};

    return sdo_write(node_id, index, subindex, 2, bytes);
}

long sdo_write_32bit(BYTE node_id, WORD index, BYTE subindex, DWORD value)
{
    BYTE bytes[4];

    put_dword(bytes, value);
    return sdo_write(node_id, index, subindex, 4, bytes);
}

long sdo_read_8bit(BYTE node_id, WORD index, BYTE subindex, BYTE *value)
{
    short length = 0;
    long rc = sdo_read(node_id, index, subindex, &length, value, 1);

    if (rc == RC_OK && length != 1)
        rc = RC_INVALID_LENGTH;
    return store(rc);
}

long sdo_read_16bit(BYTE node_id, WORD index, BYTE subindex, WORD *value)
{
    BYTE bytes[2];
    short length = 0;
    long rc = sdo_read(node_id, index, subindex, &length, bytes, 2);

    if (rc == RC_OK && length != 2)
        rc = RC_INVALID_LENGTH;
    else if (rc == RC_OK && value == NULL)
        rc = RC_FATAL;
    else if (rc == RC_OK)
        *value = (WORD)(bytes[0] | bytes[1] << 8);
    return store(rc);
}

long sdo_read_32bit(BYTE node_id, WORD index, BYTE subindex, DWORD *value)
{
    BYTE bytes[4];
    short length = 0;
    long rc = sdo_read(node_id, index, subindex, &length, bytes, 4);

    if (rc == RC_OK && length != 4)
        rc = RC_INVALID_LENGTH;
    else if (rc == RC_OK && value == NULL)
        rc = RC_FATAL;
    else if (rc == RC_OK)
        *value = get_dword(bytes);
    return store(rc);
}

const char *sdo_version(void)
{
    return VCS_ID;
}
