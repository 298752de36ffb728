/*
 * CDcfCommands: "Save Values As DCF..." and "Apply DCF..." of the "Values"
 * tool bar of a dictionary window.
 *
 * Saving writes the window's data sheet as a device configuration file with
 * the values read from the node (the file is replaced whole, never left
 * half written).  Applying loads a DCF-file, compares its values with the
 * node's in a dry run, shows the differences (CApplyDcfDialog) and, once
 * the user agrees, writes the file's values to the node; the values written
 * go into the window's value store.  The bus work runs as jobs of the tool
 * bar (CValuesToolBar), with its progress bar and Cancel.  Every question
 * and report is a dialog of the window.
 */
#ifndef DCFCOMMANDS_H
#define DCFCOMMANDS_H

#include <QObject>
#include <QString>

#include <memory>

class CMDIWindow;
class CValueStore;
class CValuesToolBar;
namespace tnet {
class DataSheet;
struct ApplyResult;
}  // namespace tnet

class CDcfCommands : public QObject
{
    Q_OBJECT

public:
    /* The commands of the window's tool bar, working on the window's values;
     * a child of the tool bar. */
    CDcfCommands(CMDIWindow& window, CValueStore& values, CValuesToolBar& toolBar);

    static const char* version();

public slots:
    void saveValuesAsDcf();
    void applyDcf();

signals:
    /* A status text for the window's status bar. */
    void message(const QString& text);

private:
    /* The second half of Apply DCF: shows the dry run's differences, asks,
     * and writes the file's values as a job. */
    void confirmApply(const QString& path, std::shared_ptr<const tnet::DataSheet> sheet,
                      std::shared_ptr<const tnet::ApplyResult> dryRun);
    void reportApply(const QString& path, std::shared_ptr<const tnet::DataSheet> sheet,
                     std::shared_ptr<const tnet::ApplyResult> result, bool cancelled);
    /* The window's node and data sheet. */
    unsigned char nodeId() const;
    const QString& fileName() const;

    CMDIWindow& m_window;
    CValueStore* m_values;
    CValuesToolBar& m_toolBar;
};

#endif  // DCFCOMMANDS_H
