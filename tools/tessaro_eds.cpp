/*
 * tessaro-eds: prints electronic data sheets as the dictionary sees them.
 *
 *   tessaro-eds FILE...
 *
 * Loads each file with the EDS loader and prints the document in a stable,
 * line-oriented text form meant for reading and diffing: the file and device
 * information, the object and entry counts, then every object in array order
 * and below it every entry, with the texts of the model's own name tables.
 * Texts are quoted; quotes, backslashes and control characters in them are
 * escaped, other characters are written as UTF-8.
 *
 * When a file fails to load, its name and the line number of the syntax error
 * go to stderr (what was loaded up to that line is still printed), and the
 * exit status is 1.  A file that does not exist or cannot be read is reported
 * the same way.  Exit status 2: no file given.
 */
#include "dic/CANopen.h"
#include "dic/CANopenReader.h"
#include "dic/IniReader.h"
#include "tessaro_version.h"
#include "tools/tessaro_eds_vcsid.h"

#include <QByteArray>
#include <QFileInfo>
#include <QString>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

std::string quoted(const QString& text)
{
    const QByteArray utf8 = text.toUtf8();
    std::string out = "\"";
    for (const char ch : utf8) {
        const unsigned char c = static_cast<unsigned char>(ch);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += ch;
        } else if (c < 0x20 || c == 0x7F) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        } else {
            out += ch;
        }
    }
    out += '"';
    return out;
}

std::string plain(const QString& text)
{
    return text.toUtf8().toStdString();
}

void printDeviceInfo(const CCANopenDeviceInfo* info)
{
    if (!info) {
        std::printf("device-info: none\n");
        return;
    }
    std::printf("device-info:\n");
    std::printf("  vendor-name: %s\n", quoted(info->getVendorName()).c_str());
    std::printf("  vendor-number: 0x%08lX\n", info->getVendorNumber());
    std::printf("  product-name: %s\n", quoted(info->getProductName()).c_str());
    std::printf("  product-number: 0x%08lX\n", info->getProductNumber());
    std::printf("  revision-number: 0x%08lX\n", info->getRevisionNumber());
    std::printf("  order-code: %s\n", quoted(info->getOrderCode()).c_str());
    std::printf("  baud-rates:");
    bool any = false;
    for (int i = CCANopenDeviceInfo::baudrate1000; i <= CCANopenDeviceInfo::baudrate10; ++i) {
        const auto index = static_cast<CCANopenDeviceInfo::TBaudrateIndex>(i);
        if (info->getBaudrate(index)) {
            std::printf(" %s", plain(CCANopenDeviceInfo::getBaudrateByIndex(index)).c_str());
            any = true;
        }
    }
    std::printf("%s\n", any ? "" : " none");
    std::printf("  simple-boot-up-master: %s\n",
                plain(CCANopenDeviceInfo::getBooleanByValue(info->getSimpleBootUpMaster())).c_str());
    std::printf("  simple-boot-up-slave: %s\n",
                plain(CCANopenDeviceInfo::getBooleanByValue(info->getSimpleBootUpSlave())).c_str());
    std::printf("  granularity: %u\n", static_cast<unsigned>(info->getPDOGranularity()));
    std::printf("  dynamic-channels: %s\n",
                plain(CCANopenDeviceInfo::getBooleanByValue(info->getDynamicChannels())).c_str());
    std::printf("  group-messaging: %s\n",
                plain(CCANopenDeviceInfo::getBooleanByValue(info->getGroupMessaging())).c_str());
    std::printf("  rx-pdos: %u\n", static_cast<unsigned>(info->getNumberOfRxPDO()));
    std::printf("  tx-pdos: %u\n", static_cast<unsigned>(info->getNumberOfTxPDO()));
    std::printf("  lss-supported: %s\n",
                plain(CCANopenDeviceInfo::getBooleanByValue(info->getLayerSettings())).c_str());
    std::printf("  lmt-manufacturer-name: %s\n", quoted(info->getLmtManufacturerName()).c_str());
    std::printf("  lmt-product-name: %s\n", quoted(info->getLmtProductName()).c_str());
    std::printf("  eds-version: %s\n", quoted(info->getEDSVersion()).c_str());
    std::printf("  description: %s\n", quoted(info->getDescription()).c_str());
}

