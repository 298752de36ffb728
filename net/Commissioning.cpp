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
#include "net/Pdo.h"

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

bool hasLineBreak(const std::string &s)
{
    for (char c : s)
        if (c == '\n' || c == '\r')
            return true;
    return false;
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
        if (count > kMaxPdoObjects) {
            fail(p, "a PDO maps at most " + std::to_string(kMaxPdoObjects) + " objects, the file gives "
                        + std::to_string(count));
            continue;
        }
        unsigned bits = 0;
        for (unsigned s = 1; s <= count; ++s) {
            const auto m = byKey.find(EntryKey(map, static_cast<uint8_t>(s)));
            if (m == byKey.end())
                continue;
            const uint32_t v = u32Of(m->second->bytes);
            const MappedObject object = MappedObject::fromEntry(v);
            bits += object.bits;
            if (object.bits == 0) {
                fail(*m->second, "the mapping entry " + hex32(v) + " is in use (below the count) but maps no bits");
                continue;
            }
            const std::string problem = mappedLengthProblem(sheet, object);
            if (!problem.empty())
                fail(*m->second, problem);
        }
        if (bits > kMaxPdoBits)
            fail(p, "the mapped objects take " + std::to_string(bits) + " bits, a PDO carries "
                        + std::to_string(kMaxPdoBits));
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

// One identity as the file states it: where, and the text there.
struct Stated {
    std::string where, text;
    bool fromEntry;  // an entry's value, else a key of [DeviceInfo]
};

// Every place the file states one identity field.
std::vector<Stated> statedIdentity(const DataSheet &sheet, const SheetSection *info, const IdentityField &f)
{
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
    return stated;
}

// One stated identity against the device's value: what differs, or that
// the file's cannot be read, goes to identity.
void compareIdentity(const IdentityField &f, const Stated &s, int node, uint32_t device,
                     std::vector<std::string> &identity)
{
    std::vector<uint8_t> bytes;
    std::string why;
    co::Number n;
    bool readable;
    uint32_t fileValue = 0;
    if (s.fromEntry) {
        readable = parseSheetValue(*typeByDataType(CO_TYPE_UNSIGNED32), s.text, node, bytes, why);
        fileValue = u32Of(bytes);
    } else {
        readable = co::parseNumber(s.text, n) && !n.negative && n.magnitude <= 0xFFFFFFFFu;
        fileValue = static_cast<uint32_t>(n.magnitude);
    }
    if (!readable) {
        identity.push_back("the file's " + std::string(f.what) + " (" + s.where + " '" + s.text + "') cannot be read");
        return;
    }
    if (fileValue != device)
        identity.push_back(std::string(f.what) + " of node " + std::to_string(node) + " is " + hex32(device)
                           + ", the file's is " + hex32(fileValue) + " (" + s.where + ")");
}

// Compares every identity the file states with the node's.  false when the
// node does not answer at all (error set).
bool checkIdentity(NodeIo &io, int node, const DataSheet &sheet, ApplyResult &result, std::string &error)
{
    const SheetSection *info = nullptr;
    for (const auto &s : sheet.sections)
        if (strcasecmp(s.name.c_str(), "DeviceInfo") == 0)
            info = &s;
    for (const auto &f : kIdentity) {
        const std::vector<Stated> stated = statedIdentity(sheet, info, f);
        std::vector<uint8_t> device;
        const Outcome o = io.read(f.index, f.sub, device);
        if (unanswered(o) && f.index == 0x1000) {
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
        for (const auto &s : stated)
            compareIdentity(f, s, node, u32Of(device), result.identity);
    }
    result.identityDiffers = !result.identity.empty();
    for (const auto &w : result.identity)
        result.warnings.push_back(w);
    return true;
}

// The communication parameter of a PDO object: itself, or the one whose
// mapping it is.
uint16_t commOf(uint16_t index)
{
    return isPdoMapping(index) ? static_cast<uint16_t>(index - 0x200) : index;
}

Outcome cancelledWrite()
{
    return Outcome{false, RC_NOT_STARTED, 0, "not written: cancelled"};
}

// One apply of a file to a node: the steps of run() in order, each either
// refusing the whole file (nothing written) or handing on to the next.
// What the steps share lives here.
class ApplyRun
{
public:
    ApplyRun(NodeIo &io, int node, const DataSheet &sheet, const ApplyOptions &options, ApplyResult &result,
             const Progress &progress)
        : m_io(io)
        , m_node(node)
        , m_sheet(sheet)
        , m_options(options)
        , m_result(result)
        , m_progress(progress)
    { }

    bool run();

private:
    // The values to write of one PDO, by their place in the sequence.
    struct PdoWrites {
        uint16_t comm = 0, map = 0;
        const Planned *cob = nullptr, *count = nullptr;
        std::vector<const Planned *> mapping, params;
    };

    bool refuse(const std::string &why);
    std::string stoppedAnswering(const Outcome &o) const;
    bool refuseDamagedFile();
    bool planFileValues();
    bool checkDevice();
    bool readDeviceValues();
    bool takeDeviceValue(Planned &p, const Upload &read, std::vector<EntryResult> &missing);
    bool acceptMissing(const std::vector<EntryResult> &missing);
    void writePdosWhole();
    bool readPdoParameters(uint16_t comm);
    bool listDryRun();

    bool writeAll();
    Outcome put(uint16_t index, uint8_t sub, const std::vector<uint8_t> &bytes);
    void record(const Planned &p, const Outcome &w);
    Outcome notWritten() const;
    bool attempt(const Planned &p, uint16_t index, uint8_t sub, const std::vector<uint8_t> &bytes);
    PdoWrites pdoWrites(uint16_t comm) const;
    void failPdo(uint16_t comm, const Outcome &why);
    void writePdo(uint16_t comm);
    void writeMapping(const PdoWrites &w);
    void revalidatePdo(uint16_t comm, uint32_t original);

    NodeIo &m_io;
    const int m_node;
    const DataSheet &m_sheet;
    const ApplyOptions &m_options;
    ApplyResult &m_result;
    const Progress &m_progress;

    std::vector<Planned> m_plan;
    std::set<uint16_t> m_pdos;  // communication parameters of the PDOs written
    std::map<uint16_t, uint32_t> m_cobOf;
    std::map<uint16_t, std::vector<uint8_t>> m_countOf;

    // The writes.
    size_t m_done = 0;
    size_t m_total = 0;
    bool m_gone = false;
    Outcome m_goneWhy;
    std::string m_stopAt;
};

bool ApplyRun::run()
{
    if (!m_sheet.damage.empty())
        return refuseDamagedFile();
    if (!planFileValues() || !checkDevice() || !readDeviceValues())
        return false;
    writePdosWhole();
    for (uint16_t comm : m_pdos)
        if (!readPdoParameters(comm))
            return false;
    if (m_options.dryRun)
        return listDryRun();
    return writeAll();
}

bool ApplyRun::refuse(const std::string &why)
{
    m_result.refused = true;
    m_result.error = why;
    return false;
}

std::string ApplyRun::stoppedAnswering(const Outcome &o) const
{
    return "node " + std::to_string(m_node) + " stopped answering while its values were read (" + o.text
           + "); nothing was written";
}

bool ApplyRun::refuseDamagedFile()
{
    for (const auto &d : m_sheet.damage)
        m_result.warnings.push_back(d);
    m_result.damaged = true;
    return refuse("the file is damaged; nothing was written");
}

// 1. The file alone: every value of its type and range, the mappings.
bool ApplyRun::planFileValues()
{
    std::vector<EntryResult> invalid;
    for (const auto &e : m_sheet.entries) {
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
        } else if (parseDcfValue(*type, e.parameterValue, m_node, p.bytes, r.error, noValue)) {
            m_plan.push_back(p);
            continue;
        } else if (noValue) {
            m_result.notes.push_back(entryText(e.index, e.sub) + " " + e.name + ": " + r.error);
            continue;
        }
        r.ok = false;
        invalid.push_back(r);
    }
    checkMappings(m_sheet, m_plan, invalid);
    if (invalid.empty())
        return true;
    m_result.entries = invalid;
    m_result.failed = invalid.size();
    return refuse(std::to_string(invalid.size()) + " value(s) of the file cannot be written; nothing was written");
}

// 2. The device must be there and be the one the file describes.
bool ApplyRun::checkDevice()
{
    std::string silence;
    if (!checkIdentity(m_io, m_node, m_sheet, m_result, silence))
        return refuse(silence);
    if (!m_result.identityDiffers || m_options.force)
        return true;
    bool differs = false;
    for (const auto &w : m_result.identity)
        differs = differs || w.find(", the file's is ") != std::string::npos;
    return refuse(differs ? "the file describes another device; nothing was written"
                          : "the file's identity cannot be compared with the device's; nothing was written");
}

// 3. The device's values: only those that differ are written, and an entry
// the device does not have stops the file before any write.
bool ApplyRun::readDeviceValues()
{
    std::vector<Upload> reads;
    std::vector<size_t> readOf;
    for (size_t i = 0; i < m_plan.size(); ++i) {
        if (!m_plan[i].entry->readable()) {
            m_plan[i].current = "(write-only)";
            continue;
        }
        Upload u;
        u.node = m_node;
        u.index = m_plan[i].entry->index;
        u.sub = m_plan[i].entry->sub;
        reads.push_back(u);
        readOf.push_back(i);
    }
    m_io.readAll(reads, m_progress);
    std::vector<EntryResult> missing;
    for (size_t k = 0; k < reads.size(); ++k)
        if (!takeDeviceValue(m_plan[readOf[k]], reads[k], missing))
            return false;
    return acceptMissing(missing);
}

// One value read from the device: written only when it differs; false when
// the file is refused.
bool ApplyRun::takeDeviceValue(Planned &p, const Upload &read, std::vector<EntryResult> &missing)
{
    const Outcome &o = read.outcome;
    if (o.ok) {
        p.current = formatValue(*p.type, read.data);
        p.write = p.current != formatValue(*p.type, p.bytes);
        return true;
    }
    if (m_io.cancelled())
        return refuse("cancelled; nothing was written");
    if (unanswered(o))
        return refuse(stoppedAnswering(o));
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
    return true;
}

// Entries the device lacks refuse the file, unless told to write the rest.
bool ApplyRun::acceptMissing(const std::vector<EntryResult> &missing)
{
    if (!missing.empty() && !m_options.continueOnError) {
        m_result.entries = missing;
        m_result.failed = missing.size();
        m_result.missingEntries = true;
        return refuse(std::to_string(missing.size())
                      + " entr(y/ies) of the file are not on the device; nothing was written");
    }
    for (const auto &m : missing) {
        m_result.entries.push_back(m);
        ++m_result.failed;
    }
    return true;
}

// A PDO with one value to change is written whole, in the device order.
void ApplyRun::writePdosWhole()
{
    for (const auto &p : m_plan)
        if (p.write && isPdoParameter(p.entry->index))
            m_pdos.insert(commOf(p.entry->index));
    for (auto &p : m_plan) {
        if (!p.missing && isPdoParameter(p.entry->index) && m_pdos.count(commOf(p.entry->index)))
            p.write = true;
        if (!p.write && !p.missing)
            ++m_result.equal;
    }
}

// What the PDO sequence needs of the device, read before any write: the
// PDO's COB-ID, and the mapping count where the file has none.  false when
// the file is refused.
bool ApplyRun::readPdoParameters(uint16_t comm)
{
    const uint16_t map = static_cast<uint16_t>(comm + 0x200);
    bool mapped = false, counted = false;
    for (const auto &p : m_plan) {
        mapped = mapped || (p.write && p.entry->index == map && p.entry->sub != 0);
        counted = counted || (p.write && p.entry->index == map && p.entry->sub == 0);
    }
    std::vector<uint8_t> cur;
    Outcome c = m_io.read(comm, 1, cur);
    if (c.ok && cur.size() < 4)
        c = Outcome{false, 0, 0, "short answer"};
    if (c.ok)
        m_cobOf[comm] = u32Of(cur);
    if (c.ok && mapped && !counted) {
        c = m_io.read(map, 0, cur);
        if (c.ok && cur.size() != 1)
            c = Outcome{false, 0, 0, "short answer"};
        m_countOf[map] = cur;
    }
    if (c.ok)
        return true;
    if (unanswered(c))
        return refuse(stoppedAnswering(c));
    char buf[96];
    std::snprintf(buf, sizeof buf, "PDO 0x%04X cannot be changed, its parameters cannot be read: ", comm);
    if (!m_options.continueOnError) {
        m_result.missingEntries = true;
        return refuse(buf + c.text + "; nothing was written");
    }
    m_result.warnings.push_back(buf + c.text);
    return true;
}

// A dry run lists what would be written, with the device's values.
bool ApplyRun::listDryRun()
{
    for (const auto &p : m_plan) {
        if (!p.write)
            continue;
        EntryResult r = resultOf(*p.entry, p.type);
        r.value = formatValue(*p.type, p.bytes);
        r.current = p.current;
        m_result.entries.push_back(r);
    }
    return m_result.failed == 0;
}

// 4. The writes.  The first refusal stops them, unless told otherwise.
bool ApplyRun::writeAll()
{
    for (const auto &p : m_plan)
        m_total += p.write;
    // Everything outside the PDO parameters, in file order.
    for (const auto &p : m_plan)
        if (p.write && !isPdoParameter(p.entry->index))
            attempt(p, p.entry->index, p.entry->sub, p.bytes);
    for (uint16_t comm : m_pdos)
        writePdo(comm);
    return m_result.failed == 0;
}

Outcome ApplyRun::put(uint16_t index, uint8_t sub, const std::vector<uint8_t> &bytes)
{
    if (m_gone)
        return m_goneWhy;
    const Outcome o = m_io.write(index, sub, bytes);
    if (unanswered(o) && m_options.continueOnError) {
        // A node that let one transfer time out is taken as gone: the
        // remaining writes fail at once with the same text.
        m_gone = true;
        m_goneWhy = o;
    }
    return o;
}

void ApplyRun::record(const Planned &p, const Outcome &w)
{
    EntryResult r = resultOf(*p.entry, p.type);
    r.value = formatValue(*p.type, p.bytes);
    r.current = p.current;
    if (!w.ok) {
        r.ok = false;
        r.error = w.text;
        ++m_result.failed;
        if (!m_options.continueOnError && !m_result.stopped && w.error != RC_NOT_STARTED) {
            m_result.stopped = true;
            m_stopAt = entryText(p.entry->index, p.entry->sub);
        }
    }
    m_result.entries.push_back(r);
    if (m_progress)
        m_progress(++m_done, m_total);
}

Outcome ApplyRun::notWritten() const
{
    return Outcome{false, RC_NOT_STARTED, 0, "not written: stopped after " + m_stopAt + " failed"};
}

// Writes one planned value unless the writes have stopped.
bool ApplyRun::attempt(const Planned &p, uint16_t index, uint8_t sub, const std::vector<uint8_t> &bytes)
{
    if (m_result.stopped) {
        record(p, notWritten());
        return false;
    }
    if (m_io.cancelled()) {
        record(p, cancelledWrite());
        return false;
    }
    const Outcome o = put(index, sub, bytes);
    record(p, o);
    return o.ok;
}

ApplyRun::PdoWrites ApplyRun::pdoWrites(uint16_t comm) const
{
    PdoWrites w;
    w.comm = comm;
    w.map = static_cast<uint16_t>(comm + 0x200);
    for (const auto &p : m_plan) {
        if (!p.write)
            continue;
        if (p.entry->index == comm && p.entry->sub == 1)
            w.cob = &p;
        else if (p.entry->index == comm)
            w.params.push_back(&p);
        else if (p.entry->index == w.map && p.entry->sub == 0)
            w.count = &p;
        else if (p.entry->index == w.map)
            w.mapping.push_back(&p);
    }
    return w;
}

// Every value of a PDO that is not written, in file order.
void ApplyRun::failPdo(uint16_t comm, const Outcome &why)
{
    const uint16_t map = static_cast<uint16_t>(comm + 0x200);
    for (const auto &p : m_plan)
        if (p.write && (p.entry->index == comm || p.entry->index == map))
            record(p, why);
}

// A PDO: invalidate, clear the mapping, map, count, parameters, and give it
// the file's COB-ID (or its own back).
void ApplyRun::writePdo(uint16_t comm)
{
    const PdoWrites w = pdoWrites(comm);
    if (m_result.stopped)
        return failPdo(comm, notWritten());
    // Once cancelled nothing more is started; a PDO whose writes have begun
    // is finished, so that it is never left invalid.
    if (m_io.cancelled())
        return failPdo(comm, cancelledWrite());
    if (!m_cobOf.count(comm)) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "COB-ID of PDO 0x%04X cannot be read", comm);
        return failPdo(comm, Outcome{false, 0, 0, buf});
    }
    const uint32_t original = m_cobOf[comm];
    bool invalidated = false;
    if (!(original & CO_COB_INVALID)) {
        const Outcome c = put(comm, 1, bytesOf(original | CO_COB_INVALID, 4));
        if (!c.ok) {
            char buf[64];
            std::snprintf(buf, sizeof buf, "PDO 0x%04X cannot be made invalid: ", comm);
            return failPdo(comm, Outcome{false, c.error, c.abort, buf + c.text});
        }
        invalidated = true;
    }
    // Stopped or cancelled writes below still leave nothing invalid that
    // was valid: the device is not used in between.
    if (w.count || !w.mapping.empty())
        writeMapping(w);
    for (const Planned *p : w.params)
        attempt(*p, comm, p->entry->sub, p->bytes);
    bool restore = invalidated;
    if (w.cob)
        restore = !attempt(*w.cob, comm, 1, w.cob->bytes) && invalidated;
    if (restore)
        revalidatePdo(comm, original);
}

