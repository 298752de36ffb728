// tessaro-net --json: the pieces every command's JSON output is built from,
// shared by the main commands and the layer setting services.
#ifndef TESSARO_TOOLS_TESSARO_NET_JSON_H
#define TESSARO_TOOLS_TESSARO_NET_JSON_H

#include <cstdio>
#include <string>

// s as a JSON string literal, quotes included; control characters escaped.
inline std::string jsonString(const std::string &s)
{
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

#endif
