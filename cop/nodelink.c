/*
 * Master API: opening, restarting and closing the CAN controller, single
 * frames, remote-request answers and the receive queue.
 */
#define _POSIX_C_SOURCE 200809L
#include "cop/nodelink.h"
#include "cop/can_ctrl.h"
#include "cop/nodelink_vcsid.h"

#include <errno.h>
#include <time.h>

long cop_error = RC_OK;
BYTE cop_buffer[8];
BYTE cop_baudrate = BAUDRATE_20K;

/* Message objects of the controller used by the library. */
enum { OBJ_TX = 0, OBJ_RX = 1 };

/* Wait for a remote-request answer per bit-rate index, in units of 10 ms. */
static const BYTE request_wait[9] = {2, 2, 2, 2, 2, 2, 5, 10, 20};

static long store(long rc)
{
    cop_error = rc;
    return rc;
}

long cop_init(long board, void *param, BYTE baudrate)
{
    long rc;

    /* A second cop_init reopens instead of failing as already initialised. */
    can_exit();
    rc = can_init(board, (struct _can_param *)param);
    if (rc != RC_OK) {
        can_exit();
        return store(rc);
    }
    rc = can_start(baudrate);
    if (rc != RC_OK) {
        can_reset();
        can_exit();
        return store(rc);
    }
    cop_baudrate = baudrate;
    return store(RC_OK);
}

long cop_exit(void)
{
    return store(can_exit());
}

long cop_reset(BYTE baudrate)
{
    struct timespec pause = {0, 100L * 1000L * 1000L};
    long rc = can_reset();

    if (rc != RC_OK)
        return store(rc);
    while (nanosleep(&pause, &pause) != 0 && errno == EINTR)
        ;
    rc = can_start(baudrate);
    if (rc != RC_OK) {
        can_reset();
        return store(rc);
    }
    cop_baudrate = baudrate;
    return store(RC_OK);
}

long cop_transmit(long cob_id, short length, BYTE *data)
{
    long rc = can_config(OBJ_TX, cob_id, MSG_TRANSMIT);

    if (rc == RC_OK)
        rc = can_transmit(OBJ_TX, length, data);
    can_delete(OBJ_TX);
    return store(rc);
}

long cop_request(long cob_id, short *length, BYTE *data)
{
    long rc;
    BYTE wait;

    if (length == NULL)
        return store(RC_NULL_POINTER);
    rc = can_config(OBJ_RX, cob_id, (WORD)((((WORD)*length & 0xFF) << 8) | MSG_REQUEST));
    if (rc != RC_OK) {
        can_delete(OBJ_RX);
        return store(rc);
    }
    wait = request_wait[cop_baudrate <= BAUDRATE_10K ? cop_baudrate : BAUDRATE_10K];
    can_start_timer((WORD)(wait * 10));
    for (;;) {
        rc = can_receive(OBJ_RX, length, data);
        if (rc != RC_RX_EMPTY)
            break;
        if (can_is_timeout()) {
            rc = RC_TIMEOUT;
            break;
        }
        can_wait(); /* sleeps until a frame arrives or the deadline passes */
    }
    can_delete(OBJ_RX);
    return store(rc);
}

long cop_status(BYTE *status, BYTE *load)
{
    /* The controller cannot measure the bus; its answer is passed on. */
    return store(can_busload(load, status));
}

long cop_queue_read(long *cob_id, short *length, BYTE *data)
{
    return store(can_queue_get_message(cob_id, length, data));
}

long cop_queue_read_frame(long *cob_id, BYTE *flags, short *length, BYTE *data)
{
    return store(can_queue_get_frame(cob_id, flags, length, data));
}

long cop_queue_clear(void)
{
    return store(can_queue_clear());
}

long cop_queue_wait(WORD timeout)
{
    BYTE status = 0;
    if (can_status(&status) == RC_NOT_INITIALIZED)
        return store(RC_NOT_INITIALIZED);
    if (can_state.bits.can_stopped)
        return store(RC_NOT_STARTED);
    can_start_timer(timeout);
    for (;;) {
        /* Files what the socket holds, so that a frame already read from it
         * counts and the sleep below only waits for new ones. */
        can_read_queue(CAN_DRAIN_COUNT);
        if (!can_queue_empty())
            return store(RC_OK);
        if (can_is_timeout())
            return store(RC_TIMEOUT);
        if (can_wait() != RC_OK)
            return store(RC_NOT_INITIALIZED);
    }
}

long cop_queue_status(BYTE *status, BYTE *load)
{
    cop_error = can_busload(load, status);
    return can_queue_status();
}

char *cop_hardware(void)
{
    return can_hardware();
}

char *cop_software(void)
{
    return can_software();
}

const char *cop_version(void)
{
    return VCS_ID;
}
