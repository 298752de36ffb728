/*
 * The values of a dictionary window's tree (see DictionaryValues.h).
 */
#include "app/DictionaryValues.h"
#include "app/DictionaryValues_vcsid.h"

#include "app/MDIWindow.h"
#include "app/ValueStore.h"

#include "access/ParamValue.h"

#include "dic/CANopen.h"
#include "dic/CANopenObject.h"
#include "dic/CANopenObjectEntry.h"

#include "net/NetValue.h"

#include <QBrush>
#include <QFont>
#include <QFontMetrics>
#include <QSplitter>
#include <QTreeWidget>

#include <cctype>
#include <functional>
#include <string>
#include <vector>

namespace {

/* Every change of an item's data tells the view, even when the data stays
 * as it was; showing the values of a large dictionary would spend most of
 * its time there.  These change an item only where its data differs (an
 * unset role counts as empty). */
void setItemData(QTreeWidgetItem* item, int column, int role, const QVariant& value)
{
    const QVariant old = item->data(column, role);
    const bool empty = !value.isValid() || (value.typeId() == QMetaType::QString && value.toString().isEmpty());
    if (old.isValid() ? old == value : empty)
        return;
    item->setData(column, role, value);
}

void setItemFont(QTreeWidgetItem* item, const QFont& font)
{
    if (item->font(1) != font)
        item->setFont(1, font);
}

// The background of a value that differs from its default.
const QColor kDiffersColour(0xFF, 0xE0, 0x8A);

QByteArray toBytes(const std::vector<uint8_t>& data)
{
    return QByteArray(reinterpret_cast<const char*>(data.data()), static_cast<int>(data.size()));
}

/* Two values of one type are the same value: a visible string up to its first
 * zero byte, a fixed-size number in the type's width, anything else byte for
 * byte. */
bool sameValue(const tnet::ValueType& type, const QByteArray& a, const QByteArray& b)
{
    if (type.kind == tnet::ValueKind::Text) {
        const int za = a.indexOf('\0');
        const int zb = b.indexOf('\0');
        return a.left(za < 0 ? a.size() : za) == b.left(zb < 0 ? b.size() : zb);
    }
    if (type.size > 0) {
        QByteArray x = a.left(type.size), y = b.left(type.size);
        x.append(QByteArray(type.size - x.size(), '\0'));
        y.append(QByteArray(type.size - y.size(), '\0'));
        return x == y;
    }
    return a == b;
}

}  // namespace

CDictionaryValues::CDictionaryValues(CMDIWindow& window, QTreeWidget* tree, const CCANopen& dictionary)
    : QObject(&window)
    , m_window(window)
    , m_dictionaryListView(tree)
    , m_dictionary(dictionary)
{
    m_values = new CValueStore(this);
    connect(m_values, &CValueStore::changed, this, &CDictionaryValues::showValue);
    connect(m_values, &CValueStore::cleared, this, &CDictionaryValues::showAllValues);
}

void CDictionaryValues::treeFilled()
{
    // A connected document shows the values read from its node in a second
    // column; an off-line one keeps the single column of names.
    if (m_window.isConnected()) {
        m_valueColumn = true;
        m_dictionaryListView->setColumnCount(2);
        m_dictionaryListView->headerItem()->setText(1, tr("Value"));
    }
    indexDictionaryItems();
    // The new items show nothing yet, as an entry not read does: only the
    // entries the store knows need showing.
    if (m_valueColumn) {
        const QList<quint32> known = m_values->keys();
        for (quint32 key : known)
            showValue(CValueStore::indexOf(key), CValueStore::subIndexOf(key));
    }
}

/* Walks the tree once and notes, from the item texts as the selection reads
 * them, which object or entry each item shows. */
