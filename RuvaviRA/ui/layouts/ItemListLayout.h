#pragma once

#include <QLayout>
#include <QList>

namespace virodo {

// The bookkeeping every hand-written layout of the windows shares: its items in a list in the order added,
// owned and deleted with the layout, no margins of its own; a subclass places them. Height-for-width
// throughout, since the pages' columns reflow as the window narrows.
class ItemListLayout : public QLayout {
    Q_OBJECT

public:
    ~ItemListLayout() override;

    void addItem(QLayoutItem* item) override;
    int count() const override;
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;

    // The height `item` needs at `width`: by its height-for-width where it has one, else its hint.
    static int itemHeight(const QLayoutItem* item, int width);

protected:
    explicit ItemListLayout(QWidget* parent);

    const QList<QLayoutItem*>& items() const { return m_items; }
    QList<QLayoutItem*>& items() { return m_items; }

private:
    QList<QLayoutItem*> m_items;
};

} // namespace virodo
