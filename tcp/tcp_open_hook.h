/*
 * Tuning hook of the gateway client for tests and tools: not part of the
 * client's interface.  The answer time-out is 66 s and a connection attempt
 * is given 5 s; tests shorten them so that a silent gateway does not hold
 * them that long.
 */
#ifndef TESSARO_TCP_OPEN_HOOK_H
#define TESSARO_TCP_OPEN_HOOK_H

#ifdef __cplusplus
extern "C" {
#endif

/* Sets the answer time-out in milliseconds (values <= 0 restore 66000);
 * returns the previous value. */
long top_set_answer_timeout(long milliseconds);

/* Sets the bound of the connection attempt in milliseconds (values <= 0
 * restore 5000); returns the previous value. */
long top_set_connect_timeout(long milliseconds);

#ifdef __cplusplus
}
#endif

#endif /* TESSARO_TCP_OPEN_HOOK_H */
