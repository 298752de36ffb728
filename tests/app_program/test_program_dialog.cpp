// Device > Download Program... in the main window against tessaro-sim, whose
// node 5 has one program area: the whole download with its checks, Cancel
// and Close half-way through a slow flash, and what is refused before
// anything is sent or fails on the node.  The node's program objects are read
// back through the interface's session after the dialog has closed.
#include "tests/app_interface/interface_fixture.h"

#include "app/NetSession.h"
#include "app/ProgramDialog.h"
#include "cop/sdo_crc.h"
#include "net/Network.h"
#include "tests/support/qt_test_main.h"

#include <QCheckBox>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QTest>

#include <atomic>
#include <functional>

namespace {

// A guard against hanging, not a time limit of the behaviour.
const int kGuardMs = 20000;

bool waitUntil(const std::function<bool()>& condition)
{
    QElapsedTimer guard;
    guard.start();
    while (!condition() && guard.elapsed() < kGuardMs)
        QTest::qWait(10);
    return condition();
}

class ProgramWindowTest : public InterfaceTest
{
protected:
    // The simulator of this test alone: node 5 with a program area, and
    // what extra() adds.
    void SetUp() override
    {
        ShellTest::SetUp();
        std::vector<std::string> args
            = {"--bus", m_bus.name(), "--node", "5=" + sheet().toStdString(), "--program-area", "1"};
        for (const std::string& arg : extra())
            args.push_back(arg);
        m_sim = std::make_unique<SimProcess>(args);
        ASSERT_NE(m_sim->waitReady(), "") << m_sim->errors();
        initialize(busName());
        ASSERT_NE(CNetSession::current(), nullptr);
        showMenu(menu("device menu"));
        EXPECT_FALSE(action("device download program")->isEnabled()) << "no document yet";
        CMDIWindow* document = openConnected(true);
        ASSERT_NE(document, nullptr);
        ASSERT_TRUE(document->isConnected());
    }

    virtual std::vector<std::string> extra() const { return {}; }

    // A program image of `size` bytes in the test's scratch folder.
    static QString imageFile(const char* name, int size, QByteArray* bytes)
    {
        bytes->resize(size);
        for (int i = 0; i < size; ++i)
            (*bytes)[i] = static_cast<char>((i * 7) ^ (i >> 7));
        const QString path = scratchDir() + "/" + name;
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(*bytes);
        return path;
    }

    static quint32 crc16(const QByteArray& bytes)
    {
        return sdo_crc16(reinterpret_cast<const BYTE*>(bytes.constData()), static_cast<size_t>(bytes.size()), 0);
    }

    // An unsigned value of node 5, read as a job of the window's session.
    static quint32 readValue(quint16 index, quint8 subIndex)
    {
        CNetSession* session = CNetSession::current();
        EXPECT_NE(session, nullptr);
        if (session == nullptr)
            return 0xFFFFFFFFu;
        struct SRead {
            std::atomic<bool> done{false};
            bool ok = false;
            quint32 value = 0;
        };
        auto read = std::make_shared<SRead>();
        session->run("test read", [read, index, subIndex](CNetJob& job) {
            std::vector<uint8_t> data;
            const tnet::Outcome o = job.net().read(kNode, index, subIndex, data);
            read->ok = o.ok;
            for (size_t i = 0; i < data.size() && i < 4; ++i)
                read->value |= quint32(data[i]) << (8 * i);
            read->done = true;
        });
        EXPECT_TRUE(waitUntil([read] { return read->done.load(); }));
        EXPECT_TRUE(read->ok) << std::hex << index << ":" << int(subIndex);
        return read->value;
    }

    // Device > Download Program... with `drive` working the dialog; the
    // dialog is closed afterwards in any case.
    void runDialog(const std::function<void(CProgramDialog*)>& drive)
    {
        ModalDriver driver;
        driver.expect([&drive](QWidget* w) {
            auto* dialog = qobject_cast<CProgramDialog*>(w);
            if (dialog == nullptr) {
                ADD_FAILURE() << "the modal widget is no CProgramDialog";
                w->close();
                return;
            }
            drive(dialog);
            if (dialog->isVisible()) {
                dialog->findChild<QPushButton*>("close push button")->click();
                waitUntil([dialog] { return !dialog->isVisible(); });
            }
        });
        showMenu(menu("device menu"));
        QAction* download = action("device download program");
        ASSERT_NE(download, nullptr);
        ASSERT_TRUE(download->isEnabled());
        download->trigger();
        flush();
        expectAllHandled(driver);
    }

    template <class T>
    static T* child(CProgramDialog* dialog, const char* name)
    {
        T* found = dialog->findChild<T*>(name);
        EXPECT_NE(found, nullptr) << name;
        return found;
    }

