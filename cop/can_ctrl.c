/*
 * CAN controller on a SocketCAN raw socket (or the virtual bus standing in
 * for it): fifteen message objects and a receive ring, filled by polling.
 */
#define _GNU_SOURCE
#include "cop/can_ctrl.h"

#include <errno.h>
#include <limits.h>
#include <linux/can.h>
#include <poll.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include "cop/vcan_bus.h"
#include "cop/can_ctrl_vcsid.h"

#define CAN_FRAME_SIZE ((int)sizeof(struct can_frame)) /* 16 bytes */
#define DEFAULT_FAMILY 29                              /* PF_CAN */
#define DEFAULT_TYPE 3                                 /* SOCK_RAW */
#define DEFAULT_PROTOCOL 1                             /* CAN_RAW */
#define STATE_STOPPED 0x80
#define ID_MASK 0x7FFUL

CAN_STATE can_state = {STATE_STOPPED};
BYTE can_baudrate = 255;

static int fd = -1;
static char ifname[16];
static int family = DEFAULT_FAMILY;
static int type = DEFAULT_TYPE;
static int protocol = DEFAULT_PROTOCOL;
static int init;
static uint64_t llUntilStop;
static MSG_OBJ msg_buf[CAN_MSG_OBJECTS];
static MSG_QUE msg_que[CAN_QUEUE_SIZE];
static int head, tail;
static int queue_error;
static int queue_enabled;
static char hardware[256];
static char software[256];

/* Counts one more frame of an object.  The counter stops at its largest
 * value instead of wrapping: a flood of frames between two reads must never
 * read back as a single frame (message_lost not set) or as none. */
static void count_one(MSG_OBJ *obj)
{
    if (obj->count < SHRT_MAX)
        obj->count++;
}

static uint64_t now_us(void)
{
    struct timeval tv;
    gettimeofday(&tv, NULL);
    return (uint64_t)tv.tv_sec * 1000000u + (uint64_t)tv.tv_usec;
}

short can_init(long board, struct _can_param *param)
{
    size_t len;
    int s, i;

    if (init)
        return RC_ALREADY_INITIALIZED;
    if (board != -1)
        return RC_ILLEGAL_PARAMETER;
    if (param == NULL || param->ifname == NULL)
        return RC_NULL_POINTER;
    /* An interface name has at most 15 characters plus the terminating zero;
     * a longer one cannot name any interface. */
    len = strnlen(param->ifname, sizeof ifname);
    if (len >= sizeof ifname)
        return RC_SOCKET_ERROR;
    memcpy(ifname, param->ifname, len + 1);
    family = param->family;
    type = param->type;
    protocol = param->protocol;

    /* Socket, interface index and bind; the virtual bus of that name only
     * when the kernel lacks CAN or has no such interface.  Nothing stays
     * open on failure. */
    s = vcan_open_socket(ifname, family, type, protocol);
    if (s < 0)
        return RC_SOCKET_ERROR;
    fd = s;

    for (i = 0; i < CAN_MSG_OBJECTS; ++i)
        msg_buf[i].control = 0;
    can_queue_enable();
    can_state.byte = STATE_STOPPED;
    init = 1;
    return RC_OK;
}

short can_exit(void)
{
    if (init && fd >= 0)
        close(fd);
    fd = -1;
    can_state.bits.can_stopped = 1;
    ifname[0] = '\0';
    family = DEFAULT_FAMILY;
    type = DEFAULT_TYPE;
    protocol = DEFAULT_PROTOCOL;
    init = 0;
    return RC_OK;
}

short can_start(BYTE baudrate)
{
    if (!init)
        return RC_NOT_INITIALIZED;
    if (!can_state.bits.can_stopped)
        return RC_ALREADY_STARTED;
    if (baudrate > BAUDRATE_10K || baudrate == BAUDRATE_800K)
        return RC_ILLEGAL_BAUDRATE;
    can_baudrate = baudrate;
    can_state.bits.can_stopped = 0;
    return RC_OK;
}

short can_reset(void)
{
    if (!init)
        return RC_NOT_INITIALIZED;
    can_state.bits.can_stopped = 1;
    return RC_OK;
}

short can_status(BYTE *status)
{
    (void)status;
    return init ? RC_NOT_SUPPORTED : RC_NOT_INITIALIZED;
}

short can_busload(BYTE *load, BYTE *status)
{
    (void)load;
    (void)status;
    return init ? RC_NOT_SUPPORTED : RC_NOT_INITIALIZED;
}

