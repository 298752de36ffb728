/*
 * CCANopenReader: fills a dictionary document from an electronic data sheet.
 *
 * Reads an EDS (or a DCF, read the same way) item by item through the strict
 * INI reader and creates the objects, entries and the device information
 * record with their attributes: the file information, device information and
 * object list sections, the object sections ("1000") and the sub-index
 * sections ("1018sub1").  Section and key names are matched case-sensitively;
 * everything else is ignored.  A syntax error ends the load with 0 and keeps
 * what was created until then.  One loader serves one load of one new
 * document; loading runs in time linear in the size of the file.
 */
#ifndef TESSARO_DIC_CANOPENREADER_H
#define TESSARO_DIC_CANOPENREADER_H

#include "dic/CANopen.h"

class CCANopenReader
{
public:
    /* A null dictionary is refused: load then returns 0. */
    CCANopenReader(CCANopen* dictionary, CCANopen::TFileType fileType);
    ~CCANopenReader();

    CCANopenReader(const CCANopenReader&) = delete;
    CCANopenReader& operator=(const CCANopenReader&) = delete;

    /* Returns 1 on success, 0 on failure. */
    int load(const char* fileName);

    static const char* version();

protected:
    CCANopenReader();

private:
    int loadEDS(const char* fileName);
    int loadXML(const char* fileName);
    int loadCOP(const char* fileName);

    CCANopen* m_dictionary = nullptr;
    CCANopen::TFileType m_fileType = CCANopen::typeUnknown;
};

#endif
