#include "net/Commissioning.h"

#include <strings.h>

#include <cstdio>
#include <map>
#include <set>

#include "co/co_protocol.h"
#include "co/co_value.h"
#include "common/tessaro_defs.h"
#include "net/AtomicFile.h"
#include "net/NetValue.h"

namespace tnet {

namespace {

// "No data available": an entry that holds nothing now (the sub-entries of
// an empty error history).
const long kAbortNoData = 0x08000024L;

EntryResult resultOf(const SheetEntry &e, const ValueType *type)
{
    EntryResult r;
    r.index = e.index;
    r.sub = e.sub;
    r.name = e.name;
    r.type = type ? type->name : "";
    return r;
}

std::string entryText(uint16_t index, uint8_t sub)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%04X:%02X", index, sub);
    return buf;
}

std::string hex32(uint32_t v)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08X", v);
    return buf;
}

uint32_t u32Of(const std::vector<uint8_t> &d)
{
    uint32_t v = 0;
    for (size_t i = 0; i < 4 && i < d.size(); ++i)
        v |= uint32_t(d[i]) << (8 * i);
    return v;
}

std::vector<uint8_t> bytesOf(uint32_t v, int size)
{
    std::vector<uint8_t> d;
    for (int i = 0; i < size; ++i)
        d.push_back(static_cast<uint8_t>(v >> (8 * i)));
    return d;
}

bool isPdoObject(uint16_t index)
{
    return index >= 0x1400 && index <= 0x1BFF;
}
bool isPdoMapping(uint16_t index)
{
    return (index >= 0x1600 && index <= 0x17FF) || (index >= 0x1A00 && index <= 0x1BFF);
}

bool hasLineBreak(const std::string &s)
{
    for (char c : s)
        if (c == '\n' || c == '\r')
            return true;
    return false;
}

// The node did not answer at all (time-out, interface failure, not
// started), as opposed to an abort of the device.
bool silent(const Outcome &o)
{
    return !o.ok && (o.abort == 0 || o.abort == static_cast<long>(CO_ABORT_TIMEOUT));
}

bool missingOnDevice(const Outcome &o)
{
    return !o.ok
           && (o.abort == static_cast<long>(CO_ABORT_NO_OBJECT) || o.abort == static_cast<long>(CO_ABORT_NO_SUBINDEX));
}

class NetworkIo : public NodeIo
{
public:
    NetworkIo(Network &net, int node, int timeoutMs)
        : m_net(net)
        , m_node(node)
        , m_timeout(timeoutMs)
    { }
    Outcome read(uint16_t index, uint8_t sub, std::vector<uint8_t> &data) override
    {
        return m_net.read(m_node, index, sub, data);
    }
    Outcome write(uint16_t index, uint8_t sub, const std::vector<uint8_t> &data) override
    {
        return m_net.write(m_node, index, sub, data);
    }
    void readAll(std::vector<Upload> &uploads, const Progress &progress) override
    {
        for (auto &u : uploads)
            u.node = m_node;
        m_net.uploadAll(uploads, m_timeout, progress);
    }
    bool cancelled() const override { return m_net.cancelled(); }

private:
    Network &m_net;
    int m_node;
    int m_timeout;
};

struct Planned {
    const SheetEntry *entry;
    const ValueType *type;
    std::vector<uint8_t> bytes;
    bool write = true;     // differs from the device, or its value is unknown
    bool missing = false;  // the device has no such entry
    std::string current;
};

