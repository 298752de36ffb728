// Value store of a simulated node.
#include "sim/SimDictionary.h"

#include "sim/SimDictionary_vcsid.h"

namespace tsim {

// Keeps entries in a map ordered by index, then sub-index; lookups hand out pointers into it that
// stay valid until that entry is removed.
void CSimDictionary::add(const SimEntry &e)
{
    m_entries[{e.index, e.subIndex}] = e;
}

SimEntry *CSimDictionary::find(WORD index, BYTE subIndex)
{
    auto it = m_entries.find({index, subIndex});
    return it == m_entries.end() ? nullptr : &it->second;
}

const SimEntry *CSimDictionary::find(WORD index, BYTE subIndex) const
{
    auto it = m_entries.find({index, subIndex});
    return it == m_entries.end() ? nullptr : &it->second;
}

bool CSimDictionary::hasObject(WORD index) const
{
    // Sub-index 0 need not exist: with only 0x1018 sub 1 stored, the search lands there and the
    // index still matches.
    auto it = m_entries.lower_bound({index, 0});
    return it != m_entries.end() && it->first.first == index;
}

void CSimDictionary::restoreDefaults(WORD first, WORD last)
{
    // Both bounds are inclusive; first above last changes nothing.
    for (auto &kv : m_entries)
        if (kv.first.first >= first && kv.first.first <= last)
            kv.second.value = kv.second.defaultValue;
}

const char *CSimDictionary::version()
{
    return VCS_ID;
}

}  // namespace tsim