short can_config(short index, long cob_id, WORD service)
{
    BYTE kind = (BYTE)(service & 0xFF);
    BYTE length = (BYTE)(service >> 8);
    MSG_OBJ *obj;

    if (!init)
        return RC_NOT_INITIALIZED;
    if (index < 0 || index >= CAN_MSG_OBJECTS)
        return RC_ILLEGAL_PARAMETER;
    if (cob_id < 0 || cob_id > 0x7FF)
        return RC_ILLEGAL_PARAMETER;
    if (kind < MSG_TRANSMIT || kind > MSG_REQUEST)
        return RC_ILLEGAL_PARAMETER;
    if ((kind == MSG_TRANSMIT || kind == MSG_TRANSMIT_ALT) && index == CAN_MSG_OBJECTS - 1)
        return RC_ILLEGAL_PARAMETER;
    if (length > 8)
        return RC_ILLEGAL_PARAMETER;

    /* Frames already waiting belong to the configuration they arrived in. */
    can_read_queue(CAN_DRAIN_COUNT);

    obj = &msg_buf[index];
    obj->control = kind;
    obj->length = length;
    obj->cob_id = (DWORD)cob_id;
    obj->count = 0;
    memset(obj->data, 0, sizeof obj->data);
    return RC_OK;
}

short can_delete(short index)
{
    if (index < 0 || index >= CAN_MSG_OBJECTS)
        return RC_ILLEGAL_PARAMETER;
    msg_buf[index].control = 0;
    msg_buf[index].count = 0;
    return RC_OK;
}

short can_transmit(short index, short length, BYTE *data)
{
    struct can_frame frame;
    MSG_OBJ *obj;
    ssize_t n;

    if (!init)
        return RC_NOT_INITIALIZED;
    if (can_state.bits.can_stopped)
        return RC_NOT_STARTED;
    if (index < 0 || index > CAN_MSG_OBJECTS - 2 || length < 0 || length > 8)
        return RC_ILLEGAL_PARAMETER;
    obj = &msg_buf[index];
    if (data == NULL)
        data = obj->data;
    if (obj->control != MSG_TRANSMIT && obj->control != MSG_TRANSMIT_ALT)
        return RC_ILLEGAL_PARAMETER;

    memset(&frame, 0, sizeof frame);
    frame.can_id = obj->cob_id;
    frame.can_dlc = (BYTE)length;
    obj->length = length;
    count_one(obj);
    obj->time_stamp = 0xFFFFFFFFu;
    memcpy(frame.data, data, (size_t)length);

    /* MSG_NOSIGNAL: a vanished virtual bus is a failed write, not a signal. */
    n = send(fd, &frame, sizeof frame, MSG_NOSIGNAL);
    if (n < CAN_FRAME_SIZE) {
        can_state.bits.transmitter_busy = 1;
        return RC_TX_BUSY;
    }
    can_state.bits.transmitter_busy = 0;
    obj->count = 0;
    return RC_OK;
}

short can_update(short index, int length, BYTE *data)
{
    (void)data;
    if (!init)
        return RC_NOT_INITIALIZED;
    if (can_state.bits.can_stopped)
        return RC_NOT_STARTED;
    if (index < 0 || index > CAN_MSG_OBJECTS - 2 || length < 0 || length > 8)
        return RC_ILLEGAL_PARAMETER;
    if (msg_buf[index].control == MSG_TRANSMIT || msg_buf[index].control == MSG_TRANSMIT_ALT)
        return RC_NOT_SUPPORTED;
    return RC_ILLEGAL_PARAMETER;
}

short can_busy(short index)
{
    if (!init || can_state.bits.can_stopped || index < 0 || index > CAN_MSG_OBJECTS - 2)
        return 0;
    if (msg_buf[index].control != MSG_TRANSMIT)
        return 0;
    return msg_buf[index].count;
}

/* Argument and state checks shared by the receive-object calls. */
static short check_receive(short index)
{
    if (!init)
        return RC_NOT_INITIALIZED;
    if (can_state.bits.can_stopped)
        return RC_NOT_STARTED;
    if (index < 0 || index >= CAN_MSG_OBJECTS)
        return RC_ILLEGAL_PARAMETER;
    return RC_OK;
}

static short check_receive_object(short index)
{
    if (queue_enabled && index == CAN_MSG_OBJECTS - 1)
        return RC_ILLEGAL_PARAMETER;
    if (msg_buf[index].control != MSG_RECEIVE && msg_buf[index].control != MSG_REQUEST)
        return RC_ILLEGAL_PARAMETER;
    return RC_OK;
}

static short receive(short index, short *length, BYTE *data, long *cob_id, int want_id)
{
    MSG_OBJ *obj;
    short rc = check_receive(index);

    if (rc != RC_OK)
        return rc;
    if (length == NULL || data == NULL || (want_id && cob_id == NULL))
        return RC_NULL_POINTER;
    rc = check_receive_object(index);
    if (rc != RC_OK)
        return rc;

    can_read_queue(CAN_DRAIN_COUNT);

    obj = &msg_buf[index];
    if (obj->count == 0) {
        can_state.bits.receiver_empty = 1;
        return RC_RX_EMPTY;
    }
    *length = obj->length;
    memcpy(data, obj->data, (size_t)obj->length);
    if (want_id)
        *cob_id = (long)obj->cob_id;
    can_state.bits.receiver_empty = 0;
    if (obj->count >= 2)
        can_state.bits.message_lost = 1;
    obj->count = 0;
    return RC_OK;
}

