/*
 * CCANopenObjectEntry: one sub-index entry of an object of the dictionary.
 *
 * Holds what the attribute form and the data access panel need: name, data
 * type, access type, PDO mapping, limits and default value as written in the
 * data sheet, and the object flags.  Filled only by the EDS loader through the
 * protected setters.  Static name tables turn the enumerations into the
 * CiA 301 texts and back.
 */
#ifndef TESSARO_DIC_CANOPENOBJECTENTRY_H
#define TESSARO_DIC_CANOPENOBJECTENTRY_H

#include <QString>

class CCANopenReader;

class CCANopenObjectEntry
{
    friend class CCANopenReader;

public:
    /* The loader stores numbers from the file unchecked, so every enumeration
     * that it fills has int as its underlying type. */
    enum TEntryType : int {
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
    enum TEntryCategory : int { categoryOptional = 0, categoryMandatory = 1, categoryConditional = 2 };
    enum TEntryAccess : int { accessCONST = 0, accessRO = 1, accessWO = 2, accessRW = 3, accessRWR = 4, accessRWW = 5 };
    enum TEntryMapping : int { mappingNo = 0, mappingDefault = 1, mappingOptional = 2 };
    enum TEntryStorable : int { storableNo = 0, storableYes = 1, storableAuto = 2 };
    enum TEntryState : int { statePublic = 0, stateProtected = 1, statePrivate = 2, stateInvalid = -1 };

    CCANopenObjectEntry(unsigned short index, unsigned char subIndex);
    ~CCANopenObjectEntry();

    CCANopenObjectEntry(const CCANopenObjectEntry&) = delete;
    CCANopenObjectEntry& operator=(const CCANopenObjectEntry&) = delete;

    unsigned short getIndex() const { return m_index; }
    unsigned char getSubindex() const { return m_subIndex; }
    QString getName() const { return m_name; }
    TEntryType getDataType() const { return m_dataType; }
    TEntryCategory getCategory() const { return m_category; }
    TEntryAccess getAccess() const { return m_access; }
    TEntryMapping getPDOMapping() const { return m_PDOMapping; }
    QString getLowLimit() const { return m_lowLimit; }
    QString getHighLimit() const { return m_highLimit; }
    QString getDefaultValue() const { return m_defaultValue; }
    unsigned long getObjectFlags() const { return m_objectFlags; }

    /* The allowed values as one line: "low,..,high", "low,...", "...,high",
     * or the data type name when no limit is given. */
    QString getValueRange() const;

    static QString getStateByIndex(TEntryState state);
    static QString getDataTypeByIndex(TEntryType type);
    static QString getCategoryByIndex(TEntryCategory category);
    static QString getAccessByIndex(TEntryAccess access);
    static QString getMappingByIndex(TEntryMapping mapping);
    static QString getStorableByIndex(TEntryStorable storable);
    static int getStateByName(const char* name);
    static int getDataTypeByName(const char* name);
    static int getCategoryByName(const char* name);
    static int getAccessByName(const char* name);
    static int getMappingByName(const char* name);
    static int getStorableByName(const char* name);

    static const char* version();

protected:
    CCANopenObjectEntry();

    void setName(const char* text);
    void setDataType(int type) { m_dataType = static_cast<TEntryType>(type); }
    void setCategory(int category) { m_category = static_cast<TEntryCategory>(category); }
    void setAccess(int access) { m_access = static_cast<TEntryAccess>(access); }
    void setPDOMapping(int mapping) { m_PDOMapping = static_cast<TEntryMapping>(mapping); }
    void setLowLimit(const char* text);
    void setHighLimit(const char* text);
    void setDefaultValue(const char* text);
    void setObjectFlags(unsigned long flags) { m_objectFlags = flags; }

private:
    unsigned short m_index;
    unsigned char m_subIndex;
    QString m_name;
    TEntryType m_dataType = typeVoid;
    TEntryCategory m_category = categoryOptional;
    TEntryAccess m_access = accessCONST;
    TEntryMapping m_PDOMapping = mappingNo;
    QString m_lowLimit;
    QString m_highLimit;
    QString m_defaultValue;
    unsigned long m_objectFlags = 0;
};

#endif