    static void setFile(CProgramDialog* dialog, const QString& path)
    {
        child<QLineEdit>(dialog, "program file line edit")->setText(path);
    }

    // Presses the button and answers the message box it opens: its text
    // ("" when none came).
    static QString clickForMessageBox(QPushButton* button)
    {
        QString text;
        QTimer answer;
        answer.setInterval(5);
        QObject::connect(&answer, &QTimer::timeout, [&text] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                text = box->text();
                box->accept();
            }
        });
        answer.start();
        button->click();
        return text;
    }

    // The rows of the step list: "name state text".
    static QStringList stepRows(CProgramDialog* dialog)
    {
        QStringList rows;
        auto* list = child<QTreeWidget>(dialog, "program steps list view");
        for (int i = 0; list != nullptr && i < list->topLevelItemCount(); ++i) {
            const QTreeWidgetItem* item = list->topLevelItem(i);
            rows << item->text(0) + " " + item->text(1) + " " + item->text(2);
        }
        return rows;
    }
};

TEST_F(ProgramWindowTest, DownloadsStartsAndChecksTheProgram)
{
    EXPECT_EQ(entries(menu("device menu")->actions()), QStringList({"device info", "device download program"}));
    QAction* download = action("device download program");
    EXPECT_EQ(download->text(), QString("Download &Program..."));
    EXPECT_TRUE(
        download->whatsThis().startsWith("Use the <i>Download Program</i> command from the <i>Device</i> menu to "));

    QByteArray image;
    const QString path = imageFile("firmware.bin", 5000, &image);
    tnet::ProgramResult result;
    QStringList rows;
    runDialog([&](CProgramDialog* dialog) {
        EXPECT_EQ(dialog->windowTitle(), QString("Tessaro - Download Program"));
        EXPECT_TRUE(child<QLabel>(dialog, "program node text label")->text().contains("5"));
        auto* area = child<QSpinBox>(dialog, "program area spin box");
        EXPECT_EQ(area->value(), 1);
        EXPECT_EQ(area->minimum(), 1);
        EXPECT_EQ(area->maximum(), 254);
        EXPECT_TRUE(child<QCheckBox>(dialog, "start program check box")->isChecked());
        auto* verify = child<QCheckBox>(dialog, "check identification check box");
        EXPECT_FALSE(verify->isChecked());
        EXPECT_FALSE(child<QPushButton>(dialog, "cancel push button")->isVisibleTo(dialog));

        setFile(dialog, path);
        verify->setChecked(true);
        // Hexadecimal and decimal, as the user may type them.
        child<QLineEdit>(dialog, "expected product code line edit")->setText("0x1D05");
        child<QLineEdit>(dialog, "expected revision number line edit")->setText("131073");
        child<QPushButton>(dialog, "download push button")->click();
        EXPECT_TRUE(dialog->isRunning());
        EXPECT_TRUE(child<QPushButton>(dialog, "cancel push button")->isVisibleTo(dialog));
        EXPECT_FALSE(child<QPushButton>(dialog, "download push button")->isEnabled());
        ASSERT_TRUE(waitUntil([dialog] { return !dialog->isRunning(); }));
        result = dialog->result();
        rows = stepRows(dialog);
        EXPECT_TRUE(child<QLabel>(dialog, "program progress text label")->text().startsWith("5000 of 5000 bytes"))
            << child<QLabel>(dialog, "program progress text label")->text().toStdString();
        EXPECT_EQ(child<QProgressBar>(dialog, "program progress bar")->value(),
                  child<QProgressBar>(dialog, "program progress bar")->maximum());
        EXPECT_TRUE(child<QLabel>(dialog, "program result text label")->text().contains("started"));
        EXPECT_FALSE(child<QPushButton>(dialog, "cancel push button")->isVisibleTo(dialog));
    });

    EXPECT_TRUE(result.ok) << result.error;
    EXPECT_TRUE(result.started);
    EXPECT_FALSE(result.cancelled);
    const char* steps[] = {"stop", "clear", "download", "start", "boot-up", "identification", "identity"};
    ASSERT_EQ(rows.size(), 7) << rows.join("\n").toStdString();
    for (int i = 0; i < 7; ++i)
        EXPECT_TRUE(rows[i].startsWith(QString("%1 done ").arg(steps[i]))) << rows[i].toStdString();
    EXPECT_EQ(statusText(), QString("Program downloaded into node #5"));
    // The node holds and runs the program the file holds.
    EXPECT_EQ(readValue(0x1F56, 1), crc16(image));
    EXPECT_EQ(readValue(0x1F51, 1), 1u);
}

