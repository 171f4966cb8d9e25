/*
 * Keeps a layout's items in a list in the order they were added and owns them. Each add or removal
 * invalidates the layout so Qt lays it out again; placing the items is left to subclasses.
 */
#include "RuvaviRA/ui/layouts/ItemListLayout.h"

namespace virodo {

ItemListLayout::ItemListLayout(QWidget* parent) : QLayout(parent) { setContentsMargins(0, 0, 0, 0); }

// The layout owns its items, so any still held are deleted here.
ItemListLayout::~ItemListLayout() { qDeleteAll(m_items); }

void ItemListLayout::addItem(QLayoutItem* item)
{
    m_items.append(item);
    invalidate();
}

int ItemListLayout::count() const { return static_cast<int>(m_items.size()); }

// QList::value returns nullptr for an index out of range, which is what QLayout expects at the end
// of iteration.
QLayoutItem* ItemListLayout::itemAt(int index) const { return m_items.value(index); }

QLayoutItem* ItemListLayout::takeAt(int index)
{
    if (index < 0 || index >= m_items.size())
        return nullptr;
    QLayoutItem* item = m_items.takeAt(index);
    // Ownership passes to the caller, who must delete the item or re-add it.
    invalidate();
    return item;
}

int ItemListLayout::itemHeight(const QLayoutItem* item, int width)
{
    return item->hasHeightForWidth() ? item->heightForWidth(width) : item->sizeHint().height();
}

} // namespace virodo
