/*
 * CAN controller on a SocketCAN raw socket.
 *
 * Gives the master library the view of a classic CAN controller with fifteen
 * message objects (indexes 0 to 14) and a 16384-entry receive ring, emulated
 * on one raw CAN socket.  Nothing runs in the background: every receive-side
 * call first drains up to 100 waiting frames from the socket and files each
 * one into the first receive object (0 to 13) waiting for its identifier or,
 * when none does, into the ring.  Transmission writes one frame straight to
 * the socket.  Where the kernel has no CAN support or no interface of the
 * given name exists, the controller joins the virtual bus of that name
 * (vcan_bus.h) if one is running.
 *
 * One controller per process; all state is module-level; not thread-safe.
 * Every function returns a result code of common/tessaro_defs.h unless
 * stated otherwise.
 */
#ifndef TESSARO_CAN_CTRL_H
#define TESSARO_CAN_CTRL_H

#include "common/tessaro_defs.h"

#ifdef __cplusplus
extern "C" {
#endif

struct can_frame;

/* Object types: the low byte of the service word given to can_config. */
#define MSG_TRANSMIT 1     /* transmit object */
#define MSG_TRANSMIT_ALT 2 /* transmit object; can_busy reports 0 for it */
#define MSG_RECEIVE 3      /* receive object */
#define MSG_REQUEST 4      /* receive object for the answer to a remote request */

#define CAN_MSG_OBJECTS 15   /* message objects 0 to 14 */
#define CAN_QUEUE_SIZE 16384 /* receive ring entries (at most 16382 used) */
#define CAN_DRAIN_COUNT 100  /* frames drained by every receive-side call */

/* Status byte of the controller; bit 0 is the least significant. */
typedef union {
    BYTE byte;
    struct {
        BYTE queue_overrun : 1;    /* last queue event was an overrun */
        BYTE message_lost : 1;     /* a receive object lost a frame (cleared by can_init) */
        BYTE receiver_empty : 1;   /* the last read of a receive object found nothing */
        BYTE transmitter_busy : 1; /* the last socket write failed */
        BYTE bus_error : 1;        /* never set */
        BYTE warning_level : 1;    /* never set */
        BYTE bus_off : 1;          /* never set */
        BYTE can_stopped : 1;      /* controller stopped */
    } bits;
} CAN_STATE;

/* One message object. */
typedef struct {
    BYTE control;     /* 0 = free, else the object type */
    DWORD cob_id;     /* 11-bit identifier */
    short count;      /* receive: frames stored since the last read; transmit: pending */
    short length;     /* data length 0 to 8 */
    BYTE data[8];     /* newest frame (receive) or zeroes (transmit) */
    DWORD time_stamp; /* all ones whenever a frame is stored */
} MSG_OBJ;

/* Kinds of a frame kept in the receive ring (MSG_QUE.flags). */
#define CAN_QUE_EXTENDED 0x01 /* 29-bit identifier */
#define CAN_QUE_REMOTE 0x02   /* remote transmission request */

/* One receive ring entry. */
typedef struct {
    DWORD cob_id; /* 11-bit identifier, 29-bit when CAN_QUE_EXTENDED */
    short length; /* data length 0 to 8 (a remote request's length code) */
    BYTE data[8];
    BYTE flags;       /* CAN_QUE_EXTENDED, CAN_QUE_REMOTE */
    DWORD time_stamp; /* all ones */
} MSG_QUE;

/* Status byte (0x80 = stopped at load) and the bit-rate index of the last
 * successful can_start (255 at load). */
extern CAN_STATE can_state;
extern BYTE can_baudrate;

/* Life cycle. */
short can_init(long board, struct _can_param *param);
short can_exit(void);
short can_start(BYTE baudrate);
short can_reset(void);
short can_status(BYTE *status);
short can_busload(BYTE *load, BYTE *status);

/* Message objects. */
short can_config(short index, long cob_id, WORD service);
short can_delete(short index);
short can_transmit(short index, short length, BYTE *data);
short can_update(short index, int length, BYTE *data);
short can_busy(short index);
short can_receive(short index, short *length, BYTE *data);
short can_receive_id(short index, short *length, BYTE *data, long *cob_id);
short can_data(short index);
/* As can_receive, but reads the socket only until the first frame for this
 * object has been filed (at most CAN_DRAIN_COUNT frames), so that frames
 * arriving in a burst on its identifier (the segments of an SDO block
 * upload) are read one by one, in order, none overwritten by the next. */
short can_receive_next(short index, short *length, BYTE *data);

/* Receive ring of the frames no object took.  Frames with a 29-bit
 * identifier never reach a message object; the ring keeps them with their
 * kind.  can_queue_get_message delivers standard frames only (11-bit
 * identifier; remote requests as data frames) and passes over the 29-bit
 * ones, which it cannot name; can_queue_get_frame delivers every frame with
 * its identifier and its kind (*flags: CAN_QUE_EXTENDED, CAN_QUE_REMOTE). */
short can_queue_get_message(long *cob_id, short *length, BYTE *data);
short can_queue_get_frame(long *cob_id, BYTE *flags, short *length, BYTE *data);
short can_queue_enable(void);
short can_queue_disable(void);
short can_queue_empty(void);
short can_queue_clear(void);
short can_queue_status(void);

/* One shared deadline on the wall clock.  can_wait sleeps until a frame
 * is waiting on the socket or the deadline has passed (whichever comes
 * first; at once when either already holds), so that a caller waiting for
 * an answer costs no processor time: RC_OK, or RC_NOT_INITIALIZED. */
short can_start_timer(WORD timeout);
short can_is_timeout(void);
short can_wait(void);

/* Identification texts (module-owned buffers).  The software text names
 * the kernel's SocketCAN drivers, or the virtual bus while the controller
 * is joined to one. */
char *can_hardware(void);
char *can_software(void);
const char *can_version(void);

/* Receive path, exported for the library's own use:
 * can_read_socket polls the socket once and reads one frame (1) or none (0);
 * can_read_queue drains and files frames and returns how many it read
 * (count > 0: at most count, skipped frames included; 0: until none waits,
 * skipped frames not counted). */
int can_read_socket(struct can_frame *msg);
int can_read_queue(int count);

#ifdef __cplusplus
}
#endif

#endif /* TESSARO_CAN_CTRL_H */