void CDictionaryValues::indexDictionaryItems()
{
    m_itemInfo.clear();
    m_valueItems.clear();
    // About as many items as objects and entries: room made once.
    int expected = 0;
    for (int i = 0; i < m_dictionary.m_objectArray.count(); ++i)
        if (const CCANopenObject* object = m_dictionary.m_objectArray[i])
            expected += 1 + static_cast<int>(object->m_objectEntryArray.count());
    m_itemInfo.reserve(expected);
    m_valueItems.reserve(expected);

    // Each text is read once; the children learn from their parent whether
    // it has a text and which number it reads as.
    struct SParent {
        bool hasText = false;
        bool numbered = false;
        unsigned long number = 0;
    };
    std::vector<std::pair<QTreeWidgetItem*, SParent>> pending;
    for (int i = 0; i < m_dictionaryListView->topLevelItemCount(); ++i)
        pending.emplace_back(m_dictionaryListView->topLevelItem(i), SParent());
    while (!pending.empty()) {
        QTreeWidgetItem* item = pending.back().first;
        const SParent parent = pending.back().second;
        pending.pop_back();
        const QString text = item->text(0);
        SParent self;
        self.hasText = !text.isEmpty();
        self.numbered = CMDIWindow::readItemText(text, self.number);
        if (item->parent() && parent.hasText && self.numbered) {
            SItemInfo info;
            if (parent.numbered) {
                info.index = static_cast<quint16>(parent.number);
                info.subIndex = static_cast<quint8>(self.number);
                info.hasValue = true;
            } else {
                info.index = static_cast<quint16>(self.number);
                info.object = true;
                info.hasValue = item->childCount() == 0;
            }
            if (info.hasValue && entryOf(info.index, info.subIndex) == nullptr)
                info.hasValue = false;
            m_itemInfo.insert(item, info);
            if (info.hasValue)
                m_valueItems.insert(CValueStore::key(info.index, info.subIndex), item);
        }
        for (int i = item->childCount() - 1; i >= 0; --i)
            pending.emplace_back(item->child(i), self);
    }
}

/* The dictionary's own search walks every object; the tree asks once per
 * item, so the first position of each index is looked up in a table made
 * when it is first needed (the dictionary does not change once loaded). */
CCANopenObjectEntry* CDictionaryValues::entryOf(quint16 index, quint8 subIndex) const
{
    if (m_objectPositions.isEmpty()) {
        for (int i = m_dictionary.m_objectArray.count() - 1; i >= 0; --i)
            if (const CCANopenObject* object = m_dictionary.m_objectArray[i])
                m_objectPositions.insert(object->getIndex(), i);
    }
    const int position = m_objectPositions.value(index, -1);
    CCANopenObject* object = position >= 0 ? m_dictionary.m_objectArray[position] : nullptr;
    const int entryPosition = object ? object->find(subIndex) : -1;
    return entryPosition >= 0 ? object->m_objectEntryArray[entryPosition] : nullptr;
}

void CDictionaryValues::showValue(quint16 index, quint8 subIndex)
{
    if (!m_valueColumn)
        return;
    QTreeWidgetItem* item = m_valueItems.value(CValueStore::key(index, subIndex));
    const CCANopenObjectEntry* entry = item ? entryOf(index, subIndex) : nullptr;
    if (!entry)
        return;
    const CValueStore::SValue v = m_values->value(index, subIndex);
    QFont font = item->font(1);
    font.setItalic(v.state == CValueStore::stateFailed);
    setItemFont(item, font);
    switch (v.state) {
    case CValueStore::stateNotRead:
        setItemData(item, 1, Qt::DisplayRole, QString());
        setItemData(item, 1, Qt::ForegroundRole, QVariant());
        setItemData(item, 1, Qt::ToolTipRole, QString());
        break;
    case CValueStore::stateRead:
        setItemData(item, 1, Qt::DisplayRole,
                    CParamValue::format(entry->getDataType(), v.bytes, m_window.getDisplayMode()));
        setItemData(item, 1, Qt::ForegroundRole, QVariant());
        setItemData(item, 1, Qt::ToolTipRole, tr("Value read from node #%1").arg(m_window.getNodeId()));
        break;
    case CValueStore::stateFailed:
        setItemData(item, 1, Qt::DisplayRole, v.error);
        setItemData(item, 1, Qt::ForegroundRole,
                    QBrush(m_dictionaryListView->palette().color(QPalette::Disabled, QPalette::Text)));
        setItemData(item, 1, Qt::ToolTipRole, tr("The value could not be read: %1").arg(v.error));
        break;
    }
    markValue(item, entry);
    if (v.state != CValueStore::stateNotRead)
        makeRoomForValues();
}

void CDictionaryValues::showAllValues()
{
    if (!m_valueColumn)
        return;
    for (auto it = m_valueItems.cbegin(); it != m_valueItems.cend(); ++it)
        showValue(CValueStore::indexOf(it.key()), CValueStore::subIndexOf(it.key()));
}

/* In compare mode a read value that differs from the entry's default (read
 * by the data sheet's rules, $NODEID included) gets a coloured background
 * and says so in its tool tip; outside it, or for a value that matches or
 * has no default, the mark is taken away. */