void printEntry(const CCANopenObjectEntry* entry)
{
    std::printf("  sub 0x%02X %s type=0x%04X %s access=%s mapping=%s category=%s"
                " low=%s high=%s default=%s flags=0x%08lX\n",
                static_cast<unsigned>(entry->getSubindex()), quoted(entry->getName()).c_str(),
                static_cast<unsigned>(entry->getDataType()) & 0xFFFFu,
                quoted(CCANopenObjectEntry::getDataTypeByIndex(entry->getDataType())).c_str(),
                quoted(CCANopenObjectEntry::getAccessByIndex(entry->getAccess())).c_str(),
                plain(CCANopenObjectEntry::getMappingByIndex(entry->getPDOMapping())).c_str(),
                plain(CCANopenObjectEntry::getCategoryByIndex(entry->getCategory())).c_str(),
                quoted(entry->getLowLimit()).c_str(), quoted(entry->getHighLimit()).c_str(),
                quoted(entry->getDefaultValue()).c_str(), entry->getObjectFlags());
}

void printObject(const CCANopenObject* object)
{
    std::printf("object 0x%04X %s code=%s(%d) type=0x%04X %s category=%s profile=%s chapter=%s entries=%d\n",
                static_cast<unsigned>(object->getIndex()), quoted(object->getName()).c_str(),
                plain(CCANopenObject::getClassByIndex(object->getClass())).c_str(),
                static_cast<int>(object->getClass()), static_cast<unsigned>(object->getDataType()) & 0xFFFFu,
                quoted(CCANopenObject::getDataTypeByIndex(object->getDataType())).c_str(),
                plain(CCANopenObject::getCategoryByIndex(object->getCategory())).c_str(),
                quoted(object->getProfileNumber()).c_str(), quoted(object->getProfileChapter()).c_str(),
                object->m_objectEntryArray.count());
    for (int j = 0; j < object->m_objectEntryArray.count(); ++j)
        if (const CCANopenObjectEntry* entry = object->m_objectEntryArray[j])
            printEntry(entry);
}

/* Loads and prints one file; returns true when it loaded. */
bool dump(const char* fileName)
{
    const QFileInfo info(QString::fromLocal8Bit(fileName));
    if (!info.isFile() || !info.isReadable()) {
        // The loader reads an unreadable file as an empty one; say so here.
        std::fprintf(stderr, "%s: cannot read the file\n", fileName);
        return false;
    }

    CCANopen document;
    CCANopenReader reader(&document, CCANopen::typeEDS);
    const int result = reader.load(fileName);
    const int errorLine = result ? 0 : CIniReader::getLineOfError();

    int entries = 0;
    for (int i = 0; i < document.m_objectArray.count(); ++i)
        if (const CCANopenObject* object = document.m_objectArray[i])
            entries += object->m_objectEntryArray.count();

    std::printf("file: %s\n", plain(document.getFileName()).c_str());
    if (result)
        std::printf("result: 1\n");
    else
        std::printf("result: 0 (syntax error in line %d)\n", errorLine);
    std::printf("file-info: revision=%s date=%s time=%s author=%s\n", quoted(document.getRevision()).c_str(),
                quoted(document.getDate()).c_str(), quoted(document.getTime()).c_str(),
                quoted(document.getAuthor()).c_str());
    printDeviceInfo(document.m_deviceInfo);
    std::printf("objects: %d entries: %d\n", document.m_objectArray.count(), entries);
    for (int i = 0; i < document.m_objectArray.count(); ++i)
        if (const CCANopenObject* object = document.m_objectArray[i])
            printObject(object);
    std::printf("\n");
    std::fflush(stdout);

    if (!result)
        std::fprintf(stderr, "%s: syntax error in line %d\n", fileName, errorLine);
    return result != 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2 || std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
        std::fprintf(argc < 2 ? stderr : stdout,
                     "usage: tessaro-eds FILE...\n"
                     "Loads each electronic data sheet and prints its dictionary.\n"
                     "  --help     print this text\n"
                     "  --version  print the version and the version identification of every module\n");
        return argc < 2 ? 2 : 0;
    }
    if (std::strcmp(argv[1], "--version") == 0) {
        std::printf("tessaro-eds %s\n%s\n%s\n", TESSARO_VERSION, VCS_ID, CCANopenReader::version());
        return 0;
    }
    bool allLoaded = true;
    for (int i = 1; i < argc; ++i)
        allLoaded = dump(argv[i]) && allLoaded;
    return allLoaded ? 0 : 1;
}
