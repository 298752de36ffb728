// Data sheet → value store of a simulated node, through the project's loader.
#include "sim/SimEdsLoad.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "dic/CANopen.h"
#include "dic/CANopenObject.h"
#include "dic/CANopenObjectEntry.h"
#include "dic/CANopenReader.h"
#include "dic/IniReader.h"
#include "dic/TextCoding.h"

#include "sim/SimEdsLoad_vcsid.h"

namespace tsim {

const char *simEdsLoad_version()
{
    return VCS_ID;
}

bool loadSimDictionary(const std::string &path, BYTE nodeId, CSimDictionary &dict, std::string &error,
                       std::vector<std::string> &warnings)
{
    // The loader reads a missing file as an empty one; the simulator must
    // not silently serve nothing, so it checks first.
    FILE *f = fopen(path.c_str(), "rb");
    if (!f) {
        error = path + ": cannot open: " + strerror(errno);
        return false;
    }
    fclose(f);

    CCANopen doc;
    CCANopenReader reader(&doc, CCANopen::typeEDS);
    if (!reader.load(path.c_str())) {
        error = path + ":" + std::to_string(CIniReader::getLineOfError()) + ": syntax error in the data sheet";
        return false;
    }
    for (int i = 0; i < doc.m_objectArray.count(); ++i) {
        const CCANopenObject *obj = doc.m_objectArray[i];
        if (!obj)
            continue;
        for (int j = 0; j < obj->m_objectEntryArray.count(); ++j) {
            const CCANopenObjectEntry *ent = obj->m_objectEntryArray[j];
            if (!ent)
                continue;
            SimEntry e;
            e.index = ent->getIndex();
            e.subIndex = ent->getSubindex();
            e.dataType = static_cast<int>(ent->getDataType());
            e.access = static_cast<int>(ent->getAccess());
            e.name = ent->getName().toLatin1().toStdString();
            // A string default goes out as the program would write it.
            const std::string text = textcoding::encode(ent->getDefaultValue()).toStdString();
            if (!co::parseDefaultValue(e.dataType, text, nodeId, e.defaultValue)) {
                char where[32];
                snprintf(where, sizeof where, "0x%04X sub %u", e.index, e.subIndex);
                warnings.push_back(path + ": " + where + ": default value \"" + text
                                   + "\" does not fit its type; using zero");
            }
            e.value = e.defaultValue;
            dict.add(e);
        }
    }
    if (dict.size() == 0) {
        error = path + ": the data sheet holds no objects";
        return false;
    }
    return true;
}

}  // namespace tsim
