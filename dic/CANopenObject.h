/*
 * CCANopenObject: one object (index) of the dictionary.
 *
 * Holds the index, name, object code, data type, category and the profile
 * reference of an object, and owns its sub-index entries in creation order.
 * Filled only by the EDS loader through the protected setters.  Offers the
 * classification of the index and of the data type after the ranges of
 * CiA 301, searches for entries, and static name tables.
 */
#ifndef TESSARO_DIC_CANOPENOBJECT_H
#define TESSARO_DIC_CANOPENOBJECT_H

#include <QString>

#include "dic/CANopenObjectEntry.h"
#include "dic/PtrVector.h"

class CCANopenReader;

class CCANopenObject
{
    friend class CCANopenReader;

public:
    /* Object codes of CiA 301. */
    enum TObjectClass : int {
        classNULL = 0,
        classDOMAIN = 2,
        classDEFTYPE = 5,
        classDEFSTRUCT = 6,
        classVAR = 7,
        classARRAY = 8,
        classRECORD = 9
    };
    /* Data type index; any 16-bit value may be stored. */
    enum TObjectType : int {
        typeVoid = 0,
        typeBoolean = 1,
        typeInteger8 = 2,
        typeInteger16 = 3,
        typeInteger32 = 4,
        typeUnsigned8 = 5,
        typeUnsigned16 = 6,
        typeUnsigned32 = 7,
        typeReal32 = 8,
        typeVisibleString = 9,
        typeOctetString = 10,
        typeDate = 11,
        typeTimeOfDay = 12,
        typeTimeDifference = 13,
        typeDomain = 15,
        typeInteger24 = 16,
        typeReal64 = 17,
        typeInteger40 = 18,
        typeInteger48 = 19,
        typeInteger56 = 20,
        typeInteger64 = 21,
        typeUnsigned24 = 22,
        typeUnsigned40 = 24,
        typeUnsigned48 = 25,
        typeUnsigned56 = 26,
        typeUnsigned64 = 27,
        typePDOParameter = 32,
        typePDOMapping = 33,
        typeSDOParameter = 34,
        typeIdentity = 35
    };
    enum TObjectCategory : int { categoryOptional = 0, categoryMandatory = 1, categoryConditional = 2 };
    enum TObjectState : int { statePublic = 0, stateProtected = 1, statePrivate = 2, stateInvalid = -1 };

    explicit CCANopenObject(unsigned short index);
    ~CCANopenObject();

    CCANopenObject(const CCANopenObject&) = delete;
    CCANopenObject& operator=(const CCANopenObject&) = delete;

    unsigned short getIndex() const { return m_index; }
    QString getName() const { return m_name; }
    TObjectClass getClass() const { return m_class; }
    TObjectType getDataType() const { return m_dataType; }
    TObjectCategory getCategory() const { return m_category; }
    QString getProfileNumber() const { return m_profile.m_number; }
    QString getProfileVersion() const { return m_profile.m_version; }
    QString getProfileChapter() const { return m_profile.m_chapter; }
    QString getProfilePage() const { return m_profile.m_page; }
    QString getProfileLink() const { return m_profile.m_link; }

    /* The profile reference as one line; with link, the link is appended as
     * an HTML hyperlink. */
    QString getProfile(bool link) const;

    bool isCommunicationObject() const;         // 0x1000 .. 0x1FFF
    bool isManufacturerSpecificObject() const;  // 0x2000 .. 0x5FFF
    bool isDeviceProfileObject() const;         // 0x6000 .. 0x9FFF
    bool isSingleObject() const;                // VAR
    bool isMultipleObject() const;              // ARRAY or RECORD
    bool isStandardDataType() const;
    bool isComplexDataType() const;

    /* Position of the first entry with the sub-index / the exact name, or -1. */
    int find(unsigned char subIndex) const;
    int find(const char* name) const;

    static QString getStateByIndex(TObjectState state);
    static QString getClassByIndex(TObjectClass objectClass);
    static QString getDataTypeByIndex(TObjectType type);
    static QString getCategoryByIndex(TObjectCategory category);
    static int getStateByName(const char* name);
    static int getClassByName(const char* name);
    static int getDataTypeByName(const char* name);
    static int getCategoryByName(const char* name);

    static const char* version();

    /* The entries, in creation order; owned. */
    CPtrVector<CCANopenObjectEntry> m_objectEntryArray;

protected:
    CCANopenObject();

    void setName(const char* text);
    void setClass(int objectClass) { m_class = static_cast<TObjectClass>(objectClass); }
    void setDataType(int type) { m_dataType = static_cast<TObjectType>(type); }
    void setCategory(int category) { m_category = static_cast<TObjectCategory>(category); }
    void setProfileNumber(const char* text);
    void setProfileVersion(const char* text);
    void setProfileChapter(const char* text);
    void setProfilePage(const char* text);
    void setProfileLink(const char* text);

private:
    struct tProfile {
        QString m_number;
        QString m_version;
        QString m_chapter;
        QString m_page;
        QString m_link;
    };

    unsigned short m_index;
    QString m_name;
    TObjectClass m_class = classNULL;
    TObjectType m_dataType = typeVoid;
    TObjectCategory m_category = categoryOptional;
    tProfile m_profile;
};

#endif
