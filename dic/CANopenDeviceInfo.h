/*
 * CCANopenDeviceInfo: what a data sheet says about the device as a whole.
 *
 * Vendor and product identification, the supported CAN bit rates, boot-up and
 * PDO capabilities, layer-setting support, and the data sheet's format version
 * and description.  A dictionary document owns at most one such record; the
 * EDS loader creates and fills it through the protected setters, the windows
 * read it.  Static name tables turn bit rates, yes/no values and states into
 * texts and back.
 */
#ifndef TESSARO_DIC_CANOPENDEVICEINFO_H
#define TESSARO_DIC_CANOPENDEVICEINFO_H

#include <QString>

class CCANopenReader;

class CCANopenDeviceInfo
{
    friend class CCANopenReader;

public:
    /* Bit rates in kbit/s, in the order of the CiA bit timing table. */
    enum TBaudrateIndex : int {
        baudrate1000 = 0,
        baudrate800 = 1,
        baudrate500 = 2,
        baudrate250 = 3,
        baudrate125 = 4,
        baudrate100 = 5,
        baudrate50 = 6,
        baudrate20 = 7,
        baudrate10 = 8
    };
    enum TDeviceInfoState : int { statePublic = 0, stateProtected = 1, statePrivate = 2, stateInvalid = -1 };

    CCANopenDeviceInfo();
    ~CCANopenDeviceInfo();

    CCANopenDeviceInfo(const CCANopenDeviceInfo&) = delete;
    CCANopenDeviceInfo& operator=(const CCANopenDeviceInfo&) = delete;

    QString getVendorName() const { return m_vendorName; }
    QString getProductName() const { return m_productName; }
    unsigned long getVendorNumber() const { return m_vendorNumber; }
    unsigned long getProductNumber() const { return m_productNumber; }
    unsigned long getRevisionNumber() const { return m_revisionNumber; }
    QString getOrderCode() const { return m_orderCode; }
    bool getBaudrate(TBaudrateIndex index) const;
    bool getSimpleBootUpMaster() const { return m_simpleBootUp.m_master; }
    bool getSimpleBootUpSlave() const { return m_simpleBootUp.m_slave; }
    unsigned short getNumberOfRxPDO() const { return m_PDO.m_rxPDO; }
    unsigned short getNumberOfTxPDO() const { return m_PDO.m_txPDO; }
    unsigned char getPDOGranularity() const { return m_PDO.m_granularity; }
    bool getDynamicChannels() const { return m_dynamicChannels; }
    bool getGroupMessaging() const { return m_groupMessaging; }
    bool getLayerSettings() const { return m_layerSettings; }
    QString getLmtManufacturerName() const { return m_lmtManufacturerName; }
    QString getLmtProductName() const { return m_lmtProductName; }
    QString getEDSVersion() const { return m_EDSVersion; }
    QString getDescription() const { return m_description; }

    /* Name tables; by-name lookups compare case-sensitively. */
    static QString getBaudrateByIndex(TBaudrateIndex index);
    static int getBaudrateByName(const char* name);
    static QString getBooleanByValue(bool value);
    static bool getBooleanByName(const char* name);
    static QString getStateByIndex(TDeviceInfoState state);
    static int getStateByName(const char* name);

    static const char* version();

protected:
    void setVendorName(const char* text);
    void setProductName(const char* text);
    void setVendorNumber(unsigned long number) { m_vendorNumber = number; }
    void setProductNumber(unsigned long number) { m_productNumber = number; }
    void setRevisionNumber(unsigned long number) { m_revisionNumber = number; }
    void setOrderCode(const char* text);
    void setBaudrate(int index, bool supported);
    void setSimpleBootUpMaster(bool yes) { m_simpleBootUp.m_master = yes; }
    void setSimpleBootUpSlave(bool yes) { m_simpleBootUp.m_slave = yes; }
    void setNumberOfRxPDO(unsigned short number) { m_PDO.m_rxPDO = number; }
    void setNumberOfTxPDO(unsigned short number) { m_PDO.m_txPDO = number; }
    void setPDOGranularity(unsigned char granularity) { m_PDO.m_granularity = granularity; }
    void setDynamicChannels(bool yes) { m_dynamicChannels = yes; }
    void setGroupMessaging(bool yes) { m_groupMessaging = yes; }
    void setLayerSettings(bool yes) { m_layerSettings = yes; }
    void setLmtManufacturerName(const char* text);
    void setLmtProductName(const char* text);
    void setEDSVersion(const char* text);
    /* Appends to the description. */
    void setDescription(const char* text);

private:
    enum { kBaudrates = 9 };
    struct tSimpleBootUp {
        bool m_master = false;
        bool m_slave = false;
    };
    struct tPDO {
        unsigned short m_rxPDO = 0;
        unsigned short m_txPDO = 0;
        unsigned char m_granularity = 0;
    };

    QString m_vendorName;
    QString m_productName;
    unsigned long m_vendorNumber = 0;
    unsigned long m_productNumber = 0;
    unsigned long m_revisionNumber = 0;
    QString m_orderCode;
    bool m_baudrate[kBaudrates] = {};
    tSimpleBootUp m_simpleBootUp;
    tPDO m_PDO;
    bool m_dynamicChannels = false;
    bool m_groupMessaging = false;
    bool m_layerSettings = false;
    QString m_lmtManufacturerName;
    QString m_lmtProductName;
    QString m_EDSVersion;
    QString m_description;
};

#endif
