#include "net/DataSheet.h"

#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace tnet {

namespace {

std::string trim(const std::string &s)
{
    size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t'))
        ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r' || s[e - 1] == '\n'))
        --e;
    return s.substr(b, e - b);
}

bool same(const std::string &a, const char *b)
{
    return strcasecmp(a.c_str(), b) == 0;
}

bool isHex(const std::string &s)
{
    if (s.empty())
        return false;
    for (char c : s)
        if (!isxdigit(static_cast<unsigned char>(c)))
            return false;
    return true;
}

bool number(const std::string &text, long &v)
{
    const std::string s = trim(text);
    if (s.empty())
        return false;
    char *end = nullptr;
    v = std::strtol(s.c_str(), &end, 0);
    return end && *end == '\0';
}

bool commissioningSection(const std::string &name)
{
    return same(name, "DeviceComissioning") || same(name, "DeviceCommissioning");
}

int accessOf(const std::string &text)
{
    static const struct {
        const char *name;
        int access;
    } table[] = {
        {"const", sheetConst}, {"ro", sheetRO}, {"wo", sheetWO}, {"rw", sheetRW}, {"rwr", sheetRWR}, {"rww", sheetRWW},
    };
    for (const auto &e : table)
        if (same(trim(text), e.name))
            return e.access;
    return -1;
}

}  // namespace

const std::string *SheetSection::find(const std::string &key) const
{
    for (const auto &k : keys)
        if (strcasecmp(k.key.c_str(), key.c_str()) == 0)
            return &k.value;
    return nullptr;
}

bool DataSheet::load(const std::string &path, std::string &error)
{
    sections.clear();
    entries.clear();
    nodeId = 0;
    hasCommissioning = hasParameterValues = false;
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        error = "cannot open " + path;
        return false;
    }
    std::stringstream text;
    text << file.rdbuf();
    return parse(text.str(), path, error);
}

bool DataSheet::parse(const std::string &content, const std::string &path, std::string &error)
{
    sections.clear();
    entries.clear();
    nodeId = 0;
    hasCommissioning = hasParameterValues = false;
    std::istringstream in(content);
    std::string line;
    int lineNo = 0;
    while (std::getline(in, line)) {
        ++lineNo;
        const std::string t = trim(line);
        if (t.empty() || t[0] == ';')
            continue;
        if (t[0] == '[') {
            if (t.back() != ']' || t.size() < 3) {
                error = path + ":" + std::to_string(lineNo) + ": malformed section header";
                return false;
            }
            sections.push_back(SheetSection{trim(t.substr(1, t.size() - 2)), {}});
            continue;
        }
        const size_t eq = t.find('=');
        if (eq == std::string::npos || eq == 0) {
            error = path + ":" + std::to_string(lineNo) + ": neither a section header nor a key line";
            return false;
        }
        if (sections.empty()) {
            error = path + ":" + std::to_string(lineNo) + ": key line before the first section";
            return false;
        }
        sections.back().keys.push_back(SheetKey{trim(t.substr(0, eq)), trim(t.substr(eq + 1))});
    }

    for (size_t s = 0; s < sections.size(); ++s) {
        const SheetSection &sec = sections[s];
        if (commissioningSection(sec.name)) {
            hasCommissioning = true;
            long id = 0;
            const std::string *v = sec.find("NodeID");
            if (v && !trim(*v).empty()) {
                if (!number(*v, id) || id < 1 || id > 127) {
                    error = path + ": [" + sec.name + "] NodeID '" + *v + "' is not a node-id";
                    return false;
                }
                nodeId = static_cast<int>(id);
            }
            continue;
        }
        // "1018" (a single-value object) or "1018sub2" (an entry of one).
        std::string idx = sec.name, sub;
        const size_t p = sec.name.size() > 4 ? 4 : std::string::npos;
        if (p != std::string::npos) {
            if (sec.name.size() < 8 || strncasecmp(sec.name.c_str() + 4, "sub", 3) != 0)
                continue;
            idx = sec.name.substr(0, 4);
            sub = sec.name.substr(7);
            if (!isHex(sub) || sub.size() > 2)
                continue;
        }
        if (idx.size() != 4 || !isHex(idx))
            continue;
        if (sub.empty()) {
            long objectType = 7;
            const std::string *ot = sec.find("ObjectType");
            if (ot && !trim(*ot).empty() && !number(*ot, objectType)) {
                error = path + ": [" + sec.name + "] ObjectType '" + *ot + "' is not a number";
                return false;
            }
            if (objectType != 7)
                continue;
        }
        const std::string *dt = sec.find("DataType");
        const std::string *ac = sec.find("AccessType");
        long dataType = 0;
        if (!dt || !number(*dt, dataType)) {
            error = path + ": [" + sec.name + "] has no valid DataType";
            return false;
        }
        SheetEntry e;
        e.index = static_cast<uint16_t>(std::strtoul(idx.c_str(), nullptr, 16));
        e.sub = static_cast<uint8_t>(sub.empty() ? 0 : std::strtoul(sub.c_str(), nullptr, 16));
        e.dataType = static_cast<int>(dataType);
        e.access = ac ? accessOf(*ac) : -1;
        if (e.access < 0) {
            error = path + ": [" + sec.name + "] has no valid AccessType";
            return false;
        }
        if (const std::string *n = sec.find("ParameterName"))
            e.name = *n;
        if (const std::string *d = sec.find("DefaultValue"))
            e.defaultValue = *d;
        if (const std::string *pv = sec.find("ParameterValue")) {
            e.hasParameterValue = true;
            e.parameterValue = *pv;
            hasParameterValues = true;
        }
        e.section = s;
        entries.push_back(e);
    }
    if (entries.empty()) {
        error = path + ": no object entries";
        return false;
    }
    return true;
}

const SheetEntry *DataSheet::find(uint16_t index, uint8_t sub) const
{
    for (const auto &e : entries)
        if (e.index == index && e.sub == sub)
            return &e;
    return nullptr;
}

std::string DataSheet::dcfText(const std::map<EntryKey, std::string> &values, int id) const
{
    std::map<size_t, const SheetEntry *> entryOfSection;
    for (const auto &e : entries)
        entryOfSection[e.section] = &e;
    std::ostringstream out;
    for (size_t s = 0; s < sections.size(); ++s) {
        const SheetSection &sec = sections[s];
        if (commissioningSection(sec.name))
            continue;
        out << '[' << sec.name << "]\n";
        const auto ent = entryOfSection.find(s);
        for (const auto &k : sec.keys) {
            if (ent != entryOfSection.end() && same(k.key, "ParameterValue"))
                continue;
            out << k.key << '=' << k.value << '\n';
        }
        if (ent != entryOfSection.end()) {
            const auto v = values.find(EntryKey(ent->second->index, ent->second->sub));
            if (v != values.end())
                out << "ParameterValue=" << v->second << '\n';
        }
        out << '\n';
    }
    char node[8];
    std::snprintf(node, sizeof node, "0x%02X", id & 0xFF);
    out << "[DeviceComissioning]\nNodeID=" << node << '\n';
    return out.str();
}

}  // namespace tnet
