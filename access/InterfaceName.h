/*
 * Interface name classification.
 *
 * The Initialize command takes one text from the user and decides from it
 * which back end to open: "a.b.c.d:port" or "localhost:port" selects a
 * CiA 309-3 gateway over TCP, anything else is a SocketCAN interface name
 * (for example "can0").  This module fills the matching parameter record.
 */
#ifndef TESSARO_ACCESS_INTERFACENAME_H
#define TESSARO_ACCESS_INTERFACENAME_H

#include "common/tessaro_defs.h"

/* Presets of the two parameter records before a name is classified:
 * ifname "nul", PF_CAN/SOCK_RAW/CAN_RAW; gateway 127.0.0.1:60000, net 1,
 * node 1, master 255. */
void presetInterfaceParams(_can_param* canParam, _top_param* topParam);

/* Classifies name (may be null: no name given) and returns the back-end
 * selector of CCANopenAccess: libCANopenOverTcpIp with topParam's address and
 * port set, libSocketCAN with canParam->ifname pointing to name, or
 * libUndefined for a null name.  The numbers are read like scanf's %li
 * (decimal, 0 octal, 0x hexadecimal, optional sign); the address is built in
 * 64-bit arithmetic without range checks and the port is cut to 16 bits. */
short classifyInterfaceName(const char* name, _can_param* canParam, _top_param* topParam);

const char* interfaceName_version();

#endif  // INTERFACENAME_H
