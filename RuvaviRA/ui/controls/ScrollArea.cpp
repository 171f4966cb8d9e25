#include "RuvaviRA/ui/controls/ScrollArea.h"

#include "RuvaviRA/ui/controls/PageFocus.h"

namespace virodo {

ScrollArea::ScrollArea(QWidget* parent) : QScrollArea(parent) { }

bool ScrollArea::focusNextPrevChild(bool next)
{
    if (PageFocus::focusStands(*this))
        return QScrollArea::focusNextPrevChild(next);
    // Past QScrollArea's own on purpose: it is what scrolls.
    return QWidget::focusNextPrevChild(next); // NOLINT(bugprone-parent-virtual-call)
}

} // namespace virodo
