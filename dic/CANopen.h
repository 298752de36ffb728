/*
 * CCANopen: the in-memory object dictionary of one opened data sheet.
 *
 * The document record: file information, the optional device information
 * record and the objects in the order in which the EDS loader created them.
 * It owns the objects and the record.  Windows read it through the getters,
 * the searches (position or -1) and the public arrays; only the loader
 * writes it.
 */
#ifndef TESSARO_DIC_CANOPEN_H
#define TESSARO_DIC_CANOPEN_H

#include <QString>

#include "dic/CANopenDeviceInfo.h"
#include "dic/CANopenObject.h"
#include "dic/CANopenObjectEntry.h"
#include "dic/PtrVector.h"

class CCANopenReader;

class CCANopen
{
    friend class CCANopenReader;

public:
    enum TFileType : int { typeEDS = 0, typeDCF = 1, typeXML = 2, typeCOP = 3, typeUnknown = -1 };
    enum TFileState : int { statePublic = 0, stateProtected = 1, statePrivate = 2, stateInvalid = -1 };

    CCANopen();
    ~CCANopen();

    CCANopen(const CCANopen&) = delete;
    CCANopen& operator=(const CCANopen&) = delete;

    QString getFileName() const { return m_fileName; }
    QString getAuthor() const { return m_info.m_author; }
    QString getCompany() const { return m_info.m_company; }
    QString getRevision() const { return m_info.m_revision; }
    QString getDate() const { return m_info.m_date; }
    QString getTime() const { return m_info.m_time; }
    QString getURL() const { return m_info.m_URL; }
    QString getMail() const { return m_info.m_mail; }
    TFileState getState() const { return m_fileState; }
    /* Kind of the loaded file as set by the loader (typeUnknown before). */
    TFileType getFileType() const { return m_fileType; }

    /* Position of the first object with the index / the exact name, or -1. */
    int find(unsigned short index) const;
    int find(const char* name) const;

    static QString getStateByIndex(TFileState state);
    static int getStateByName(const char* name);

    static const char* version();

    /* Device information record, null until the loader meets one; owned. */
    CCANopenDeviceInfo* m_deviceInfo = nullptr;
    /* The objects, in creation order; owned. */
    CPtrVector<CCANopenObject> m_objectArray;

private:
    struct tInfo {
        QString m_author;
        QString m_company;
        QString m_revision;
        QString m_date;
        QString m_time;
        QString m_URL;
        QString m_mail;
        QString m_text;
    };

    QString m_fileName;
    TFileType m_fileType = typeUnknown;
    TFileState m_fileState = statePublic;
    QString m_fileTitle;
    QString m_fileVersion;
    tInfo m_info;
};

#endif