// Refused in the dialog before anything is sent, and a step that fails on
// the node: its text in the dialog and in the status bar.
TEST_F(ProgramWindowTest, RefusalsSendNothingAndAFailedStepIsShown)
{
    const quint32 before = readValue(0x1F51, 1);
    QByteArray image;
    const QString path = imageFile("other.bin", 300, &image);
    tnet::ProgramResult result;
    QStringList rows;
    QString resultText;
    runDialog([&](CProgramDialog* dialog) {
        auto* download = child<QPushButton>(dialog, "download push button");
        auto* product = child<QLineEdit>(dialog, "expected product code line edit");
        const struct {
            QString file;
            QString product;
            QString said;
        } refusals[] = {
            {scratchDir() + "/missing.bin", "", "cannot be read"},
            {"", "", "Choose the program file first."},
            {path, "0xZZ", "'0xZZ' is no product code"},
            {path, "-5", "'-5' is no product code"},
        };
        for (const auto& r : refusals) {
            SCOPED_TRACE(r.said.toStdString());
            setFile(dialog, r.file);
            product->setText(r.product);
            EXPECT_TRUE(clickForMessageBox(download).contains(r.said));
            EXPECT_FALSE(dialog->isRunning());
            EXPECT_TRUE(stepRows(dialog).isEmpty());
        }
        // Nothing reached the node.
        EXPECT_EQ(readValue(0x1F51, 1), before);

        product->setText("0x1234");
        download->click();
        ASSERT_TRUE(waitUntil([dialog] { return !dialog->isRunning(); }));
        result = dialog->result();
        rows = stepRows(dialog);
        resultText = child<QLabel>(dialog, "program result text label")->text();
    });
    EXPECT_FALSE(result.ok);
    EXPECT_FALSE(result.cancelled);
    ASSERT_FALSE(rows.isEmpty());
    EXPECT_TRUE(rows.last().startsWith("identity failed ")) << rows.last().toStdString();
    EXPECT_TRUE(rows.last().contains("expected 0x00001234")) << rows.last().toStdString();
    EXPECT_TRUE(resultText.contains(QString::fromStdString(result.error))) << resultText.toStdString();
    EXPECT_TRUE(statusText().startsWith("Download Program failed: ")) << statusText().toStdString();
    EXPECT_TRUE(statusText().contains("expected 0x00001234")) << statusText().toStdString();
    EXPECT_EQ(readValue(0x1F56, 1), crc16(image));
}

// A flash of 20 kB/s makes a download of 200 kB take ten seconds: the
// dialog shows the progress as it comes, and Cancel (or Close) half-way
// aborts the transfer; the node then holds no program.
class SlowFlashTest : public ProgramWindowTest
{
protected:
    std::vector<std::string> extra() const override { return {"--flash-rate", "20000"}; }
};

TEST_F(SlowFlashTest, CancelOrCloseHalfWayLeavesTheAreaEmpty)
{
    QByteArray image;
    const QString path = imageFile("long.bin", 200000, &image);
    for (const char* button : {"cancel push button", "close push button"}) {
        SCOPED_TRACE(button);
        tnet::ProgramResult result;
        QStringList rows;
        bool closedWhenStopped = false;
        runDialog([&](CProgramDialog* dialog) {
            setFile(dialog, path);
            child<QPushButton>(dialog, "download push button")->click();
            // The window takes the progress while the job runs: the bar
            // moves, and then the text moves on.
            auto* bar = child<QProgressBar>(dialog, "program progress bar");
            auto* text = child<QLabel>(dialog, "program progress text label");
            ASSERT_TRUE(waitUntil([bar] { return bar->value() > 0; }));
            const QString first = text->text();
            ASSERT_TRUE(waitUntil([text, first] { return text->text() != first; })) << first.toStdString();
            EXPECT_TRUE(text->text().contains(" of 200000 bytes")) << text->text().toStdString();
            EXPECT_TRUE(text->text().contains("KiB/s")) << text->text().toStdString();
            ASSERT_TRUE(dialog->isRunning());

            child<QPushButton>(dialog, button)->click();
            ASSERT_TRUE(waitUntil([dialog] { return !dialog->isRunning(); }));
            closedWhenStopped = !dialog->isVisible();
            result = dialog->result();
            rows = stepRows(dialog);
        });
        EXPECT_EQ(closedWhenStopped, std::string(button) == "close push button");
        EXPECT_TRUE(result.cancelled);
        EXPECT_FALSE(result.started);
        EXPECT_FALSE(result.ok);
        ASSERT_FALSE(rows.isEmpty());
        EXPECT_TRUE(rows.last().startsWith("download failed ")) << rows.join("\n").toStdString();
        EXPECT_EQ(statusText(), QString("Download Program cancelled"));
        // The node dropped the half program: the area is empty.
        EXPECT_EQ(readValue(0x1F51, 1), 3u);
    }
}

}  // namespace
