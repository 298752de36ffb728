/*
 * CDictionaryValues: the values of a dictionary window's tree.
 *
 * The dictionary window (CMDIWindow) shows the object dictionary of its
 * data sheet as a tree of names; this part adds what the node holds.  It
 * owns the window's value store and, for a connected document, shows every
 * value in a second column of the tree, in the window's display mode:
 * values read as text, failed reads in grey italics with their reason.  In
 * compare mode a value that differs from the data sheet's default is marked.
 * It notes which tree item shows which object or entry (from the item texts,
 * as the window's selection reads them), which also serves the filter of the
 * "Values" tool bar: by index or by name.
 *
 * The window tells it when the tree has been filled; the tree and the
 * dictionary are the window's and never change, the node and the display
 * mode are asked of the window when they are needed.
 */
#ifndef DICTIONARYVALUES_H
#define DICTIONARYVALUES_H

#include <QHash>
#include <QObject>
#include <QString>

class CCANopen;
class CCANopenObjectEntry;
class CMDIWindow;
class CValueStore;
class QTreeWidget;
class QTreeWidgetItem;

class CDictionaryValues : public QObject
{
    Q_OBJECT

public:
    /* The tree and the dictionary are the window's; the values part is the
     * window's child. */
    CDictionaryValues(CMDIWindow& window, QTreeWidget* tree, const CCANopen& dictionary);

    /* The values read from the node. */
    CValueStore& store() { return *m_values; }
    const CValueStore& store() const { return *m_values; }

    /* The window has filled its tree: a connected document gets the value
     * column; the items are noted and the values shown. */
    void treeFilled();
    /* Shows every value again (after a new display mode, for instance). */
    void showAllValues();
    /* Compare mode on or off; the values are shown again with their marks. */
    void setCompareWithDefaults(bool on);
    /* How many values are marked as differing from their default. */
    int differingCount() const;
    /* Shows only the objects and entries whose index or name matches text;
     * an empty text shows every item again. */
    void filter(const QString& text);

    static const char* version();

private:
    struct SItemInfo {
        quint16 index = 0;
        quint8 subIndex = 0;
        bool object = false;    // an object item (else an entry item)
        bool hasValue = false;  // shows the value of (index, subIndex)
    };
    /* Notes which item shows which object or entry (from the item texts). */
    void indexDictionaryItems();
    void showValue(quint16 index, quint8 subIndex);
    void markValue(QTreeWidgetItem* item, const CCANopenObjectEntry* entry);
    CCANopenObjectEntry* entryOf(quint16 index, quint8 subIndex) const;
    /* Gives the value column room next to the names once values arrive. */
    void makeRoomForValues();

    CMDIWindow& m_window;
    QTreeWidget* m_dictionaryListView;
    const CCANopen& m_dictionary;
    CValueStore* m_values = nullptr;
    QHash<QTreeWidgetItem*, SItemInfo> m_itemInfo;
    QHash<quint32, QTreeWidgetItem*> m_valueItems;
    mutable QHash<quint16, int> m_objectPositions;  // first position of each index, see entryOf
    bool m_valueColumn = false;                     // the tree shows values (connected document)
    bool m_valueRoomMade = false;
    bool m_compare = false;  // compare mode: values that differ from their default are marked
};

#endif  // DICTIONARYVALUES_H
