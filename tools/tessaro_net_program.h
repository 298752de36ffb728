// tessaro-net program ...: downloading a program (firmware) into a device.
#ifndef TESSARO_TOOLS_TESSARO_NET_PROGRAM_H
#define TESSARO_TOOLS_TESSARO_NET_PROGRAM_H

#include <string>
#include <vector>

namespace tnet {
class Network;
}

// Runs "program NODE FILE [options]" over an opened network, printing one
// JSON object instead of text when json is set; returns the exit code (0
// done, 1 failed, 2 usage, 130 stopped by Ctrl+C or SIGTERM).
int programCommand(tnet::Network &net, bool json, std::vector<std::string> args);

extern const char *const kProgramUsage;

#endif
