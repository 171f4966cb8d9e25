#pragma once

#include <map>
#include <string>
#include <vector>

#include <QLayout>
#include <QWidget>

namespace virodo {

// The widgets of a list whose items have an identity (a product identifier): while a key stays in the
// list its widget stays too, refreshed with the current item and moved to the item's place, so hover and
// running animations survive a reload; a new key gets a new widget; a widget whose key is gone is hidden
// and deleted once the events that may still reach it have run. The first of equal keys counts.
template <class Widget>
class KeyedWidgets {
public:
    // `make(item)` builds the widget of a new key, `refresh(widget, item)` updates a kept one and
    // `place(widget, index)` puts it at its index in the layout.
    template <class Item, class KeyOf, class Make, class Refresh, class Place>
    void sync(const std::vector<Item>& items, KeyOf keyOf, Make make, Refresh refresh, Place place)
    {
        std::map<std::string, Widget*> kept;
        m_order.clear();
        for (const auto& item : items) {
            std::string key = keyOf(item);
            if (kept.contains(key))
                continue;
            Widget* widget = nullptr;
            if (const auto found = m_widgets.find(key); found != m_widgets.end()) {
                widget = found->second;
                m_widgets.erase(found);
                refresh(*widget, item);
            } else {
                widget = make(item);
            }
            place(widget, static_cast<int>(m_order.size()));
            // At once: a widget added to a shown parent would otherwise appear only with the next events.
            widget->show();
            kept.emplace(key, widget);
            m_order.push_back(std::move(key));
        }
        for (auto& [key, widget] : m_widgets) {
            if (auto* layout = widget->parentWidget() ? widget->parentWidget()->layout() : nullptr)
                layout->removeWidget(widget);
            widget->hide();
            widget->deleteLater();
        }
        m_widgets = std::move(kept);
    }

    Widget* find(const std::string& key) const
    {
        const auto found = m_widgets.find(key);
        return found == m_widgets.end() ? nullptr : found->second;
    }

    // The widgets in the order of the list.
    std::vector<Widget*> inOrder() const
    {
        std::vector<Widget*> widgets;
        for (const auto& key : m_order)
            widgets.push_back(m_widgets.at(key));
        return widgets;
    }

private:
    std::map<std::string, Widget*> m_widgets;
    std::vector<std::string> m_order;
};

// Moves `widget` to `index` of a box layout, adding it when it is not there yet.
inline void placeInBox(QBoxLayout* layout, QWidget* widget, int index)
{
    layout->removeWidget(widget);
    layout->insertWidget(index, widget);
}

// Empties a layout of the widgets it holds, deleting them once their pending events have run.
inline void clearLayout(QLayout* layout)
{
    while (auto* item = layout->takeAt(0)) {
        if (auto* widget = item->widget()) {
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
}

} // namespace virodo
