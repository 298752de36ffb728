// Fuzz target: the bytes become a file that the strict INI reader reads item
// by item and the EDS loader loads into a document, whose objects, entries and
// name tables are then read back.
#include "dic/CANopen.h"
#include "dic/CANopenReader.h"
#include "dic/IniReader.h"

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// Path of the one temporary file that all inputs share; empty until LLVMFuzzerInitialize has
// created it.
std::string gPath;

void removeFile()
{
    if (!gPath.empty())
        ::unlink(gPath.c_str());
}

// Mode "wb" truncates, so a short input keeps no bytes of a longer one before it.
bool writeInput(const uint8_t* data, size_t size)
{
    FILE* f = std::fopen(gPath.c_str(), "wb");
    if (!f)
        return false;
    const bool ok = std::fwrite(data, 1, size, f) == size;
    // fclose stands first so that the file is closed even after a short write; its result counts
    // because buffered bytes may fail only at the flush.
    return std::fclose(f) == 0 && ok;
}

void readBack(const CCANopen& doc)
{
    // Adding up the sizes and testing the sum at the end gives every getter result a use, so the
    // calls are not optimised away.
    size_t sink = 0;
    for (int i = 0; i < doc.m_objectArray.count(); ++i) {
        const CCANopenObject* o = doc.m_objectArray[i];
        sink += static_cast<size_t>(o->getName().size() + o->getProfile(true).size());
        sink += static_cast<size_t>(CCANopenObject::getDataTypeByIndex(o->getDataType()).size());
        sink += static_cast<size_t>(CCANopenObject::getClassByIndex(o->getClass()).size());
        sink += o->isStandardDataType() + o->isComplexDataType() + o->isMultipleObject();
        for (int j = 0; j < o->m_objectEntryArray.count(); ++j) {
            const CCANopenObjectEntry* e = o->m_objectEntryArray[j];
            sink += static_cast<size_t>(e->getValueRange().size() + e->getDefaultValue().size());
            sink += static_cast<size_t>(CCANopenObjectEntry::getAccessByIndex(e->getAccess()).size());
            sink += static_cast<size_t>(CCANopenObjectEntry::getMappingByIndex(e->getPDOMapping()).size());
        }
        // If objects 3 and 7 share an index, find must not give 7 when i is 3; a result below i
        // passes.
        if (doc.find(o->getIndex()) > i)
            std::abort();  // the first object of an index comes first
    }
    if (doc.m_deviceInfo)
        sink += static_cast<size_t>(doc.m_deviceInfo->getDescription().size());
    if (sink == 0xFFFFFFFFu)
        std::puts("");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // mkstemp writes the final name over the X characters, so this must be a writable array,
    // copied to gPath only afterwards.
    char name[] = "/tmp/tessaro-fuzz-ini-XXXXXX";
    const int fd = ::mkstemp(name);
    if (fd < 0)
        std::abort();
    ::close(fd);
    gPath = name;
    // Registered after gPath was constructed, so at exit it runs before that string is destroyed.
    std::atexit(removeFile);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (!writeInput(data, size))
        return 0;

    {
        CIniReader reader(gPath.c_str());
        for (int r = reader.moveToNextItem(); r == CIniReader::Section || r == CIniReader::Item;
             r = reader.moveToNextItem()) {
            if (reader.getSection().isEmpty() || reader.getKeyName().isEmpty())
                std::abort();  // every item has a section and a key
        }
    }

    CCANopen doc;
    CCANopenReader loader(&doc, CCANopen::typeEDS);
    const int result = loader.load(gPath.c_str());
    if (result != 0 && result != 1)
        std::abort();
    // Runs for either result, so the document must be readable whatever load returned.
    readBack(doc);
    return 0;
}