short can_receive(short index, short *length, BYTE *data)
{
    return receive(index, length, data, NULL, 0);
}

short can_receive_id(short index, short *length, BYTE *data, long *cob_id)
{
    return receive(index, length, data, cob_id, 1);
}

static void file_frame(const struct can_frame *frame);

short can_receive_next(short index, short *length, BYTE *data)
{
    struct can_frame frame;
    MSG_OBJ *obj;
    short rc = check_receive(index);
    int n;

    if (rc != RC_OK)
        return rc;
    if (length == NULL || data == NULL)
        return RC_NULL_POINTER;
    rc = check_receive_object(index);
    if (rc != RC_OK)
        return rc;

    /* One frame at a time, so that a burst on the object's identifier is
     * not overwritten before it is read; frames for others are filed as
     * every other receive-side call files them. */
    obj = &msg_buf[index];
    for (n = 0; obj->count == 0 && n < CAN_DRAIN_COUNT; ++n) {
        if (!can_read_socket(&frame))
            break;
        if (!(frame.can_id & CAN_ERR_FLAG))
            file_frame(&frame);
    }
    if (obj->count == 0) {
        can_state.bits.receiver_empty = 1;
        return RC_RX_EMPTY;
    }
    *length = obj->length;
    memcpy(data, obj->data, (size_t)obj->length);
    can_state.bits.receiver_empty = 0;
    if (obj->count >= 2)
        can_state.bits.message_lost = 1;
    obj->count = 0;
    return RC_OK;
}

short can_data(short index)
{
    if (check_receive(index) != RC_OK || check_receive_object(index) != RC_OK)
        return 0;
    can_read_queue(CAN_DRAIN_COUNT);
    return msg_buf[index].count > 0 ? 1 : 0;
}

/* Takes the oldest ring entry.  Without with_kind: the standard-frame
 * reading, which passes over (takes and drops) the 29-bit entries before it. */
static short queue_take(long *cob_id, BYTE *flags, short *length, BYTE *data, int with_kind)
{
    MSG_QUE *entry;

    if (!init)
        return RC_NOT_INITIALIZED;
    if (can_state.bits.can_stopped)
        return RC_NOT_STARTED;
    if (cob_id == NULL || length == NULL || data == NULL || (with_kind && flags == NULL))
        return RC_NULL_POINTER;

    can_read_queue(CAN_DRAIN_COUNT);

    if (!with_kind)
        while (head != tail && (msg_que[tail].flags & CAN_QUE_EXTENDED))
            tail = (tail + 1) % CAN_QUEUE_SIZE;
    if (head == tail) {
        queue_error = RC_RX_EMPTY;
        return RC_RX_EMPTY;
    }
    entry = &msg_que[tail];
    *cob_id = (long)(entry->flags & CAN_QUE_EXTENDED ? entry->cob_id & CAN_EFF_MASK : entry->cob_id & ID_MASK);
    if (with_kind)
        *flags = entry->flags;
    *length = entry->length;
    memcpy(data, entry->data, (size_t)entry->length);
    tail = (tail + 1) % CAN_QUEUE_SIZE;
    queue_error = 0;
    return RC_OK;
}

short can_queue_get_message(long *cob_id, short *length, BYTE *data)
{
    return queue_take(cob_id, NULL, length, data, 0);
}

short can_queue_get_frame(long *cob_id, BYTE *flags, short *length, BYTE *data)
{
    return queue_take(cob_id, flags, length, data, 1);
}

short can_queue_enable(void)
{
    if (!queue_enabled) {
        head = tail;
        queue_error = 0;
        queue_enabled = 1;
    }
    return RC_OK;
}

short can_queue_disable(void)
{
    queue_enabled = 0;
    return RC_OK;
}

short can_queue_empty(void)
{
    return head == tail ? 1 : 0;
}

short can_queue_clear(void)
{
    if (head == tail)
        return RC_RX_EMPTY;
    tail = head;
    return RC_OK;
}

short can_queue_status(void)
{
    short rc = (short)queue_error;
    queue_error = 0;
    return rc;
}

short can_start_timer(WORD timeout)
{
    llUntilStop = now_us() + (uint64_t)timeout * 1000u;
    return RC_OK;
}

short can_is_timeout(void)
{
    return now_us() >= llUntilStop ? 1 : 0;
}

