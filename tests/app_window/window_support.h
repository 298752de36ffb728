// Shared helpers of the dictionary-window tests: scratch data sheets, a driver
// for the modal dialogs and message boxes a command opens, tree look-ups and a
// recorder of the window's status messages.
#ifndef WINDOW_SUPPORT_H
#define WINDOW_SUPPORT_H

#include "tests/app_window/call_wait.h"
#include "tests/support/qt_test_main.h"

#include <QApplication>
#include <QFile>
#include <QMessageBox>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QTreeWidget>
#include <QWidget>

#include <functional>
#include <ostream>

/* Readable QString values in test failure messages. */
inline void PrintTo(const QString& text, std::ostream* os)
{
    *os << '"' << text.toStdString() << '"';
}

inline void PrintTo(const QStringList& texts, std::ostream* os)
{
    *os << '{';
    for (int i = 0; i < texts.size(); ++i)
        *os << (i ? ", " : "") << '"' << texts[i].toStdString() << '"';
    *os << '}';
}

/* Writes a data sheet into the scratch folder and returns its path. */
inline QString writeSheet(const QString& name, const QByteArray& text)
{
    const QString path = scratchDir() + "/" + name;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return QString();
    file.write(text);
    return path;
}

/* A data sheet of our own that shows every kind of tree item and form field:
 * device information, mandatory and optional communication objects, a RECORD
 * with a gap in its sub-indexes, an ARRAY with only sub-index 0, an ARRAY with
 * sub-index 0x1a, a VAR with limits, a nameless VAR, a device profile object
 * and an object that no list names. */
inline QByteArray browseSheet()
{
    return "[FileInfo]\n"
           "FileName=browse.eds\n"
           "FileVersion=3\n"
           "CreatedBy=Window Tests\n"
           "CreationDate=12-16-2026\n"
           "CreationTime=09:30AM\n"
           "EDSVersion=4.0\n"
           "Description=Sheet for browsing\n"
           "\n"
           "[DeviceInfo]\n"
           "VendorName=Tessaro Test Works\n"
           "VendorNumber=0x1234\n"
           "ProductName=Browse Node\n"
           "ProductNumber=42\n"
           "RevisionNumber=0x00020003\n"
           "OrderCode=BN-1\n"
           "BaudRate_10=0\n"
           "BaudRate_20=0\n"
           "BaudRate_50=0\n"
           "BaudRate_100=1\n"
           "BaudRate_125=1\n"
           "BaudRate_250=1\n"
           "BaudRate_500=0\n"
           "BaudRate_800=0\n"
           "BaudRate_1000=0\n"
           "SimpleBootUpMaster=0\n"
           "SimpleBootUpSlave=1\n"
           "Granularity=8\n"
           "DynamicChannelsSupported=0\n"
           "GroupMessaging=0\n"
           "NrOfRXPDO=4\n"
           "NrOfTXPDO=2\n"
           "LSS_Supported=1\n"
           "\n"
           "[MandatoryObjects]\n"
           "SupportedObjects=2\n"
           "1=0x1000\n"
           "2=0x1018\n"
           "\n"
           "[1000]\n"
           "ParameterName=Device type\n"
           "ObjectType=0x7\n"
           "DataType=0x0007\n"
           "AccessType=ro\n"
           "DefaultValue=0x00020192\n"
           "PDOMapping=0\n"
           "\n"
           "[1018]\n"
           "ParameterName=Identity object\n"
           "ObjectType=0x9\n"
           "SubNumber=3\n"
           "\n"
           "[1018sub0]\n"
           "ParameterName=Highest sub-index supported\n"
           "ObjectType=0x7\n"
           "DataType=0x0005\n"
           "AccessType=const\n"
           "DefaultValue=4\n"
           "\n"
           "[1018sub1]\n"
           "ParameterName=Vendor-ID\n"
           "ObjectType=0x7\n"
           "DataType=0x0007\n"
           "AccessType=ro\n"
           "\n"
           "[1018sub4]\n"
           "ParameterName=Serial number\n"
           "ObjectType=0x7\n"
           "DataType=0x0007\n"
           "AccessType=ro\n"
           "\n"
           "[OptionalObjects]\n"
           "SupportedObjects=3\n"
           "1=0x100A\n"
           "2=0x1003\n"
           "3=0x6000\n"
           "\n"
           "[100A]\n"
           "ParameterName=Software version\n"
           "ObjectType=0x7\n"
           "DataType=0x0009\n"
           "AccessType=const\n"
           "\n"
           "[1003]\n"
           "ParameterName=Error field\n"
           "ObjectType=0x8\n"
           "SubNumber=1\n"
           "\n"
           "[1003sub0]\n"
           "ParameterName=Number of errors\n"
           "ObjectType=0x7\n"
           "DataType=0x0005\n"
           "AccessType=rw\n"
           "DefaultValue=0\n"
           "\n"
           "[6000]\n"
           "ParameterName=Read inputs\n"
           "ObjectType=0x8\n"
           "SubNumber=2\n"
           "\n"
           "[6000sub0]\n"
           "ParameterName=Number of inputs\n"
           "ObjectType=0x7\n"
           "DataType=0x0005\n"
           "AccessType=ro\n"
           "\n"
           "[6000sub1a]\n"
           "ParameterName=Input block 26\n"
           "ObjectType=0x7\n"
           "DataType=0x0005\n"
           "AccessType=ro\n"
           "PDOMapping=1\n"
           "\n"
           "[ManufacturerObjects]\n"
           "SupportedObjects=2\n"
           "1=0x2000\n"
           "2=0x2001\n"
           "\n"
           "[2000]\n"
           "ParameterName=Limited value\n"
           "ObjectType=0x7\n"
           "DataType=0x0005\n"
           "AccessType=rw\n"
           "LowLimit=0x01\n"
           "HighLimit=0x7F\n"
           "DefaultValue=0x10\n"
           "PDOMapping=1\n"
           "\n"
           "[2001]\n"
           "ParameterName=\n"
           "ObjectType=0x7\n"
           "DataType=0x0006\n"
           "AccessType=rw\n"
           "\n"
           "[3000]\n"
           "ParameterName=Unlisted object\n"
           "ObjectType=0x7\n"
           "DataType=0x0006\n"
           "AccessType=rw\n";
}

