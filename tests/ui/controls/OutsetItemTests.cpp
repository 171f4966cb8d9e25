/*
 * insertOutset puts a fixed-size control into a column layout through an item whose size is the
 * control's hint less its room margins. The layout places that inner rect, and the widget spreads
 * over the room around it. For a 110×26 control with room (5, 3, 5, 3), the item is 100×20 and the
 * widget sits 5 left of it and 3 above it.
 */
#include "RuvaviRA/ui/controls/OutsetItem.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QVBoxLayout>
#include <QWidget>

namespace virodo {
namespace {

// A widget of a fixed size, as a link with its ring's room is.
class Fixed : public QWidget {
public:
    QSize sizeHint() const override { return {110, 26}; }
};

TEST(OutsetItemTest, TheLayoutPlacesTheInnerRectAndTheWidgetTakesItsRoomAroundIt)
{
    const QMargins room(5, 3, 5, 3);
    struct Case {
        const char* name;
        Qt::Alignment alignment;
        int innerX; // in a column 300 wide that starts at 20
    };
    const Case cases[] = {
        {"leading", Qt::AlignLeft, 20},
        {"trailing", Qt::AlignRight, 320 - 100},
        {"centred", Qt::AlignHCenter, 20 + (300 - 100) / 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QWidget parent;
        auto* column = new QVBoxLayout(&parent);
        column->setContentsMargins(20, 10, 20, 10);
        column->setSpacing(0);
        auto* above = new QWidget;
        above->setFixedHeight(30);
        column->addWidget(above);
        auto* control = new Fixed;
        control->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        insertOutset(*column, -1, control, room, c.alignment);
        column->addStretch(1);
        EXPECT_EQ(control->parentWidget(), &parent);
        parent.resize(340, 200);
        parent.show();
        QApplication::processEvents();

        const auto* item = column->itemAt(column->indexOf(control));
        EXPECT_EQ(item->sizeHint(), QSize(100, 20));
        // y 40 is the top margin of 10 plus the 30-high widget above.
        EXPECT_EQ(item->geometry(), QRect(c.innerX, 40, 100, 20));
        EXPECT_EQ(control->geometry(), QRect(c.innerX - 5, 37, 110, 26));
        EXPECT_EQ(column->sizeHint().height(), 10 + 30 + 20 + 10) << "the room takes no place of its own";

        delete control;
        EXPECT_EQ(column->count(), 2) << "a deleted widget leaves the layout";
    }
}

} // namespace
} // namespace virodo