// The PDO mappings of the file checked against the rules every device
// applies: at most 64 objects and 64 bits, each mapped length that of the
// entry it names where the file describes it.
void checkMappings(const DataSheet &sheet, const std::vector<Planned> &plan, std::vector<EntryResult> &invalid)
{
    std::map<EntryKey, const Planned *> byKey;
    for (const auto &p : plan)
        byKey[EntryKey(p.entry->index, p.entry->sub)] = &p;
    for (const auto &p : plan) {
        if (!isPdoMapping(p.entry->index) || p.entry->sub != 0 || p.bytes.empty())
            continue;
        const uint16_t map = p.entry->index;
        const unsigned count = p.bytes[0];
        const auto fail = [&](const Planned &q, const std::string &why) {
            EntryResult r = resultOf(*q.entry, q.type);
            r.ok = false;
            r.value = q.entry->parameterValue;
            r.error = why;
            invalid.push_back(r);
        };
        if (count > 64) {
            fail(p, "a PDO maps at most 64 objects, the file gives " + std::to_string(count));
            continue;
        }
        unsigned bits = 0;
        for (unsigned s = 1; s <= count; ++s) {
            const auto m = byKey.find(EntryKey(map, static_cast<uint8_t>(s)));
            if (m == byKey.end())
                continue;
            const uint32_t v = u32Of(m->second->bytes);
            const unsigned length = v & 0xFF;
            const uint16_t index = static_cast<uint16_t>(v >> 16);
            const uint8_t sub = static_cast<uint8_t>(v >> 8);
            bits += length;
            if (length == 0) {
                fail(*m->second, "the mapping entry " + hex32(v) + " is in use (below the count) but maps no bits");
                continue;
            }
            const SheetEntry *target = index >= 0x20 ? sheet.find(index, sub) : nullptr;
            const ValueType *type = target ? typeByDataType(target->dataType) : nullptr;
            if (type && type->size > 0 && target->dataType != CO_TYPE_BOOLEAN
                && static_cast<unsigned>(type->size * 8) != length)
                fail(*m->second, "maps " + entryText(index, sub) + " with " + std::to_string(length)
                                     + " bits, the entry has " + std::to_string(type->size * 8));
        }
        if (bits > 64)
            fail(p, "the mapped objects take " + std::to_string(bits) + " bits, a PDO carries 64");
    }
}

// One identity field as the file states it and the device holds it.
struct IdentityField {
    const char *what;
    uint16_t index;
    uint8_t sub;
    const char *infoKey;  // key of [DeviceInfo], or null
    bool required;
};

const IdentityField kIdentity[] = {
    {"device type", 0x1000, 0, nullptr, false},
    {"vendor-id", 0x1018, 1, "VendorNumber", true},
    {"product code", 0x1018, 2, "ProductNumber", true},
};

// Compares every identity the file states with the node's.  false when the
// node does not answer at all (error set).
bool checkIdentity(NodeIo &io, int node, const DataSheet &sheet, ApplyResult &result, std::string &error)
{
    const SheetSection *info = nullptr;
    for (const auto &s : sheet.sections)
        if (strcasecmp(s.name.c_str(), "DeviceInfo") == 0)
            info = &s;
    const ValueType *u32 = typeByDataType(CO_TYPE_UNSIGNED32);
    for (const auto &f : kIdentity) {
        struct Stated {
            std::string where, text;
            bool fromEntry;
        };
        std::vector<Stated> stated;
        if (f.infoKey && info) {
            const std::string *v = info->find(f.infoKey);
            if (v && !v->empty())
                stated.push_back({std::string("[DeviceInfo] ") + f.infoKey, *v, false});
        }
        if (const SheetEntry *e = sheet.find(f.index, f.sub)) {
            const std::string &section = sheet.sections[e->section].name;
            if (e->hasParameterValue && !e->parameterValue.empty())
                stated.push_back({"[" + section + "] ParameterValue", e->parameterValue, true});
            else if (!e->defaultValue.empty())
                stated.push_back({"[" + section + "] DefaultValue", e->defaultValue, true});
        }
        std::vector<uint8_t> device;
        const Outcome o = io.read(f.index, f.sub, device);
        if (silent(o) && f.index == 0x1000) {
            error = "node " + std::to_string(node) + " does not answer: " + o.text;
            return false;
        }
        if (stated.empty()) {
            if (f.required)
                result.identity.push_back("the file states no " + std::string(f.what) + " to compare with node "
                                          + std::to_string(node) + "'s");
            continue;
        }
        if (!o.ok || device.size() < 4) {
            result.identity.push_back("the " + std::string(f.what) + " of node " + std::to_string(node)
                                      + " cannot be read: " + (o.ok ? std::string("short answer") : o.text));
            continue;
        }
        for (const auto &s : stated) {
            std::vector<uint8_t> bytes;
            std::string why;
            co::Number n;
            bool readable;
            uint32_t fileValue = 0;
            if (s.fromEntry) {
                readable = parseSheetValue(*u32, s.text, node, bytes, why);
                fileValue = u32Of(bytes);
            } else {
                readable = co::parseNumber(s.text, n) && !n.negative && n.magnitude <= 0xFFFFFFFFu;
                fileValue = static_cast<uint32_t>(n.magnitude);
            }
            if (!readable) {
                result.identity.push_back("the file's " + std::string(f.what) + " (" + s.where + " '" + s.text
                                          + "') cannot be read");
                continue;
            }
            if (fileValue != u32Of(device))
                result.identity.push_back(std::string(f.what) + " of node " + std::to_string(node) + " is "
                                          + hex32(u32Of(device)) + ", the file's is " + hex32(fileValue) + " ("
                                          + s.where + ")");
        }
    }
    result.identityDiffers = !result.identity.empty();
    for (const auto &w : result.identity)
        result.warnings.push_back(w);
    return true;
}

}  // namespace