/* Hands the next modal widget (dialog or message box) to a handler, which
 * must close it.  Polls the application's active modal widget from the event
 * loop that the modal widget itself runs. */
class NextModal
{
public:
    using Handler = std::function<void(QWidget*)>;

    explicit NextModal(Handler handler)
        : m_handler(std::move(handler))
    {
        m_timer.setInterval(5);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            QWidget* modal = QApplication::activeModalWidget();
            if (modal == nullptr)
                return;
            m_timer.stop();
            m_seen = true;
            m_handler(modal);
        });
        m_timer.start();
    }

    bool seen() const { return m_seen; }

private:
    Handler m_handler;
    QTimer m_timer;
    bool m_seen = false;
};

/* Caption, text and icon of a message box that was pressed away with OK. */
struct BoxSeen {
    QString caption;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
};

inline NextModal::Handler acceptBox(BoxSeen* seen)
{
    return [seen](QWidget* widget) {
        auto* box = qobject_cast<QMessageBox*>(widget);
        if (box == nullptr) {
            widget->close();
            return;
        }
        seen->caption = box->windowTitle();
        seen->text = box->text();
        seen->icon = box->icon();
        box->accept();
    };
}

/* Every status message a window emitted, in order. */
struct MessageLog {
    QStringList texts;
    QList<int> times;

    template <class Window>
    void listen(Window* window)
    {
        QObject::connect(window, &Window::message, [this](const QString& text, int ms) {
            texts << text;
            times << ms;
        });
    }
};

/* The item with exactly this text anywhere in the tree, or null. */
inline QTreeWidgetItem* findItem(QTreeWidget* tree, const QString& text)
{
    const QList<QTreeWidgetItem*> found = tree->findItems(text, Qt::MatchExactly | Qt::MatchRecursive);
    return found.isEmpty() ? nullptr : found.first();
}

inline QStringList childTexts(const QTreeWidgetItem* item)
{
    QStringList texts;
    for (int i = 0; i < item->childCount(); ++i)
        texts << item->child(i)->text(0);
    return texts;
}

#endif  // WINDOW_SUPPORT_H
