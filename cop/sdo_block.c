/*
 * SDO block transfer with the segmented form as its fallback, both with
 * 32-bit sizes and the data streamed through callbacks, over controller
 * objects 0 (requests to 0x600 + node-id) and 1 (responses from 0x580 + node-id).
 */
#define _POSIX_C_SOURCE 200809L
#include "cop/sdo_block.h"
#include "cop/can_ctrl.h"
#include "cop/nodelink.h"
#include "cop/sdo.h"
#include "cop/sdo_crc.h"
#include "co/co_protocol.h"
#include "cop/sdo_block_vcsid.h"

#include <string.h>

enum { OBJ_TX = 0, OBJ_RX = 1 };
/* Service words: object type in the low byte, data length in the high byte. */
enum { SERVICE_TX = 0x0800 | MSG_TRANSMIT, SERVICE_RX = 0x0800 | MSG_RECEIVE };

/* First bytes of the block frames: the command specifier in bits 5 to 7,
 * the sub-command in bits 0 and 1. */
enum {
    CCS_BLOCK_DOWNLOAD = CO_SDO_CCS_BLOCK_DOWNLOAD << 5,
    CCS_BLOCK_UPLOAD = CO_SDO_CCS_BLOCK_UPLOAD << 5,
    SCS_BLOCK_DOWNLOAD = CO_SDO_SCS_BLOCK_DOWNLOAD << 5,
    SCS_BLOCK_UPLOAD = CO_SDO_SCS_BLOCK_UPLOAD << 5,
    SUB_INITIATE = 0,
    SUB_END = 1,
    SUB_ACK = 2,
    SUB_START = 3,
    /* Specifier and sub-command; bits 2 to 4 carry flags or a count.  The
     * server's block upload frames have a one-bit sub-command: bit 1 of
     * their initiate is the size flag. */
    MASK_COMMAND = 0xE3,
    MASK_UPLOAD_COMMAND = 0xE1,
    BIT_CRC = 0x04,        /* initiate: the sender of the flag takes the CRC */
    BIT_BLOCK_SIZE = 0x02, /* initiate: size indicated */
    SEQ_LAST = 0x80,       /* segment: no more segments follow */
    SEQ_NUMBER = 0x7F
};

/* First bytes of the segmented and expedited frames. */
enum {
    CMD_DOWNLOAD_INITIATE = CO_SDO_SEGMENTED_DOWNLOAD_REQUEST,
    CMD_DOWNLOAD_RESPONSE = CO_SDO_DOWNLOAD_INITIATE_RESPONSE,
    CMD_DOWNLOAD_SEGMENT_RESPONSE = CO_SDO_SCS_DOWNLOAD_SEGMENT << 5,
    CMD_UPLOAD_INITIATE = CO_SDO_UPLOAD_INITIATE_REQUEST,
    CMD_UPLOAD_RESPONSE = CO_SDO_SCS_UPLOAD_INITIATE << 5,
    CMD_UPLOAD_SEGMENT = CO_SDO_CCS_UPLOAD_SEGMENT << 5,
    CMD_ABORT = CO_SDO_ABORT,
    CMD_CLASS = 0xE0
};

/* Bytes carried by one sub-block of the largest size. */
#define BLOCK_BYTES (SDO_BLOCK_SIZE_MAX * 7)

/* The entry a transfer addresses and the caller's callbacks. */
struct transfer {
    BYTE node_id;
    WORD index;
    BYTE subindex;
    sdo_block_progress progress;
    void *user;
};

/* Node-ids found not to do block transfer. */
static BYTE no_block[128];
static int block_on = 1;

