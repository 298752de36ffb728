// Program areas of a simulated node: program data, control and status.
#include "sim/SimProgram.h"

#include "sim/SimSdoServer.h"

#include "sim/SimProgram_vcsid.h"

namespace tsim {

// Keeps the program areas of a node as a small state machine and mirrors each one into the
// dictionary. fromDataSheet() or setCount() settles how many areas there are and builds their
// entries; after that write() and the download calls change an Area, and publish() copies its
// state, identification and flash status into the entries. The image itself lives only in the
// dictionary. Values go in through keep(), as value and default alike, so restoring the defaults
// does not wipe a program. A start or reset just raises m_restart, which takeRestart() hands over
// once.
static std::vector<BYTE> le32Bytes(DWORD v)
{
    return {BYTE(v), BYTE(v >> 8), BYTE(v >> 16), BYTE(v >> 24)};
}

const char *CSimProgramAreas::version()
{
    return VCS_ID;
}

// Takes the largest number the data sheet suggests: one area if either object exists, the count in
// sub-index 0, or the highest sub-index present. A count of 2 with an entry at sub-index 3 gives
// three areas. With neither object the dictionary is left untouched.
void CSimProgramAreas::fromDataSheet()
{
    unsigned count = 0;
    for (WORD index : {programData, programControl}) {
        if (!m_dict.hasObject(index))
            continue;
        count = count ? count : 1;
        for (const auto &kv : m_dict.entries()) {
            if (kv.first.first != index)
                continue;
            unsigned n = kv.first.second;
            // Sub-index 0 counts the areas.
            if (n == 0 && !kv.second.defaultValue.empty())
                n = kv.second.defaultValue[0];
            count = n > count ? n : count;
        }
    }
    if (count)
        setCount(count > maxAreas ? maxAreas : count);
}

void CSimProgramAreas::setCount(unsigned count)
{
    // A count out of range changes nothing; a good one starts over with empty areas, so programs
    // already held are lost.
    if (count < 1 || count > maxAreas)
        return;
    // Entries of the data sheet beyond the areas there are go.
    for (WORD index : {programData, programControl, softwareIdentification, flashStatus})
        for (unsigned sub = count + 1; sub <= 255; ++sub)
            m_dict.remove(index, static_cast<BYTE>(sub));
    m_areas.assign(count, Area());
    makeEntries();
}

void CSimProgramAreas::setEntry(WORD index, BYTE sub, int dataType, int access, const char *name)
{
    SimEntry e;
    // Starts from the existing entry so that a name it already has survives; index, type and
    // usually access are then overwritten.
    if (const SimEntry *old = m_dict.find(index, sub))
        e = *old;
    e.index = index;
    e.subIndex = sub;
    e.dataType = dataType;
    // The data sheet may make the program data write-only; the rest is as
    // the objects are defined.
    const bool writeOnlyData = index == programData && sub > 0 && e.access == acWO;
    if (!writeOnlyData)
        e.access = access;
    if (e.name.empty())
        e.name = name;
    m_dict.add(e);
}

void CSimProgramAreas::makeEntries()
{
    const BYTE n = static_cast<BYTE>(m_areas.size());
    struct Object {
        WORD index;
        int dataType;
        int access;
        const char *name;
    } objects[] = {
        {programData, CO_TYPE_DOMAIN, acRW, "Program data"},
        {programControl, CO_TYPE_UNSIGNED8, acRW, "Program control"},
        {softwareIdentification, CO_TYPE_UNSIGNED32, acRO, "Program software identification"},
        {flashStatus, CO_TYPE_UNSIGNED32, acRO, "Flash status identification"},
    };
    for (const Object &o : objects) {
        setEntry(o.index, 0, CO_TYPE_UNSIGNED8, acRO, "Number of program areas");
        keep(o.index, 0, {n});
        // This loop ends because maxAreas keeps n at 254 or less; with 255 the BYTE counter would
        // wrap to 0 and never pass n.
        for (BYTE sub = 1; sub <= n; ++sub)
            setEntry(o.index, sub, o.dataType, o.access, o.name);
    }
    for (BYTE sub = 1; sub <= n; ++sub)
        empty(sub, 0);
}

bool CSimProgramAreas::owns(WORD index, BYTE sub) const
{
    const bool object
        = index == programData || index == programControl || index == softwareIdentification || index == flashStatus;
    return object && sub >= 1 && sub <= m_areas.size();
}

const CSimProgramAreas::Area *CSimProgramAreas::area(BYTE sub) const
{
    return sub >= 1 && sub <= m_areas.size() ? &m_areas[sub - 1] : nullptr;
}

CSimProgramAreas::Area *CSimProgramAreas::area(BYTE sub)
{
    return sub >= 1 && sub <= m_areas.size() ? &m_areas[sub - 1] : nullptr;
}

void CSimProgramAreas::keep(WORD index, BYTE sub, const std::vector<BYTE> &value)
{
    if (SimEntry *e = m_dict.find(index, sub)) {
        e->value = value;
        e->defaultValue = value;
    }
}

// The area must exist, since the pointer is used unchecked; callers test area() first or loop over
// valid sub-indexes.
void CSimProgramAreas::publish(BYTE sub)
{
    const Area *a = area(sub);
    keep(programControl, sub, {static_cast<BYTE>(a->state)});
    keep(softwareIdentification, sub, le32Bytes(a->identification));
    keep(flashStatus, sub, le32Bytes(a->flashStatus));
}

void CSimProgramAreas::empty(BYTE sub, DWORD status)
{
    Area *a = area(sub);
    a->state = stateEmpty;
    a->identification = 0;
    a->flashStatus = status;
    keep(programData, sub, {});
    publish(sub);
}

DWORD CSimProgramAreas::checkWrite(WORD index, BYTE sub) const
{
    const Area *a = area(sub);
    if (index == programData && a && a->state == stateRunning)
        return CO_ABORT_DATA_STATE;
    return 0;
}

DWORD CSimProgramAreas::write(WORD index, BYTE sub, const std::vector<BYTE> &value)
{
    Area *a = area(sub);
    if (!a)
        return CO_ABORT_NO_SUBINDEX;
    if (DWORD code = checkWrite(index, sub))
        return code;
    if (index == programData) {
        if (value.empty()) {
            // Nothing written is no program.
            empty(sub, DWORD(errorNoValidProgram) << 1);
            return 0;
        }
        keep(programData, sub, value);
        a->state = stateStopped;
        a->identification = sdoBlockCrc(value.data(), value.size());
        a->flashStatus = 0;
        publish(sub);
        return 0;
    }
    if (index != programControl)
        return CO_ABORT_WRITE_READ_ONLY;
    if (value.size() != 1)
        return value.size() > 1 ? CO_ABORT_LENGTH_HIGH : CO_ABORT_LENGTH_LOW;
    // Commands that change nothing still succeed: stop on a stopped or empty area, and start on a
    // running one, which causes no restart. Reset restarts a running program as well as a stopped
    // one.
    switch (value[0]) {
    case cmdStop:
        if (a->state == stateRunning)
            a->state = stateStopped;
        break;
    case cmdStart:
        if (a->state == stateEmpty)
            return CO_ABORT_DATA_STATE;
        if (a->state == stateStopped) {
            a->state = stateRunning;
            m_restart = true;
        }
        break;
    case cmdReset:
        if (a->state == stateEmpty)
            return CO_ABORT_DATA_STATE;
        a->state = stateRunning;
        m_restart = true;
        break;
    case cmdClear:
        if (a->state == stateRunning)
            return CO_ABORT_DATA_STATE;
        empty(sub, 0);
        break;
    default: return CO_ABORT_VALUE_RANGE;
    }
    // The entry shows the resulting state, not the command: after a reset, 2 was written but 1 is
    // read back.
    publish(sub);
    return 0;
}

// The old image is gone as soon as the download begins, not when it ends. Whether the program is
// running is not looked at here; checkWrite() is what refuses that case.
void CSimProgramAreas::downloadStarted(BYTE sub)
{
    if (area(sub))
        empty(sub, flashInProgress);
}

// The new status also clears the in-progress bit: a CRC abort gives 3 << 1 = 6, any other reason 1
// << 1 = 2.
void CSimProgramAreas::downloadFailed(BYTE sub, DWORD why)
{
    if (area(sub))
        empty(sub, DWORD(why == CO_ABORT_CRC ? errorDataCrc : errorNoValidProgram) << 1);
}

// One flag serves all areas and reading it clears it, so several starts before the next call lead
// to a single boot-up.
bool CSimProgramAreas::takeRestart()
{
    const bool restart = m_restart;
    m_restart = false;
    return restart;
}

CSimProgramAreas::State CSimProgramAreas::state(BYTE sub) const
{
    const Area *a = area(sub);
    return a ? a->state : stateEmpty;
}

size_t CSimProgramAreas::programSize(BYTE sub) const
{
    const SimEntry *e = area(sub) ? m_dict.find(programData, sub) : nullptr;
    return e ? e->value.size() : 0;
}

DWORD CSimProgramAreas::identification(BYTE sub) const
{
    const Area *a = area(sub);
    return a ? a->identification : 0;
}

DWORD CSimProgramAreas::flashStatusOf(BYTE sub) const
{
    const Area *a = area(sub);
    return a ? a->flashStatus : 0;
}

}  // namespace tsim