void NodeIo::readAll(std::vector<Upload> &uploads, const Progress &progress)
{
    size_t done = 0;
    for (auto &u : uploads) {
        u.outcome
            = cancelled() ? Outcome{false, RC_NOT_STARTED, 0, "not read: cancelled"} : read(u.index, u.sub, u.data);
        if (progress)
            progress(++done, uploads.size());
    }
}

bool saveConfiguration(Network &net, int node, const DataSheet &sheet, const std::string &outPath, int timeoutMs,
                       SaveResult &result, const Progress &progress)
{
    result = SaveResult();
    std::vector<Upload> uploads;
    std::vector<const SheetEntry *> of;
    for (const auto &e : sheet.entries) {
        if (!typeByDataType(e.dataType))
            continue;
        if (!e.readable()) {
            result.notes.push_back(entryText(e.index, e.sub) + " " + e.name + ": write-only, left out");
            continue;
        }
        Upload u;
        u.node = node;
        u.index = e.index;
        u.sub = e.sub;
        uploads.push_back(u);
        of.push_back(&e);
    }
    net.uploadAll(uploads, timeoutMs, progress);
    std::map<EntryKey, std::string> values;
    bool answered = true;
    std::string silence;
    for (size_t i = 0; i < uploads.size(); ++i) {
        const ValueType *type = typeByDataType(of[i]->dataType);
        EntryResult r = resultOf(*of[i], type);
        const Outcome &o = uploads[i].outcome;
        if (!o.ok && o.abort == kAbortNoData) {
            result.notes.push_back(entryText(r.index, r.sub) + " " + r.name + ": no data available, left out");
            continue;
        }
        if (!o.ok && o.abort == static_cast<long>(CO_ABORT_READ_WRITE_ONLY)) {
            result.notes.push_back(entryText(r.index, r.sub) + " " + r.name + ": write-only on the device, left out");
            continue;
        }
        if (!o.ok) {
            r.ok = false;
            r.error = o.text;
            if (silent(o) && answered) {
                answered = false;
                silence = o.text;
            }
        } else {
            r.value = formatValue(*type, uploads[i].data);
            if (hasLineBreak(r.value)) {
                r.ok = false;
                r.error = "the value holds a line break, which a DCF line cannot carry";
            } else {
                values[EntryKey(of[i]->index, of[i]->sub)] = r.value;
            }
        }
        if (!r.ok)
            ++result.failed;
        result.entries.push_back(r);
    }
    // A file is replaced only by a complete one: a node that stopped
    // answering (or never did) leaves it as it was.
    if (!answered) {
        result.error = "node " + std::to_string(node) + " did not answer (" + silence + "): " + outPath
                       + (values.empty() ? " was not written" : " was left as it was");
        return false;
    }
    if (values.empty()) {
        result.error = "nothing was read from node " + std::to_string(node) + ": " + outPath + " was not written";
        return false;
    }
    if (!replaceFile(outPath, sheet.dcfText(values, node), result.error))
        return false;
    result.written = true;
    return result.failed == 0;
}

