/*
 * Fills the connection records from one interface text in two steps: the presets write their fixed
 * values first, then the classifier overwrites just what the text carries. That order matters,
 * since a localhost or SocketCAN name leaves the other fields as they were.
 */
#include "access/InterfaceName.h"
#include "access/InterfaceName_vcsid.h"
#include "access/CANopenAccess.h"

#include <cstdio>

void presetInterfaceParams(_can_param* canParam, _top_param* topParam)
{
    static char noInterface[] = "nul";
    canParam->ifname = noInterface;
    canParam->family = 29;   // PF_CAN
    canParam->type = 3;      // SOCK_RAW
    canParam->protocol = 1;  // CAN_RAW
    topParam->addr = 0x7F000001UL;
    topParam->port = 60000;
    topParam->settings.net = 1;
    topParam->settings.node = 1;
    topParam->settings.master = 255;
}

short classifyInterfaceName(const char* name, _can_param* canParam, _top_param* topParam)
{
    if (!name)
        return CCANopenAccess::libUndefined;

    long a = 0, b = 0, c = 0, d = 0, p = 0;
    if (std::sscanf(name, "%li.%li.%li.%li:%li", &a, &b, &c, &d, &p) == 5) {
        // Unsigned arithmetic: the same 64-bit result as signed, without
        // overflow being undefined for absurd inputs.
        unsigned long long addr = static_cast<unsigned long long>(a);
        addr = addr * 256 + static_cast<unsigned long long>(b);
        addr = addr * 256 + static_cast<unsigned long long>(c);
        addr = addr * 256 + static_cast<unsigned long long>(d);
        topParam->addr = static_cast<unsigned long>(addr);
        topParam->port = static_cast<unsigned short>(p);
        return CCANopenAccess::libCANopenOverTcpIp;
    }
    if (std::sscanf(name, "localhost:%li", &p) == 1) {
        // The address keeps its preset, 0x7F000001.
        topParam->port = static_cast<unsigned short>(p);
        return CCANopenAccess::libCANopenOverTcpIp;
    }
    // Only the pointer is stored, so the text must outlive the use of canParam.
    canParam->ifname = const_cast<char*>(name);
    return CCANopenAccess::libSocketCAN;
}

const char* interfaceName_version()
{
    return VCS_ID;
}
