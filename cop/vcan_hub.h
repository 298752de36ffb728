/*
 * The hub of a virtual CAN bus: relays every frame a participant writes to
 * all other participants of the bus, in order, each with its own bounded
 * queue.  It runs as a background thread of whichever process starts it
 * (the device simulator, a test, or `tessaro-sim --bus NAME` alone) and
 * listens on "<name>.bus" in the per-user directory, refusing participants
 * of another user.
 */
#ifndef TESSARO_VCAN_HUB_H
#define TESSARO_VCAN_HUB_H

#ifdef __cplusplus
extern "C" {
#endif

/* A bus hub run by a background thread of the calling process. */
typedef struct vcan_hub vcan_hub;

/* Starts the hub of the named bus.  NULL with errno set on failure: EEXIST
 * when that bus is already running, ENAMETOOLONG / EINVAL for a bad name. */
vcan_hub *vcan_hub_start(const char *name);

/* Stops the hub, disconnects its participants and removes its socket. */
void vcan_hub_stop(vcan_hub *hub);

/* Frames the hub dropped so far because a participant's queue was full. */
unsigned long vcan_hub_dropped(const vcan_hub *hub);

/* Version-control identification of this module. */
const char *vcan_hub_version(void);

#ifdef __cplusplus
}
#endif

#endif /* TESSARO_VCAN_HUB_H */