bool applyConfiguration(Network &net, int node, const DataSheet &sheet, const ApplyOptions &options,
                        ApplyResult &result, const Progress &progress)
{
    NetworkIo io(net, node, options.timeoutMs);
    return applyConfiguration(io, node, sheet, options, result, progress);
}

bool applyConfiguration(NodeIo &io, int node, const DataSheet &sheet, const ApplyOptions &options, ApplyResult &result,
                        const Progress &progress)
{
    result = ApplyResult();
    const auto refuse = [&](const std::string &why) {
        result.refused = true;
        result.error = why;
        return false;
    };
    if (!sheet.damage.empty()) {
        for (const auto &d : sheet.damage)
            result.warnings.push_back(d);
        result.damaged = true;
        return refuse("the file is damaged; nothing was written");
    }

    // 1. The file alone: every value of its type and range, the mappings.
    std::vector<Planned> plan;
    std::vector<EntryResult> invalid;
    for (const auto &e : sheet.entries) {
        // 0x1010 and 0x1011 are commands (store, restore defaults), not
        // configuration: the value read from them is no command to repeat.
        if (!e.hasParameterValue || !e.writable() || e.index == 0x1010 || e.index == 0x1011)
            continue;
        const ValueType *type = typeByDataType(e.dataType);
        EntryResult r = resultOf(e, type);
        r.value = e.parameterValue;
        Planned p{&e, type, {}, true, false, {}};
        bool noValue = false;
        if (!type) {
            r.error = "data type 0x" + std::to_string(e.dataType) + " has no value form";
        } else if (parseDcfValue(*type, e.parameterValue, node, p.bytes, r.error, noValue)) {
            plan.push_back(p);
            continue;
        } else if (noValue) {
            result.notes.push_back(entryText(e.index, e.sub) + " " + e.name + ": " + r.error);
            continue;
        }
        r.ok = false;
        invalid.push_back(r);
    }
    checkMappings(sheet, plan, invalid);
    if (!invalid.empty()) {
        result.entries = invalid;
        result.failed = invalid.size();
        return refuse(std::to_string(invalid.size()) + " value(s) of the file cannot be written; nothing was written");
    }

    // 2. The device must be there and be the one the file describes.
    std::string silence;
    if (!checkIdentity(io, node, sheet, result, silence))
        return refuse(silence);
    if (result.identityDiffers && !options.force) {
        bool differs = false;
        for (const auto &w : result.identity)
            differs = differs || w.find(", the file's is ") != std::string::npos;
        return refuse(differs ? "the file describes another device; nothing was written"
                              : "the file's identity cannot be compared with the device's; nothing was written");
    }

    // 3. The device's values: only those that differ are written, and an
    // entry the device does not have stops the file before any write.
    std::vector<Upload> reads;
    std::vector<size_t> readOf;
    for (size_t i = 0; i < plan.size(); ++i) {
        if (!plan[i].entry->readable()) {
            plan[i].current = "(write-only)";
            continue;
        }
        Upload u;
        u.node = node;
        u.index = plan[i].entry->index;
        u.sub = plan[i].entry->sub;
        reads.push_back(u);
        readOf.push_back(i);
    }
    io.readAll(reads, progress);
    std::vector<EntryResult> missing;
    for (size_t k = 0; k < reads.size(); ++k) {
        Planned &p = plan[readOf[k]];
        const Outcome &o = reads[k].outcome;
        if (o.ok) {
            p.current = formatValue(*p.type, reads[k].data);
            p.write = p.current != formatValue(*p.type, p.bytes);
            continue;
        }
        if (io.cancelled())
            return refuse("cancelled; nothing was written");
        if (silent(o))
            return refuse("node " + std::to_string(node) + " stopped answering while its values were read (" + o.text
                          + "); nothing was written");
        p.current = "(" + o.text + ")";
        if (missingOnDevice(o)) {
            EntryResult r = resultOf(*p.entry, p.type);
            r.ok = false;
            r.value = formatValue(*p.type, p.bytes);
            r.error = o.text;
            missing.push_back(r);
            p.write = false;
            p.missing = true;
        }
    }
    if (!missing.empty() && !options.continueOnError) {
        result.entries = missing;
        result.failed = missing.size();
        result.missingEntries = true;
        return refuse(std::to_string(missing.size())
                      + " entr(y/ies) of the file are not on the device; nothing was written");
    }
    for (const auto &m : missing) {
        result.entries.push_back(m);
        ++result.failed;
    }
    // A PDO with one value to change is written whole, in the device order.
    std::set<uint16_t> pdos;
    for (const auto &p : plan)
        if (p.write && isPdoObject(p.entry->index))
            pdos.insert(isPdoMapping(p.entry->index) ? static_cast<uint16_t>(p.entry->index - 0x200) : p.entry->index);
    for (auto &p : plan) {
        const uint16_t comm
            = isPdoMapping(p.entry->index) ? static_cast<uint16_t>(p.entry->index - 0x200) : p.entry->index;
        if (!p.missing && isPdoObject(p.entry->index) && pdos.count(comm))
            p.write = true;
        if (!p.write && !p.missing)
            ++result.equal;
    }

    // What the PDO sequence needs of the device, read before any write:
    // each PDO's COB-ID, and the mapping count where the file has none.
    std::map<uint16_t, uint32_t> cobOf;
    std::map<uint16_t, std::vector<uint8_t>> countOf;
    for (uint16_t comm : pdos) {
        const uint16_t map = static_cast<uint16_t>(comm + 0x200);
        bool mapped = false, counted = false;
        for (const auto &p : plan) {
            mapped = mapped || (p.write && p.entry->index == map && p.entry->sub != 0);
            counted = counted || (p.write && p.entry->index == map && p.entry->sub == 0);
        }
        std::vector<uint8_t> cur;
        Outcome c = io.read(comm, 1, cur);
        if (c.ok && cur.size() < 4)
            c = Outcome{false, 0, 0, "short answer"};
        if (c.ok)
            cobOf[comm] = u32Of(cur);
        if (c.ok && mapped && !counted) {
            c = io.read(map, 0, cur);
            if (c.ok && cur.size() != 1)
                c = Outcome{false, 0, 0, "short answer"};
            countOf[map] = cur;
        }
        if (c.ok)
            continue;
        if (silent(c))
            return refuse("node " + std::to_string(node) + " stopped answering while its values were read (" + c.text
                          + "); nothing was written");
        char buf[96];
        std::snprintf(buf, sizeof buf, "PDO 0x%04X cannot be changed, its parameters cannot be read: ", comm);
        if (!options.continueOnError) {
            result.missingEntries = true;
            return refuse(buf + c.text + "; nothing was written");
        }
        result.warnings.push_back(buf + c.text);
    }

    if (options.dryRun) {
        for (const auto &p : plan) {
            if (!p.write)
                continue;
            EntryResult r = resultOf(*p.entry, p.type);
            r.value = formatValue(*p.type, p.bytes);
            r.current = p.current;
            result.entries.push_back(r);
        }
        return result.failed == 0;
    }

    // 4. The writes.  The first refusal stops them, unless told otherwise.
    size_t done = 0;
    size_t total = 0;
    for (const auto &p : plan)
        total += p.write;
    bool gone = false;
    Outcome goneWhy;
    std::string stopAt;
    const Outcome cancelled{false, RC_NOT_STARTED, 0, "not written: cancelled"};
    auto put = [&](uint16_t index, uint8_t sub, const std::vector<uint8_t> &bytes) {
        if (gone)
            return goneWhy;
        const Outcome o = io.write(index, sub, bytes);
        if (silent(o) && options.continueOnError) {
            // A node that let one transfer time out is taken as gone: the
            // remaining writes fail at once with the same text.
            gone = true;
            goneWhy = o;
        }
        return o;
    };
    auto record = [&](const Planned &p, const Outcome &w) {
        EntryResult r = resultOf(*p.entry, p.type);
        r.value = formatValue(*p.type, p.bytes);
        r.current = p.current;
        if (!w.ok) {
            r.ok = false;
            r.error = w.text;
            ++result.failed;
            if (!options.continueOnError && !result.stopped && w.error != RC_NOT_STARTED) {
                result.stopped = true;
                stopAt = entryText(p.entry->index, p.entry->sub);
            }
        }
        result.entries.push_back(r);
        if (progress)
            progress(++done, total);
    };
    const auto notWritten = [&]() {
        return Outcome{false, RC_NOT_STARTED, 0, "not written: stopped after " + stopAt + " failed"};
    };
    // Writes one planned value unless the writes have stopped.
    auto attempt = [&](const Planned &p, uint16_t index, uint8_t sub, const std::vector<uint8_t> &bytes) {
        if (result.stopped) {
            record(p, notWritten());
            return false;
        }
        if (io.cancelled()) {
            record(p, cancelled);
            return false;
        }
        const Outcome o = put(index, sub, bytes);
        record(p, o);
        return o.ok;
    };

    // Everything outside the PDO parameters, in file order.
    for (const auto &p : plan)
        if (p.write && !isPdoObject(p.entry->index))
            attempt(p, p.entry->index, p.entry->sub, p.bytes);

    // Each PDO: invalidate, clear the mapping, map, count, parameters, and
    // give it the file's COB-ID (or its own back).
    for (uint16_t comm : pdos) {
        const uint16_t map = static_cast<uint16_t>(comm + 0x200);
        const Planned *cob = nullptr, *count = nullptr;
        std::vector<const Planned *> mapping, params;
        for (const auto &p : plan) {
            if (!p.write)
                continue;
            if (p.entry->index == comm && p.entry->sub == 1)
                cob = &p;
            else if (p.entry->index == comm)
                params.push_back(&p);
            else if (p.entry->index == map && p.entry->sub == 0)
                count = &p;
            else if (p.entry->index == map)
                mapping.push_back(&p);
        }
        auto failAll = [&](const Outcome &why) {
            for (const auto &p : plan)
                if (p.write && (p.entry->index == comm || p.entry->index == map))
                    record(p, why);
        };
        if (result.stopped) {
            failAll(notWritten());
            continue;
        }
        // Once cancelled nothing more is started; a PDO whose writes have
        // begun is finished, so that it is never left invalid.
        if (io.cancelled()) {
            failAll(cancelled);
            continue;
        }
        if (!cobOf.count(comm)) {
            char buf[64];
            std::snprintf(buf, sizeof buf, "COB-ID of PDO 0x%04X cannot be read", comm);
            failAll(Outcome{false, 0, 0, buf});
            continue;
        }
        Outcome c;
        const uint32_t original = cobOf[comm];
        bool invalidated = false;
        if (!(original & CO_COB_INVALID)) {
            c = put(comm, 1, bytesOf(original | CO_COB_INVALID, 4));
            if (!c.ok) {
                char buf[64];
                std::snprintf(buf, sizeof buf, "PDO 0x%04X cannot be made invalid: ", comm);
                failAll(Outcome{false, c.error, c.abort, buf + c.text});
                continue;
            }
            invalidated = true;
        }
        // Stopped or cancelled writes below still leave nothing invalid
        // that was valid: the device is not used in between.
        if (count || !mapping.empty()) {
            c = put(map, 0, {0});
            if (!c.ok) {
                char buf[64];
                std::snprintf(buf, sizeof buf, "mapping 0x%04X cannot be cleared: ", map);
                const Outcome why{false, c.error, c.abort, buf + c.text};
                for (const Planned *p : mapping)
                    record(*p, why);
                if (count)
                    record(*count, why);
            } else {
                for (const Planned *p : mapping)
                    attempt(*p, map, p->entry->sub, p->bytes);
                if (count) {
                    attempt(*count, map, 0, count->bytes);
                } else if (countOf.count(map)) {
                    // The file maps but gives no count: the device's own back.
                    c = put(map, 0, countOf[map]);
                    if (!c.ok) {
                        char buf[96];
                        std::snprintf(buf, sizeof buf, "the count of mapping 0x%04X cannot be written back: ", map);
                        result.warnings.push_back(buf + c.text);
                        ++result.failed;
                    }
                }
            }
        }
        for (const Planned *p : params)
            attempt(*p, comm, p->entry->sub, p->bytes);
        bool restore = invalidated;
        if (cob)
            restore = !attempt(*cob, comm, 1, cob->bytes) && invalidated;
        if (restore) {
            c = io.write(comm, 1, bytesOf(original, 4));
            if (!c.ok) {
                char buf[96];
                std::snprintf(buf, sizeof buf, "PDO 0x%04X cannot be made valid again: ", comm);
                result.warnings.push_back(buf + c.text);
                ++result.failed;
            }
        }
    }
    return result.failed == 0;
}

