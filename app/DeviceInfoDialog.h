/*
 * CDeviceInfoDialog: what a loaded data sheet says about its device and itself.
 *
 * Four read-only tab pages: identification, supported bit rates, boot-up and
 * PDO capabilities, and the file information.  The document window creates
 * it, fills it from its dictionary with populate() and runs it modally; the
 * single OK button closes it.
 */
#ifndef DEVICEINFODIALOG_H
#define DEVICEINFODIALOG_H

#include <QDialog>

class CCANopen;
class QLineEdit;
class QTabWidget;

class CDeviceInfoDialog : public QDialog
{
    Q_OBJECT

public:
    CDeviceInfoDialog(QWidget* parent = nullptr, const char* name = nullptr);
    virtual ~CDeviceInfoDialog();

    /* Fills all pages; true exactly when the dictionary carries a device
     * information record (pages 1 to 3 stay empty otherwise). */
    bool populate(CCANopen* dictionary);

    static const char* version();

private:
    struct {
        QLineEdit* m_vendorNameLineEdit;
        QLineEdit* m_vendorNumberLineEdit;
        QLineEdit* m_productNameLineEdit;
        QLineEdit* m_productNumberLineEdit;
        QLineEdit* m_revisionNumberLineEdit;
        QLineEdit* m_orderCodeLineEdit;
        QLineEdit* m_descriptionLineEdit;
    } m_page1;
    struct {
        QLineEdit* m_baudrate1000LineEdit;
        QLineEdit* m_baudrate800LineEdit;
        QLineEdit* m_baudrate500LineEdit;
        QLineEdit* m_baudrate250LineEdit;
        QLineEdit* m_baudrate125LineEdit;
        QLineEdit* m_baudrate50LineEdit;
        QLineEdit* m_baudrate20LineEdit;
        QLineEdit* m_baudrate10LineEdit;
    } m_page2;
    struct {
        QLineEdit* m_bootupMasterLineEdit;
        QLineEdit* m_bootupSlaveLineEdit;
        QLineEdit* m_numberOfPDOsLineEdit;
        QLineEdit* m_granularityLineEdit;
        QLineEdit* m_dynamicChannelsLineEdit;
        QLineEdit* m_groupMessagingLineEdit;
        QLineEdit* m_layerSettingsLineEdit;
    } m_page3;
    struct {
        QLineEdit* m_fileNameLineEdit;
        QLineEdit* m_fileVersionLineEdit;
        QLineEdit* m_EDSVersionLineEdit;
        QLineEdit* m_authorLineEdit;
        QLineEdit* m_companyLineEdit;
        QLineEdit* m_dateLineEdit;
        QLineEdit* m_descriptionLineEdit;
    } m_page4;
    QTabWidget* m_tabWidget;
};

#endif  // DEVICEINFODIALOG_H
