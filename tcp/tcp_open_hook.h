/*
 * Tuning hook of the gateway client for tests and tools: not part of the
 * client's interface.  A connection attempt is given 5 s; tests shorten it
 * so that an address that does not answer does not hold them that long.
 * The answer time-out is set through tcp_open.h.
 */
#ifndef TESSARO_TCP_OPEN_HOOK_H
#define TESSARO_TCP_OPEN_HOOK_H

#include "tcp/tcp_open.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Sets the bound of the connection attempt in milliseconds (values <= 0
 * restore 5000); returns the previous value. */
long top_set_connect_timeout(long milliseconds);

#ifdef __cplusplus
}
#endif

#endif /* TESSARO_TCP_OPEN_HOOK_H */