static long store(long rc)
{
    cop_error = rc;
    return rc;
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

/* The per-response time-out of the SDO client (sdo_timeout). */
static WORD response_timeout(void)
{
    WORD ms = sdo_timeout(0);

    sdo_timeout(ms);
    return ms;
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

/* Fills cop_buffer with a command byte and zeroes (no multiplexer). */
static void build_bare(BYTE command)
{
    memset(cop_buffer, 0, sizeof cop_buffer);
    cop_buffer[0] = command;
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

/* Sends the frame in cop_buffer without awaiting an answer to it (the
 * segments of a sub-block but its last). */
static long send_only(void)
{
    return can_transmit(OBJ_TX, 8, cop_buffer);
}

/* Sends the request in cop_buffer and restarts the response deadline. */
static long send_request(void)
{
    long rc = send_only();

    if (rc == RC_OK)
        can_start_timer(response_timeout());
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

/* Sends the abort frame and gives rc back. */
static long give_up(const struct transfer *t, DWORD code, long rc)
{
    send_abort(t, code);
    return rc;
}

/* A server abort ends the transfer with its code; the code 0 would read as
 * success, so such a frame counts as a malformed answer. */
static long server_abort(const BYTE *r)
{
    DWORD code = get_dword(r + 4);

    return code != 0 ? (long)code : RC_FORMAT_ERROR;
}

/*
 * The next frame from the server into r, read one at a time so that the
 * segments of a sub-block are all seen.  RC_OK; RC_TIMEOUT when none came
 * before the deadline (abort 0x05040000 sent); another negative result
 * when the controller failed or the frame was not eight bytes long (abort
 * 0x08000000 sent).
 */
static long next_frame(const struct transfer *t, BYTE r[8])
{
    for (;;) {
        short length = 0;
        long rc = can_receive_next(OBJ_RX, &length, r);

        if (rc == RC_RX_EMPTY) {
            if (can_is_timeout())
                return give_up(t, CO_ABORT_TIMEOUT, RC_TIMEOUT);
            /* Sleep until a frame arrives or the deadline passes. */
            can_wait();
            continue;
        }
        if (rc != RC_OK)
            return give_up(t, CO_ABORT_GENERAL, rc);
        if (length != 8)
            return give_up(t, CO_ABORT_GENERAL, RC_INVALID_LENGTH);
        memcpy(cop_buffer, r, 8);
        return RC_OK;
    }
}

/*
 * The server's answer to a request: RC_OK with the frame in r, the
 * server's abort code, or the client's failure.  An answer to an initiate
 * must name the entry: one for another entry is a late answer to an
 * earlier transfer and passed over.
 */
static long next_answer(const struct transfer *t, BYTE r[8], int initiate)
{
    for (;;) {
        long rc = next_frame(t, r);

        if (rc != RC_OK)
            return rc;
        if (initiate && (r[1] != (BYTE)t->index || r[2] != (BYTE)(t->index >> 8) || r[3] != t->subindex))
            continue;
        if (r[0] == CMD_ABORT)
            return server_abort(r);
        return RC_OK;
    }
}

/* Tells the caller's progress callback; 1 when it asked to stop, for which
 * the abort frame has been sent. */
static int cancelled(const struct transfer *t, DWORD done, DWORD total)
{
    if (t->progress == NULL || t->progress(t->user, done, total) == 0)
        return 0;
    send_abort(t, CO_ABORT_GENERAL);
    return 1;
}

/* Takes exactly want bytes from the reader into buffer; on failure the
 * abort frame has been sent and the result says why. */
static long fill(const struct transfer *t, sdo_block_reader reader, BYTE *buffer, DWORD want)
{
    DWORD have = 0;

    while (have < want) {
        long n = reader(t->user, buffer + have, want - have);

        if (n < 0)
            return give_up(t, CO_ABORT_GENERAL, n);
        if (n == 0)
            return give_up(t, CO_ABORT_GENERAL, RC_INVALID_LENGTH);
        if ((DWORD)n > want - have)
            return give_up(t, CO_ABORT_GENERAL, RC_ILLEGAL_PARAMETER);
        have += (DWORD)n;
    }
    return RC_OK;
}

/* Hands received bytes to the writer; on failure the abort frame has been
 * sent. */
static long deliver(const struct transfer *t, sdo_block_writer writer, const BYTE *data, DWORD length)
{
    long rc = writer(t->user, data, length);

    return rc < 0 ? give_up(t, CO_ABORT_GENERAL, rc) : RC_OK;
}

/* ------------------------------------------------------ segmented form */

static long segmented_download(const struct transfer *t, DWORD size, sdo_block_reader reader)
{
    BYTE r[8];
    BYTE toggle = 0;
    DWORD done = 0;
    long rc = open_objects(t);

    if (rc != RC_OK)
        return rc;
    if (size >= 1 && size <= 4) {
        /* Expedited: the data rides in the initiate. */
        BYTE data[4];
        rc = fill(t, reader, data, size);
        if (rc == RC_OK) {
            build(t, (BYTE)CO_SDO_EXPEDITED_DOWNLOAD(size));
            memcpy(cop_buffer + 4, data, size);
            rc = send_request();
        }
        if (rc == RC_OK)
            rc = next_answer(t, r, 1);
        if (rc == RC_OK && r[0] != CMD_DOWNLOAD_RESPONSE)
            rc = give_up(t, CO_ABORT_COMMAND, RC_FORMAT_ERROR);
        if (rc == RC_OK && cancelled(t, size, size))
            rc = RC_CANCELLED;
        close_objects();
        return rc;
    }
    build(t, CMD_DOWNLOAD_INITIATE);
    put_dword(cop_buffer + 4, size);
    rc = send_request();
    if (rc == RC_OK)
        rc = next_answer(t, r, 1);
    if (rc == RC_OK && r[0] != CMD_DOWNLOAD_RESPONSE)
        rc = give_up(t, CO_ABORT_COMMAND, RC_FORMAT_ERROR);
    while (rc == RC_OK) {
        /* A size of 0 gives one empty last segment (7 bytes marked unused). */
        DWORD k = size - done > 7 ? 7 : size - done;
        int last = done + k == size;
        BYTE data[7];

        rc = fill(t, reader, data, k);
        if (rc != RC_OK)
            break;
        build_bare((BYTE)(toggle | (7 - k) << 1 | (last ? CO_SDO_LAST_SEGMENT : 0)));
        memcpy(cop_buffer + 1, data, k);
        rc = send_request();
        if (rc == RC_OK)
            rc = next_answer(t, r, 0);
        if (rc != RC_OK)
            break;
        if ((r[0] & CMD_CLASS) != CMD_DOWNLOAD_SEGMENT_RESPONSE) {
            rc = give_up(t, CO_ABORT_COMMAND, RC_FORMAT_ERROR);
            break;
        }
        if ((r[0] & CO_SDO_TOGGLE) != toggle) {
            rc = give_up(t, CO_ABORT_TOGGLE, RC_FORMAT_ERROR);
            break;
        }
        done += k;
        if (cancelled(t, done, size)) {
            rc = RC_CANCELLED;
            break;
        }
        if (last)
            break;
        toggle ^= CO_SDO_TOGGLE;
    }
    close_objects();
    return rc;
}

/* The rest of an upload whose initiate the server has answered with r (an
 * upload initiate response): the expedited data, or the segments. */
static long segmented_upload_rest(const struct transfer *t, const BYTE *answer, sdo_block_writer writer,
                                  DWORD *received)
{
    BYTE r[8];
    BYTE toggle = 0;
    DWORD total;
    long rc = RC_OK;

    if (answer[0] & CO_SDO_EXPEDITED) {
        DWORD size = (answer[0] & CO_SDO_SIZE_SET) ? 4 - CO_SDO_EXPEDITED_EMPTY(answer[0]) : 4;
        rc = deliver(t, writer, answer + 4, size);
        if (rc == RC_OK)
            *received = size;
        if (rc == RC_OK && cancelled(t, size, size))
            rc = RC_CANCELLED;
        return rc;
    }
    total = (answer[0] & CO_SDO_SIZE_SET) ? get_dword(answer + 4) : 0;
    for (;;) {
        DWORD k;

        build_bare((BYTE)(CMD_UPLOAD_SEGMENT | toggle));
        rc = send_request();
        if (rc == RC_OK)
            rc = next_answer(t, r, 0);
        if (rc != RC_OK)
            return rc;
        if ((r[0] & CMD_CLASS) != (CO_SDO_SCS_UPLOAD_SEGMENT << 5))
            return give_up(t, CO_ABORT_COMMAND, RC_FORMAT_ERROR);
        if ((r[0] & CO_SDO_TOGGLE) != toggle)
            return give_up(t, CO_ABORT_TOGGLE, RC_FORMAT_ERROR);
        k = 7 - CO_SDO_SEGMENT_EMPTY(r[0]);
        rc = deliver(t, writer, r + 1, k);
        if (rc != RC_OK)
            return rc;
        *received += k;
        if (cancelled(t, *received, total))
            return RC_CANCELLED;
        if (r[0] & CO_SDO_LAST_SEGMENT)
            return RC_OK;
        toggle ^= CO_SDO_TOGGLE;
    }
}

static long segmented_upload(const struct transfer *t, sdo_block_writer writer, DWORD *received)
{
    BYTE r[8];
    long rc = open_objects(t);

    if (rc != RC_OK)
        return rc;
    build(t, CMD_UPLOAD_INITIATE);
    rc = send_request();
    if (rc == RC_OK)
        rc = next_answer(t, r, 1);
    if (rc == RC_OK && (r[0] & CMD_CLASS) != CMD_UPLOAD_RESPONSE)
        rc = give_up(t, CO_ABORT_COMMAND, RC_FORMAT_ERROR);
    if (rc == RC_OK)
        rc = segmented_upload_rest(t, r, writer, received);
    close_objects();
    return rc;
}

/* ---------------------------------------------------------- block form */

/* A server that refuses block transfer: it does not know the command
 * specifier, or stays silent. */
static int refusal(long rc)
{
    return rc == (long)CO_ABORT_COMMAND || rc == RC_TIMEOUT;
}

/* A block size the protocol allows; else the abort frame has been sent. */
static long check_block_size(const struct transfer *t, BYTE size)
{
    if (size >= 1 && size <= SDO_BLOCK_SIZE_MAX)
        return RC_OK;
    return give_up(t, CO_ABORT_BLOCK_SIZE, RC_FORMAT_ERROR);
}

/* Sends one sub-block of segs segments from data (count bytes; the last
 * segment of the transfer when final) and restarts the response deadline
 * after its last segment. */
static long send_sub_block(const BYTE *data, DWORD count, DWORD segs, int final)
{
    DWORD i;
    long rc = RC_OK;

    for (i = 1; i <= segs && rc == RC_OK; ++i) {
        DWORD from = (i - 1) * 7;
        DWORD k = count - from > 7 ? 7 : count - from;

        build_bare((BYTE)(i | (final && i == segs ? SEQ_LAST : 0)));
        memcpy(cop_buffer + 1, data + from, k);
        rc = i == segs ? send_request() : send_only();
    }
    return rc;
}

/* *refused is set when the server turned the block initiate down in a way
 * that asks for the segmented form. */
static long block_download(const struct transfer *t, DWORD size, sdo_block_reader reader, int *refused)
{
    static BYTE pending[BLOCK_BYTES];
    DWORD have = 0;  /* bytes in pending, the first one at offset acked */
    DWORD acked = 0; /* bytes the server has confirmed */
    WORD crc = 0;
    int crc_on;
    BYTE blksize;
    BYTE r[8];
    long rc = open_objects(t);

    if (rc != RC_OK)
        return rc;
    build(t, (BYTE)(CCS_BLOCK_DOWNLOAD | BIT_CRC | BIT_BLOCK_SIZE | SUB_INITIATE));
    put_dword(cop_buffer + 4, size);
    rc = send_request();
    if (rc == RC_OK) {
        rc = next_answer(t, r, 1);
        *refused = refusal(rc);
    }
    if (rc == RC_OK && (r[0] & MASK_COMMAND) != (SCS_BLOCK_DOWNLOAD | SUB_INITIATE))
        rc = give_up(t, CO_ABORT_COMMAND, RC_FORMAT_ERROR);
    if (rc == RC_OK)
        rc = check_block_size(t, r[4]);
    if (rc != RC_OK) {
        close_objects();
        return rc;
    }
    crc_on = (r[0] & BIT_CRC) != 0;
    blksize = r[4];

    for (;;) {
        DWORD want = size - acked < (DWORD)blksize * 7 ? size - acked : (DWORD)blksize * 7;
        /* 0 bytes still go as one empty last segment. */
        DWORD segs = want == 0 ? 1 : (want + 6) / 7;
        int final = acked + want == size;
        DWORD done;
        BYTE ackseq;

        if (have < want) {
            rc = fill(t, reader, pending + have, want - have);
            if (rc != RC_OK)
                break;
            crc = sdo_crc16(pending + have, want - have, crc);
            have = want;
        }
        rc = send_sub_block(pending, want, segs, final);
        if (rc == RC_OK)
            rc = next_answer(t, r, 0);
        if (rc != RC_OK)
            break;
        if ((r[0] & MASK_COMMAND) != (SCS_BLOCK_DOWNLOAD | SUB_ACK)) {
            rc = give_up(t, CO_ABORT_COMMAND, RC_FORMAT_ERROR);
            break;
        }
        ackseq = r[1];
        if (ackseq > segs) {
            rc = give_up(t, CO_ABORT_SEQUENCE, RC_FORMAT_ERROR);
            break;
        }
        rc = check_block_size(t, r[2]);
        if (rc != RC_OK)
            break;
        /* The segments after ackseq go again, in the next sub-block. */
        done = (DWORD)ackseq * 7 < want ? (DWORD)ackseq * 7 : want;
        memmove(pending, pending + done, have - done);
        have -= done;
        acked += done;
        blksize = r[2];
        if (cancelled(t, acked, size)) {
            rc = RC_CANCELLED;
            break;
        }
        if (final && ackseq == segs)
            break;
    }
    if (rc == RC_OK) {
        /* Bytes of the last segment that carry no data. */
        DWORD unused = size % 7 == 0 ? (size == 0 ? 7 : 0) : 7 - size % 7;

        build_bare((BYTE)(CCS_BLOCK_DOWNLOAD | unused << 2 | SUB_END));
        if (crc_on) {
            cop_buffer[1] = (BYTE)crc;
            cop_buffer[2] = (BYTE)(crc >> 8);
        }
        rc = send_request();
        if (rc == RC_OK)
            rc = next_answer(t, r, 0);
        if (rc == RC_OK && (r[0] & MASK_COMMAND) != (SCS_BLOCK_DOWNLOAD | SUB_END))
            rc = give_up(t, CO_ABORT_COMMAND, RC_FORMAT_ERROR);
    }
    close_objects();
    return rc;
}

/* Receives one sub-block of at most blksize segments.  Segments in
 * sequence go to the writer at once, except the last one of the transfer,
 * whose unused bytes only the end names: it waits in last[].  *seq
 * receives the last segment number taken in sequence, *final whether the
 * transfer's last segment was among them. */
static long receive_sub_block(const struct transfer *t, BYTE blksize, sdo_block_writer writer, BYTE last[7], BYTE *seq,
                              int *final, DWORD *received, WORD *crc)
{
    int gap = 0;

    *seq = 0;
    for (;;) {
        BYTE r[8];
        BYTE number;
        long rc = next_frame(t, r);

        if (rc != RC_OK)
            return rc;
        if (r[0] == CMD_ABORT)
            return server_abort(r);
        number = r[0] & SEQ_NUMBER;
        if (number == 0 || number > blksize)
            return give_up(t, CO_ABORT_SEQUENCE, RC_FORMAT_ERROR);
        /* Every segment counts as an answer: the next one is awaited anew. */
        can_start_timer(response_timeout());
        if (!gap && number == *seq + 1) {
            *seq = number;
            if (r[0] & SEQ_LAST) {
                memcpy(last, r + 1, 7);
                *final = 1;
            } else {
                rc = deliver(t, writer, r + 1, 7);
                if (rc != RC_OK)
                    return rc;
                *crc = sdo_crc16(r + 1, 7, *crc);
                *received += 7;
            }
        } else if (number > *seq + 1) {
            /* A segment was lost: the rest of the sub-block is dropped and
             * comes again after the acknowledge. */
            gap = 1;
        }
        /* A repeated segment (number up to *seq) is passed over. */
        if (number == blksize || (r[0] & SEQ_LAST))
            return RC_OK;
    }
}

static long block_upload(const struct transfer *t, sdo_block_writer writer, DWORD *received, int *refused)
{
    BYTE r[8];
    BYTE last[7] = {0};
    BYTE blksize = SDO_BLOCK_SIZE_MAX;
    int crc_on;
    DWORD total;
    WORD crc = 0;
    int final = 0;
    long rc = open_objects(t);

    if (rc != RC_OK)
        return rc;
    build(t, (BYTE)(CCS_BLOCK_UPLOAD | BIT_CRC | SUB_INITIATE));
    cop_buffer[4] = blksize;
    cop_buffer[5] = SDO_BLOCK_SWITCH_THRESHOLD;
    rc = send_request();
    if (rc == RC_OK) {
        rc = next_answer(t, r, 1);
        *refused = refusal(rc);
    }
    if (rc == RC_OK && (r[0] & CMD_CLASS) == CMD_UPLOAD_RESPONSE) {
        /* Short enough for the server to switch to the plain upload. */
        rc = segmented_upload_rest(t, r, writer, received);
        close_objects();
        return rc;
    }
    if (rc == RC_OK && (r[0] & MASK_UPLOAD_COMMAND) != (SCS_BLOCK_UPLOAD | SUB_INITIATE))
        rc = give_up(t, CO_ABORT_COMMAND, RC_FORMAT_ERROR);
    if (rc != RC_OK) {
        close_objects();
        return rc;
    }
    crc_on = (r[0] & BIT_CRC) != 0;
    total = (r[0] & BIT_BLOCK_SIZE) ? get_dword(r + 4) : 0;

    build_bare((BYTE)(CCS_BLOCK_UPLOAD | SUB_START));
    rc = send_request();
    while (rc == RC_OK) {
        BYTE seq = 0;

        rc = receive_sub_block(t, blksize, writer, last, &seq, &final, received, &crc);
        if (rc != RC_OK)
            break;
        if (cancelled(t, *received, total)) {
            rc = RC_CANCELLED;
            break;
        }
        build_bare((BYTE)(CCS_BLOCK_UPLOAD | SUB_ACK));
        cop_buffer[1] = seq;
        cop_buffer[2] = blksize;
        rc = send_request();
        if (final)
            break;
    }
    if (rc == RC_OK)
        rc = next_answer(t, r, 0);
    if (rc == RC_OK && (r[0] & MASK_UPLOAD_COMMAND) != (SCS_BLOCK_UPLOAD | SUB_END))
        rc = give_up(t, CO_ABORT_COMMAND, RC_FORMAT_ERROR);
    if (rc == RC_OK) {
        DWORD k = 7 - ((r[0] >> 2) & 7);

        rc = deliver(t, writer, last, k);
        if (rc == RC_OK) {
            crc = sdo_crc16(last, k, crc);
            *received += k;
            if (crc_on && crc != (WORD)(r[1] | r[2] << 8))
                rc = give_up(t, CO_ABORT_CRC, RC_CHECKSUM_ERROR);
        }
    }
    if (rc == RC_OK) {
        build_bare((BYTE)(CCS_BLOCK_UPLOAD | SUB_END));
        rc = send_only();
    }
    close_objects();
    return rc;
}

/* ------------------------------------------------------------- calls */

static int use_block(BYTE node_id)
{
    return block_on && !no_block[node_id];
}

long sdo_block_download(BYTE node_id, WORD index, BYTE subindex, DWORD size, sdo_block_reader reader,
                        sdo_block_progress progress, void *user)
{
    struct transfer t = {node_id, index, subindex, progress, user};

    if (node_id < CO_NODE_ID_MIN || node_id > CO_NODE_ID_MAX)
        return store(RC_ILLEGAL_NODE_ID);
    if (reader == NULL)
        return store(RC_FATAL);
    if (use_block(node_id)) {
        int refused = 0;
        long rc = block_download(&t, size, reader, &refused);

        if (!refused)
            return store(rc);
        no_block[node_id] = 1;
    }
    return store(segmented_download(&t, size, reader));
}

long sdo_block_upload(BYTE node_id, WORD index, BYTE subindex, sdo_block_writer writer, sdo_block_progress progress,
                      void *user, DWORD *size)
{
    struct transfer t = {node_id, index, subindex, progress, user};
    DWORD received = 0;
    long rc;

    if (size != NULL)
        *size = 0;
    if (node_id < CO_NODE_ID_MIN || node_id > CO_NODE_ID_MAX)
        return store(RC_ILLEGAL_NODE_ID);
    if (writer == NULL)
        return store(RC_FATAL);
    rc = RC_OK;
    if (use_block(node_id)) {
        int refused = 0;

        rc = block_upload(&t, writer, &received, &refused);
        if (refused)
            no_block[node_id] = 1;
    }
    if (!use_block(node_id)) {
        received = 0;
        rc = segmented_upload(&t, writer, &received);
    }
    if (size != NULL && rc == RC_OK)
        *size = received;
    return store(rc);
}

/* A memory buffer as the source of a download. */
struct source {
    const BYTE *data;
    DWORD length;
    DWORD offset;
};

static long read_source(void *user, BYTE *buffer, DWORD max)
{
    struct source *s = (struct source *)user;
    DWORD n = s->length - s->offset < max ? s->length - s->offset : max;

    if (n > 0)
        memcpy(buffer, s->data + s->offset, n);
    s->offset += n;
    return (long)n;
}

/* A memory buffer as the target of an upload: what does not fit is
 * counted and dropped. */
struct target {
    BYTE *data;
    DWORD room;
    DWORD total;
};

static long write_target(void *user, const BYTE *data, DWORD length)
{
    struct target *s = (struct target *)user;

    if (s->total < s->room) {
        DWORD n = s->room - s->total < length ? s->room - s->total : length;
        memcpy(s->data + s->total, data, n);
    }
    s->total = s->total + length < s->total ? 0xFFFFFFFFu : s->total + length;
    return RC_OK;
}

long sdo_block_write(BYTE node_id, WORD index, BYTE subindex, DWORD length, const BYTE *data)
{
    struct source s = {data, length, 0};

    if (data == NULL && length > 0) {
        if (node_id < CO_NODE_ID_MIN || node_id > CO_NODE_ID_MAX)
            return store(RC_ILLEGAL_NODE_ID);
        return store(RC_FATAL);
    }
    return sdo_block_download(node_id, index, subindex, length, read_source, NULL, &s);
}

long sdo_block_read(BYTE node_id, WORD index, BYTE subindex, DWORD *length, BYTE *data, DWORD max)
{
    struct target s = {data, max, 0};
    long rc;

    if (length != NULL)
        *length = 0;
    if (node_id < CO_NODE_ID_MIN || node_id > CO_NODE_ID_MAX)
        return store(RC_ILLEGAL_NODE_ID);
    if (length == NULL || data == NULL)
        return store(RC_FATAL);
    rc = sdo_block_upload(node_id, index, subindex, write_target, NULL, &s, NULL);
    if (rc == RC_OK) {
        if (s.total >= max) {
            *length = max;
        } else {
            *length = s.total;
            data[s.total] = 0; /* terminates text answers */
        }
    }
    return rc;
}

int sdo_block_enable(int on)
{
    int previous = block_on;

    block_on = on != 0;
    return previous;
}

int sdo_block_supported(BYTE node_id)
{
    return node_id < sizeof no_block ? !no_block[node_id] : 1;
}

void sdo_block_forget(void)
{
    memset(no_block, 0, sizeof no_block);
}

const char *sdo_block_version(void)
{
    return VCS_ID;
}
