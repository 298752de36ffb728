/*
 * Turns the text of an EDS or DCF into sections and object entries, and turns them back into DCF
 * text. load reads the file whole and hands it to parse, which works in two passes: lines become
 * sections and keys, then sections named like 1018 or 1018sub2 become entries that remember their
 * section's position. Errors end the parse with a message, while damage is collected beside a
 * successful result. dcfText walks the sections in their order and uses those positions to place
 * the new values, so sections must not be moved or removed between parse and dcfText.
 */
#include "net/DataSheet.h"

#include <strings.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace tnet {

namespace {

// Line ends are cut from the back only, so a CRLF line loses its carriage return here while one at
// the front stays.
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

// Base 0 lets strtol read 0x10 as 16, 010 as 8 and 10 as 10. Text left over after the digits makes
// the result false, but v may have changed by then, so callers must look at the result first.
bool number(const std::string &text, long &v)
{
    const std::string s = trim(text);
    if (s.empty())
        return false;
    char *end = nullptr;
    v = std::strtol(s.c_str(), &end, 0);
    return end && *end == '\0';
}

bool cutShort(const std::string &content)
{
    return !content.empty() && content.back() != '\n';
}

std::string upper(const std::string &s)
{
    std::string u = s;
    for (char &c : u)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return u;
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

// The first match wins when a key appears twice. The pointer leads into keys and is good only
// until keys changes.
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
    damage.clear();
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

// A false result can leave sections and entries partly filled, so the content counts only after
// true. A true result may still come with damage, which a caller has to check before applying
// values.
bool DataSheet::parse(const std::string &content, const std::string &path, std::string &error)
{
    sections.clear();
    entries.clear();
    damage.clear();
    nodeId = 0;
    hasCommissioning = hasParameterValues = false;
    const auto at = [&path](int line) { return path + ":" + std::to_string(line) + ": "; };
    std::istringstream in(content);
    std::string line;
    int lineNo = 0;
    std::map<std::string, int> sectionLine;  // upper-case name -> line of its header
    std::map<std::string, int> keyLine;      // keys of the current section
    while (std::getline(in, line)) {
        ++lineNo;
        // NUL and carriage return are looked for in the raw line, before trim and the comment
        // test, so they are noted in comment lines too.
        if (line.find('\0') != std::string::npos)
            damage.push_back(at(lineNo) + "the line holds a NUL byte");
        const size_t cr = line.find('\r');
        if (cr != std::string::npos && cr + 1 != line.size())
            damage.push_back(at(lineNo) + "a carriage return inside the line");
        const std::string t = trim(line);
        if (t.empty() || t[0] == ';')
            continue;
        if (t[0] == '[') {
            if (t.back() != ']' || t.size() < 3) {
                error = at(lineNo) + "malformed section header";
                return false;
            }
            const std::string name = trim(t.substr(1, t.size() - 2));
            // emplace keeps the line of the first section of that name, so the message can give
            // both lines. The repeated section is stored all the same and the parse goes on.
            const auto seen = sectionLine.emplace(upper(name), lineNo);
            if (!seen.second)
                damage.push_back(at(lineNo) + "section [" + name + "] appears twice (lines "
                                 + std::to_string(seen.first->second) + " and " + std::to_string(lineNo) + ")");
            sections.push_back(SheetSection{name, {}, lineNo});
            keyLine.clear();
            continue;
        }
        const size_t eq = t.find('=');
        if (eq == std::string::npos || eq == 0) {
            error = at(lineNo) + "neither a section header nor a key line";
            return false;
        }
        if (sections.empty()) {
            error = at(lineNo) + "key line before the first section";
            return false;
        }
        const std::string key = trim(t.substr(0, eq));
        const auto seen = keyLine.emplace(upper(key), lineNo);
        if (!seen.second)
            damage.push_back(at(lineNo) + "key " + key + " appears twice in section [" + sections.back().name
                             + "] (lines " + std::to_string(seen.first->second) + " and " + std::to_string(lineNo)
                             + ")");
        sections.back().keys.push_back(SheetKey{key, trim(t.substr(eq + 1)), lineNo});
    }
    if (cutShort(content))
        damage.push_back(at(lineNo) + "the last line has no line end: the file is cut short");

    std::map<EntryKey, int> entryLine;
    for (size_t s = 0; s < sections.size(); ++s) {
        const SheetSection &sec = sections[s];
        if (commissioningSection(sec.name)) {
            hasCommissioning = true;
            long id = 0;
            const std::string *v = sec.find("NodeID");
            // A blank NodeID is taken as not given and leaves nodeId at 0; a value outside 1 to
            // 127 is an error.
            if (v && !trim(*v).empty()) {
                if (!number(*v, id) || id < 1 || id > 127) {
                    error = at(sec.line) + "[" + sec.name + "] NodeID '" + *v + "' is not a node-id";
                    return false;
                }
                nodeId = static_cast<int>(id);
            }
            continue;
        }
        // "1018" (a single-value object) or "1018sub2" (an entry of one).
        std::string idx = sec.name, sub;
        // A name longer than four characters must be four hex digits, sub, and one or two hex
        // digits. For 1A00subFF idx becomes 1A00 and sub FF; FileInfo has eight characters but no
        // sub at position 4 and is passed over.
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
            // A missing or blank ObjectType counts as 7, an object that holds its value itself.
            // Others, such as 8 (array) and 9 (record), give no entry here; their values come from
            // the sub sections.
            long objectType = 7;
            const std::string *ot = sec.find("ObjectType");
            if (ot && !trim(*ot).empty() && !number(*ot, objectType)) {
                error = at(sec.line) + "[" + sec.name + "] ObjectType '" + *ot + "' is not a number";
                return false;
            }
            if (objectType != 7)
                continue;
        }
        const std::string *dt = sec.find("DataType");
        const std::string *ac = sec.find("AccessType");
        // Goes in front of the errors below, so a missing DataType or AccessType is reported with
        // its likely cause. The second case covers a file that ends cleanly after a line but
        // within its last section.
        long dataType = 0;
        // The last section of a file cut short lacks what follows.
        const std::string cut = cutShort(content) ? at(lineNo) + "the last line has no line end: "
                                : s + 1 == sections.size() && (!dt || !ac)
                                    ? at(lineNo) + "the file ends inside section [" + sec.name + "]: "
                                    : std::string();
        if (!dt || !number(*dt, dataType)) {
            error = cut + at(sec.line) + "[" + sec.name + "] has no valid DataType";
            return false;
        }
        SheetEntry e;
        // The digit counts checked above keep both casts in range, at most FFFF and FF. The text
        // is hex without a prefix, so 1018sub10 is sub-index 16.
        e.index = static_cast<uint16_t>(std::strtoul(idx.c_str(), nullptr, 16));
        e.sub = static_cast<uint8_t>(sub.empty() ? 0 : std::strtoul(sub.c_str(), nullptr, 16));
        e.dataType = static_cast<int>(dataType);
        e.access = ac ? accessOf(*ac) : -1;
        if (e.access < 0) {
            error = cut + at(sec.line) + "[" + sec.name + "] has no valid AccessType";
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
        // [1018] with ObjectType 7 and [1018sub0] both mean sub-index 0 of 1018, and the check on
        // section names does not see that. Both entries are kept, and find gives the first.
        const auto seen = entryLine.emplace(EntryKey(e.index, e.sub), sec.line);
        if (!seen.second)
            damage.push_back(at(sec.line) + "section [" + sec.name + "] describes the entry of the section at line "
                             + std::to_string(seen.first->second) + " again");
        entries.push_back(e);
    }
    if (entries.empty()) {
        error = path + ": no object entries";
        return false;
    }
    findMissingSections(path, lineNo);
    return true;
}

// A file cut short at a section boundary still parses: what the object
// lists and each object's SubNumber announce is missing.
void DataSheet::findMissingSections(const std::string &path, int lastLine)
{
    // Upper-case names make the lookup independent of the file's spelling: 1a00sub1 is stored as
    // 1A00SUB1.
    std::map<std::string, bool> present;
    for (const auto &sec : sections)
        present[upper(sec.name)] = true;
    const auto missing = [&](const std::string &name, const std::string &by) {
        damage.push_back(path + ":" + std::to_string(lastLine) + ": the file ends without section [" + name + "] that "
                         + by + " announces: it is cut short or incomplete");
    };
    for (const auto &sec : sections) {
        const bool list = same(sec.name, "MandatoryObjects") || same(sec.name, "OptionalObjects")
                          || same(sec.name, "ManufacturerObjects");
        if (list) {
            for (const auto &k : sec.keys) {
                long index = 0;
                // SupportedObjects holds a count, not an index, and is skipped. An index is
                // printed below as four upper-case digits to match the names in present: 0x1018
                // and 4120 both give 1018.
                if (same(k.key, "SupportedObjects") || !number(k.value, index) || index <= 0 || index > 0xFFFF)
                    continue;
                char name[8];
                std::snprintf(name, sizeof name, "%04lX", index);
                if (!present.count(name))
                    missing(name, "[" + sec.name + "]");
            }
            continue;
        }
        const std::string *subs = sec.find("SubNumber");
        long count = 0;
        if (!subs || sec.name.size() != 4 || !isHex(sec.name) || !number(*subs, count) || count <= 0)
            continue;
        long found = 0;
        // Sub sections are counted by prefix, so 1018sub0 to 1018sub2 give 3. With SubNumber=4 one
        // message results, naming 1018sub3, the number that follows an unbroken run from 0.
        const std::string prefix = upper(sec.name) + "SUB";
        for (const auto &p : present)
            found += p.first.compare(0, prefix.size(), prefix) == 0;
        char next[48];
        std::snprintf(next, sizeof next, "%.4ssub%lX", sec.name.c_str(), found & 0xFF);
        if (found < count)
            missing(next,
                    "[" + sec.name + "] SubNumber=" + std::to_string(count) + " (" + std::to_string(found) + " found)");
    }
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
    // Sections without an entry, such as a record's own or the object lists, are not in this map
    // and are written with all their keys.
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
            // An entry absent from values ends up without ParameterValue, as its old one was
            // skipped above; otherwise the text would carry a value that the caller did not give.
            if (v != values.end())
                out << "ParameterValue=" << v->second << '\n';
        }
        out << '\n';
    }
    char node[8];
    std::snprintf(node, sizeof node, "0x%02X", id & 0xFF);
    // The text ends with a line end, so parse does not take it for a file cut short.
    out << "[DeviceComissioning]\nNodeID=" << node << '\n';
    return out.str();
}

}  // namespace tnet