bool diffConfiguration(Network &net, int node, const DataSheet &sheet, int timeoutMs, DiffResult &result,
                       const Progress &progress)
{
    result = DiffResult();
    const bool dcf = sheet.hasParameterValues || sheet.hasCommissioning;
    std::vector<Upload> uploads;
    std::vector<std::pair<const SheetEntry *, std::vector<uint8_t>>> of;
    for (const auto &e : sheet.entries) {
        const ValueType *type = typeByDataType(e.dataType);
        if (!e.readable() || !type)
            continue;
        if (dcf ? !e.hasParameterValue : e.defaultValue.empty())
            continue;
        const std::string &text = dcf ? e.parameterValue : e.defaultValue;
        std::vector<uint8_t> bytes;
        std::string why;
        bool noValue = false;
        if (dcf ? !parseDcfValue(*type, text, node, bytes, why, noValue)
                : !parseSheetValue(*type, text, node, bytes, why)) {
            if (noValue) {
                result.notes.push_back(entryText(e.index, e.sub) + " " + e.name + ": " + why);
                continue;
            }
            EntryResult r = resultOf(e, type);
            r.ok = false;
            r.value = text;
            r.error = why;
            result.differing.push_back(r);
            ++result.badValues;
            continue;
        }
        Upload u;
        u.node = node;
        u.index = e.index;
        u.sub = e.sub;
        uploads.push_back(u);
        of.emplace_back(&e, bytes);
    }
    net.uploadAll(uploads, timeoutMs, progress);
    for (size_t i = 0; i < uploads.size(); ++i) {
        const ValueType *type = typeByDataType(of[i].first->dataType);
        EntryResult r = resultOf(*of[i].first, type);
        r.value = formatValue(*type, of[i].second);
        if (!uploads[i].outcome.ok) {
            if (uploads[i].outcome.abort == kAbortNoData) {
                result.notes.push_back(entryText(r.index, r.sub) + " " + r.name + ": no data available, not compared");
                continue;
            }
            r.ok = false;
            r.error = uploads[i].outcome.text;
            ++result.failed;
            result.differing.push_back(r);
            continue;
        }
        ++result.compared;
        r.current = formatValue(*type, uploads[i].data);
        if (r.current != r.value)
            result.differing.push_back(r);
    }
    return result.failed == 0 && result.badValues == 0;
}

}  // namespace tnet
