// tessaro-net lss ...: the layer setting services from the command line.
#ifndef TESSARO_TOOLS_TESSARO_NET_LSS_H
#define TESSARO_TOOLS_TESSARO_NET_LSS_H

#include <string>
#include <vector>

class CCANopenAccess;

// Runs "lss ARGS..." over an opened facade, printing JSON objects (one a line)
// instead of text when json is set; returns the exit code (0 done,
// 1 failed, 2 usage).
int lssCommand(CCANopenAccess &access, bool gateway, bool json, std::vector<std::string> args);

extern const char *const kLssUsage;

#endif