void CDictionaryValues::markValue(QTreeWidgetItem* item, const CCANopenObjectEntry* entry)
{
    bool differs = false;
    QString defaultText;
    const CValueStore::SValue v = m_values->value(m_itemInfo.value(item).index, m_itemInfo.value(item).subIndex);
    if (m_compare && v.state == CValueStore::stateRead) {
        defaultText = entry->getDefaultValue().trimmed();
        const tnet::ValueType* type = tnet::typeByDataType(entry->getDataType());
        std::vector<uint8_t> bytes;
        std::string why;
        if (type && !defaultText.isEmpty()
            && tnet::parseSheetValue(*type, defaultText.toStdString(), m_window.getNodeId(), bytes, why))
            differs = !sameValue(*type, v.bytes, toBytes(bytes));
    }
    for (int column = 0; column < 2; ++column)
        setItemData(item, column, Qt::BackgroundRole, differs ? QVariant(QBrush(kDiffersColour)) : QVariant());
    QFont font = item->font(1);
    font.setBold(differs);
    setItemFont(item, font);
    if (differs)
        setItemData(item, 1, Qt::ToolTipRole, tr("The value differs from the default value %1").arg(defaultText));
    else if (v.state == CValueStore::stateRead)
        setItemData(item, 1, Qt::ToolTipRole, tr("Value read from node #%1").arg(m_window.getNodeId()));
}

void CDictionaryValues::makeRoomForValues()
{
    if (m_valueRoomMade || !m_window.isVisible())
        return;
    m_valueRoomMade = true;
    // The tree gets the width of its names plus room for a value, as far as
    // the form's own minimum allows.
    auto* splitter = qobject_cast<QSplitter*>(m_dictionaryListView->parentWidget());
    if (!splitter || splitter->count() != 2)
        return;
    const QList<int> sizes = splitter->sizes();
    const int total = sizes.value(0) + sizes.value(1);
    const int formMinimum = splitter->widget(1)->minimumSizeHint().width();
    const int want = m_dictionaryListView->columnWidth(0)
                     + m_dictionaryListView->fontMetrics().horizontalAdvance(QStringLiteral("0x00000000 ")) * 2
                     + m_dictionaryListView->frameWidth() * 2 + 24;
    const int tree = qMin(qMax(want, sizes.value(0)), total - formMinimum);
    if (tree > sizes.value(0))
        splitter->setSizes({tree, total - tree});
}

void CDictionaryValues::setCompareWithDefaults(bool on)
{
    m_compare = on;
    showAllValues();
}

int CDictionaryValues::differingCount() const
{
    int differing = 0;
    for (auto it = m_valueItems.cbegin(); it != m_valueItems.cend(); ++it)
        if (it.value()->background(1).style() != Qt::NoBrush)
            ++differing;
    return differing;
}

void CDictionaryValues::filter(const QString& text)
{
    const QString wanted = text.trimmed();
    QString hex = wanted;
    if (hex.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
        hex = hex.mid(2);
    bool isHex = !hex.isEmpty() && hex.size() <= 4;
    for (const QChar c : hex)
        isHex = isHex && std::isxdigit(static_cast<unsigned char>(c.toLatin1()));
    hex = hex.toLower();

    // An object is shown when its index starts with the typed hexadecimal
    // digits or its name holds the text (then with all its entries), or when
    // one of its entries' names holds the text (then with those entries);
    // the categories above shown items stay, opened, the others go.
    std::function<bool(QTreeWidgetItem*, bool)> visit = [&](QTreeWidgetItem* item, bool parentMatches) -> bool {
        bool shown;
        if (wanted.isEmpty()) {
            shown = true;
            for (int i = 0; i < item->childCount(); ++i)
                visit(item->child(i), true);
        } else {
            const auto info = m_itemInfo.constFind(item);
            bool matches = parentMatches;
            if (info != m_itemInfo.cend()) {
                if (info->object && isHex
                    && QString::number(info->index, 16).rightJustified(4, QLatin1Char('0')).startsWith(hex))
                    matches = true;
                // The name: the item's text after "<hex>:" (read here, not
                // kept for every item, so that opening stays quick).
                const QString text = item->text(0);
                if (QStringView(text)
                        .mid(text.indexOf(QLatin1Char(':')) + 1)
                        .trimmed()
                        .contains(wanted, Qt::CaseInsensitive))
                    matches = true;
            }
            const bool passDown = matches && info != m_itemInfo.cend();
            bool childShown = false;
            for (int i = 0; i < item->childCount(); ++i)
                childShown = visit(item->child(i), passDown) || childShown;
            shown = (matches && info != m_itemInfo.cend()) || childShown || item->parent() == nullptr;
            if (childShown && !(info != m_itemInfo.cend() && matches && info->object))
                item->setExpanded(true);
        }
        item->setHidden(!shown);
        return shown;
    };
    for (int i = 0; i < m_dictionaryListView->topLevelItemCount(); ++i)
        visit(m_dictionaryListView->topLevelItem(i), false);
}

const char* CDictionaryValues::version()
{
    return VCS_ID;
}
