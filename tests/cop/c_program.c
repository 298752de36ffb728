/*
 * A plain C program built from the relocatable object modules nodelink.o and
 * netcontrol.o plus the CAN controller.  On the bus named by its argument it
 * sends an NMT start to all nodes, an NMT reset to node 5 and one raw frame,
 * then waits for the frame 0x1A5 and checks its two bytes.  Exit status 0
 * when every call succeeded.
 */
#include <stdio.h>
#include <string.h>

#include "cop/netcontrol.h"
#include "cop/nodelink.h"

int main(int argc, char **argv)
{
    struct _can_param param;
    BYTE raw[3] = {0x11, 0x22, 0x33};
    BYTE answer[8] = {0};
    short length = 8;
    long rc;
    int tries;

    if (argc != 2) {
        fprintf(stderr, "usage: %s BUS\n", argv[0]);
        return 2;
    }
    param.ifname = argv[1];
    param.family = 29;
    param.type = 3;
    param.protocol = 1;

    if ((rc = cop_init(-1, &param, BAUDRATE_10K)) != RC_OK) {
        fprintf(stderr, "cop_init: %ld\n", rc);
        return 1;
    }
    if ((rc = nmt_start_remote_node(0)) != RC_OK || (rc = nmt_reset_node(5)) != RC_OK) {
        fprintf(stderr, "nmt: %ld\n", rc);
        return 1;
    }
    if ((rc = cop_transmit(0x123, 3, raw)) != RC_OK) {
        fprintf(stderr, "cop_transmit: %ld\n", rc);
        return 1;
    }
    /* The peer keeps sending the answer; each wait lasts 200 ms at 10 kbit/s. */
    for (tries = 0; tries < 50; ++tries) {
        length = 8;
        rc = cop_request(0x1A5, &length, answer);
        if (rc != RC_TIMEOUT)
            break;
    }
    if (rc != RC_OK || length != 2 || answer[0] != 0xCA || answer[1] != 0xFE) {
        fprintf(stderr, "cop_request: %ld, length %d\n", rc, length);
        return 1;
    }
    printf("%s\n%s\n", cop_version(), nmt_version());
    return cop_exit() == RC_OK && cop_error == RC_OK ? 0 : 1;
}