// Clears the mapping, maps and writes the count: the file's, or where the
// file maps but gives none the device's own back.
void ApplyRun::writeMapping(const PdoWrites &w)
{
    Outcome c = put(w.map, 0, {0});
    if (!c.ok) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "mapping 0x%04X cannot be cleared: ", w.map);
        const Outcome why{false, c.error, c.abort, buf + c.text};
        for (const Planned *p : w.mapping)
            record(*p, why);
        if (w.count)
            record(*w.count, why);
        return;
    }
    for (const Planned *p : w.mapping)
        attempt(*p, w.map, p->entry->sub, p->bytes);
    if (w.count) {
        attempt(*w.count, w.map, 0, w.count->bytes);
        return;
    }
    if (!m_countOf.count(w.map))
        return;
    c = put(w.map, 0, m_countOf[w.map]);
    if (!c.ok) {
        char buf[96];
        std::snprintf(buf, sizeof buf, "the count of mapping 0x%04X cannot be written back: ", w.map);
        m_result.warnings.push_back(buf + c.text);
        ++m_result.failed;
    }
}

// The PDO's own COB-ID back when the file's was not written.
void ApplyRun::revalidatePdo(uint16_t comm, uint32_t original)
{
    const Outcome c = m_io.write(comm, 1, bytesOf(original, 4));
    if (!c.ok) {
        char buf[96];
        std::snprintf(buf, sizeof buf, "PDO 0x%04X cannot be made valid again: ", comm);
        m_result.warnings.push_back(buf + c.text);
        ++m_result.failed;
    }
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
            if (unanswered(o) && answered) {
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
    return ApplyRun(io, node, sheet, options, result, progress).run();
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