short can_wait(void)
{
    struct pollfd p;
    struct timespec rest;
    uint64_t now, left;

    if (!init || fd < 0)
        return RC_NOT_INITIALIZED;
    now = now_us();
    if (now >= llUntilStop)
        return RC_OK;
    left = llUntilStop - now;
    rest.tv_sec = (time_t)(left / 1000000u);
    rest.tv_nsec = (long)(left % 1000000u) * 1000L;
    p.fd = fd;
    p.events = POLLIN;
    p.revents = 0;
    /* ppoll: the deadline to the microsecond, not rounded to milliseconds.
     * An interrupted or failed wait only returns early; the caller checks
     * for frames and for the deadline as before. */
    (void)ppoll(&p, 1, &rest, NULL);
    return RC_OK;
}

char *can_hardware(void)
{
    snprintf(hardware, sizeof hardware, "interface=\"%s\", family=%d, type=%d, protocol=%d", ifname, family, type,
             protocol);
    return hardware;
}

/* 1 while the controller is a participant of the user-space virtual bus
 * instead of holding a kernel CAN socket. */
static int on_virtual_bus(void)
{
    int domain = 0;
    socklen_t len = sizeof domain;
    if (!init || fd < 0)
        return 0;
    if (getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &domain, &len) != 0)
        return 0;
    return domain == AF_UNIX;
}

char *can_software(void)
{
    /* Names the software that carries the frames: the kernel's SocketCAN
     * drivers, or the program's own virtual bus where the kernel has none. */
    if (on_virtual_bus())
        snprintf(software, sizeof software, "%s", "Tessaro virtual CAN bus (user space, no kernel driver)");
    else
        snprintf(software, sizeof software, "%s", "SocketCAN drivers (https://github.com/linux-can)");
    return software;
}

const char *can_version(void)
{
    return VCS_ID;
}

int can_read_socket(struct can_frame *msg)
{
    /* A pure poll (zero time-out).  poll rather than select: a descriptor
     * number above FD_SETSIZE must not write past an fd_set. */
    struct pollfd p;
    ssize_t n;

    if (msg == NULL || fd < 0)
        return 0;
    p.fd = fd;
    p.events = POLLIN;
    p.revents = 0;
    if (poll(&p, 1, 0) != 1 || !(p.revents & POLLIN))
        return 0;
    n = read(fd, msg, sizeof *msg);
    return n == CAN_FRAME_SIZE ? 1 : 0;
}

/* Files one received frame: a standard one into the first receive object
 * waiting for its identifier, else (and every 29-bit one) into the ring
 * when enabled, with its kind. */
static void file_frame(const struct can_frame *frame)
{
    const int extended = (frame->can_id & CAN_EFF_FLAG) != 0;
    DWORD id = extended ? frame->can_id & CAN_EFF_MASK : frame->can_id & ID_MASK;
    /* A length code above 8 still carries only eight data bytes. */
    short length = frame->can_dlc > 8 ? 8 : frame->can_dlc;
    int i;

    for (i = 0; !extended && i < CAN_MSG_OBJECTS - 1; ++i) {
        MSG_OBJ *obj = &msg_buf[i];
        if ((obj->control == MSG_RECEIVE || obj->control == MSG_REQUEST) && obj->cob_id == id) {
            memcpy(obj->data, frame->data, (size_t)length);
            obj->length = length;
            count_one(obj);
            obj->time_stamp = 0xFFFFFFFFu;
            return;
        }
    }
    if (!queue_enabled)
        return;

    MSG_QUE *entry = &msg_que[head];
    memcpy(entry->data, frame->data, (size_t)length);
    entry->length = length;
    entry->cob_id = id;
    entry->flags = (BYTE)((extended ? CAN_QUE_EXTENDED : 0) | (frame->can_id & CAN_RTR_FLAG ? CAN_QUE_REMOTE : 0));
    entry->time_stamp = 0xFFFFFFFFu;
    head = (head + 1) % CAN_QUEUE_SIZE;
    /* The ring keeps one slot free beyond the empty marker: at most 16382
     * entries; the oldest goes when another would arrive. */
    if ((head + 1) % CAN_QUEUE_SIZE == tail) {
        tail = (tail + 1) % CAN_QUEUE_SIZE;
        queue_error = RC_QUEUE_OVERRUN;
    }
    can_state.bits.queue_overrun = queue_error == RC_QUEUE_OVERRUN;
}

int can_read_queue(int count)
{
    struct can_frame frame;
    int n = 0;

    if (!init)
        return 0;
    while (count <= 0 || n < count) {
        if (!can_read_socket(&frame))
            break;
        if (count > 0)
            ++n;
        if (frame.can_id & CAN_ERR_FLAG)
            continue;
        if (count <= 0)
            ++n;
        file_frame(&frame);
    }
    return n;
}
