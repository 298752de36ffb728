#include "net/Commissioning.h"

#include <cstdio>
#include <fstream>
#include <set>

#include "co/co_protocol.h"
#include "common/tessaro_defs.h"
#include "net/NetValue.h"

namespace tnet {

namespace {

EntryResult resultOf(const SheetEntry &e, const ValueType *type)
{
    EntryResult r;
    r.index = e.index;
    r.sub = e.sub;
    r.name = e.name;
    r.type = type ? type->name : "";
    return r;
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
    return (index >= 0x1600 && index <= 0x17FF) || index >= 0x1A00;
}

bool hasLineBreak(const std::string &s)
{
    for (char c : s)
        if (c == '\n' || c == '\r')
            return true;
    return false;
}

}  // namespace

bool saveConfiguration(Network &net, int node, const DataSheet &sheet, const std::string &outPath, int timeoutMs,
                       SaveResult &result, const Progress &progress)
{
    result = SaveResult();
    std::vector<Upload> uploads;
    std::vector<const SheetEntry *> of;
    for (const auto &e : sheet.entries) {
        if (!e.readable() || !typeByDataType(e.dataType))
            continue;
        Upload u;
        u.node = node;
        u.index = e.index;
        u.sub = e.sub;
        uploads.push_back(u);
        of.push_back(&e);
    }
    net.uploadAll(uploads, timeoutMs, progress);
    std::map<EntryKey, std::string> values;
    for (size_t i = 0; i < uploads.size(); ++i) {
        const ValueType *type = typeByDataType(of[i]->dataType);
        EntryResult r = resultOf(*of[i], type);
        if (!uploads[i].outcome.ok) {
            r.ok = false;
            r.error = uploads[i].outcome.text;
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
    std::ofstream out(outPath, std::ios::binary | std::ios::trunc);
    out << sheet.dcfText(values, node);
    out.close();
    if (!out) {
        result.error = "cannot write " + outPath;
        return false;
    }
    return result.failed == 0;
}

bool applyConfiguration(Network &net, int node, const DataSheet &sheet, const ApplyOptions &options,
                        ApplyResult &result, const Progress &progress)
{
    result = ApplyResult();
    struct Planned {
        const SheetEntry *entry;
        const ValueType *type;
        std::vector<uint8_t> bytes;
    };
    std::vector<Planned> plan;
    size_t invalid = 0;
    for (const auto &e : sheet.entries) {
        // 0x1010 and 0x1011 are commands (store, restore defaults), not
        // configuration: the value read from them is no command to repeat.
        if (!e.hasParameterValue || !e.writable() || e.index == 0x1010 || e.index == 0x1011)
            continue;
        const ValueType *type = typeByDataType(e.dataType);
        EntryResult r = resultOf(e, type);
        r.value = e.parameterValue;
        std::string why;
        Planned p{&e, type, {}};
        if (!type) {
            why = "data type 0x" + std::to_string(e.dataType) + " has no value form";
        } else if (!parseSheetValue(*type, e.parameterValue, node, p.bytes, why)) {
        } else {
            plan.push_back(p);
            continue;
        }
        r.ok = false;
        r.error = why;
        result.entries.push_back(r);
        ++invalid;
    }
    if (invalid) {
        result.failed = invalid;
        result.refused = true;
        result.error = std::to_string(invalid) + " value(s) of the file cannot be written; nothing was written";
        return false;
    }

    // The device must be there and be the one the file describes.
    std::vector<uint8_t> deviceType;
    Outcome o = net.read(node, 0x1000, 0, deviceType);
    if (!o.ok && !o.abort) {
        result.refused = true;
        result.error = "node " + std::to_string(node) + " does not answer: " + o.text;
        return false;
    }
    static const struct {
        uint16_t index;
        uint8_t sub;
        const char *what;
    } identity[] = {{0x1000, 0, "device type"}, {0x1018, 1, "vendor-id"}, {0x1018, 2, "product code"}};
    for (const auto &id : identity) {
        const SheetEntry *e = sheet.find(id.index, id.sub);
        if (!e)
            continue;
        const std::string &text = e->hasParameterValue ? e->parameterValue : e->defaultValue;
        std::vector<uint8_t> fileBytes, devBytes;
        std::string why;
        const ValueType *u32 = typeByDataType(CO_TYPE_UNSIGNED32);
        if (text.empty() || !parseSheetValue(*u32, text, node, fileBytes, why))
            continue;
        if (id.index == 0x1000)
            devBytes = deviceType;
        else if (!net.read(node, id.index, id.sub, devBytes).ok)
            continue;
        if (!devBytes.empty() && u32Of(devBytes) != u32Of(fileBytes)) {
            char buf[160];
            std::snprintf(buf, sizeof buf, "%s of node %d is 0x%08X, the file's is 0x%08X", id.what, node,
                          u32Of(devBytes), u32Of(fileBytes));
            result.warnings.push_back(buf);
        }
    }
    if (!result.warnings.empty() && !options.force) {
        result.refused = true;
        result.error = "the file describes another device; nothing was written (--force applies it anyway)";
        return false;
    }

    // A node that lets one transfer time out is taken as gone: the remaining
    // writes fail at once with the same text instead of one time-out each.
    bool gone = false;
    Outcome goneWhy;
    auto put = [&](uint16_t index, uint8_t sub, const std::vector<uint8_t> &bytes) {
        if (gone)
            return goneWhy;
        const Outcome o = net.write(node, index, sub, bytes);
        if (!o.ok && (o.error == RC_TIMEOUT || o.abort == static_cast<long>(CO_ABORT_TIMEOUT))) {
            gone = true;
            goneWhy = o;
        }
        return o;
    };

    size_t done = 0;
    const size_t total = plan.size();
    auto step = [&]() {
        if (progress)
            progress(++done, total);
    };
    auto record = [&](const Planned &p, const Outcome &w) {
        EntryResult r = resultOf(*p.entry, p.type);
        r.value = formatValue(*p.type, p.bytes);
        if (!w.ok) {
            r.ok = false;
            r.error = w.text;
            ++result.failed;
        }
        result.entries.push_back(r);
        step();
    };

    // Once the network is cancelled nothing more is started; a PDO whose
    // writes have begun is finished, so that it is never left invalid.
    const Outcome cancelled{false, RC_NOT_STARTED, 0, "not written: cancelled"};

    if (options.dryRun) {
        for (const auto &p : plan) {
            if (net.cancelled()) {
                record(p, cancelled);
                continue;
            }
            EntryResult r = resultOf(*p.entry, p.type);
            r.value = formatValue(*p.type, p.bytes);
            std::vector<uint8_t> cur;
            const Outcome c = net.read(node, p.entry->index, p.entry->sub, cur);
            r.current = c.ok ? formatValue(*p.type, cur) : ("(" + c.text + ")");
            result.entries.push_back(r);
            step();
        }
        return true;
    }

    // Everything outside the PDO parameters, in file order.
    std::set<uint16_t> pdos;
    for (const auto &p : plan) {
        if (isPdoObject(p.entry->index)) {
            pdos.insert(isPdoMapping(p.entry->index) ? static_cast<uint16_t>(p.entry->index - 0x200) : p.entry->index);
            continue;
        }
        record(p, net.cancelled() ? cancelled : put(p.entry->index, p.entry->sub, p.bytes));
    }

    // Each PDO: invalidate, clear the mapping, map, count, parameters, and
    // give it the file's COB-ID (or its own back).
    for (uint16_t comm : pdos) {
        const uint16_t map = static_cast<uint16_t>(comm + 0x200);
        const Planned *cob = nullptr, *count = nullptr;
        std::vector<const Planned *> mapping, params;
        for (const auto &p : plan) {
            if (p.entry->index == comm && p.entry->sub == 1)
                cob = &p;
            else if (p.entry->index == comm)
                params.push_back(&p);
            else if (p.entry->index == map && p.entry->sub == 0)
                count = &p;
            else if (p.entry->index == map)
                mapping.push_back(&p);
        }
        auto failAll = [&](const std::string &why) {
            for (const auto &p : plan) {
                if (p.entry->index != comm && p.entry->index != map)
                    continue;
                record(p, Outcome{false, 0, 0, why});
            }
        };
        if (net.cancelled()) {
            failAll(cancelled.text);
            continue;
        }
        std::vector<uint8_t> cur;
        Outcome c = gone ? goneWhy : net.read(node, comm, 1, cur);
        if (!c.ok || cur.size() < 4) {
            char buf[64];
            std::snprintf(buf, sizeof buf, "COB-ID of PDO 0x%04X cannot be read: ", comm);
            failAll(buf + (c.ok ? std::string("short answer") : c.text));
            continue;
        }
        const uint32_t original = u32Of(cur);
        if (!(original & CO_COB_INVALID)) {
            c = put(comm, 1, bytesOf(original | CO_COB_INVALID, 4));
            if (!c.ok) {
                char buf[64];
                std::snprintf(buf, sizeof buf, "PDO 0x%04X cannot be made invalid: ", comm);
                failAll(buf + c.text);
                continue;
            }
        }
        if (count || !mapping.empty()) {
            c = put(map, 0, {0});
            if (!c.ok) {
                char buf[64];
                std::snprintf(buf, sizeof buf, "mapping 0x%04X cannot be cleared: ", map);
                for (const Planned *p : mapping)
                    record(*p, Outcome{false, 0, 0, buf + c.text});
                if (count)
                    record(*count, Outcome{false, 0, 0, buf + c.text});
            } else {
                for (const Planned *p : mapping)
                    record(*p, put(map, p->entry->sub, p->bytes));
                if (count)
                    record(*count, put(map, 0, count->bytes));
            }
        }
        for (const Planned *p : params)
            record(*p, put(comm, p->entry->sub, p->bytes));
        if (cob) {
            record(*cob, put(comm, 1, cob->bytes));
        } else if (!(original & CO_COB_INVALID)) {
            c = put(comm, 1, bytesOf(original, 4));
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
        if (!parseSheetValue(*type, text, node, bytes, why)) {
            EntryResult r = resultOf(e, type);
            r.ok = false;
            r.value = text;
            r.error = why;
            result.differing.push_back(r);
            ++result.failed;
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
    return result.failed == 0;
}

}  // namespace tnet
