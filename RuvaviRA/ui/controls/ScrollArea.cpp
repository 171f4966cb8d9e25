#include "RuvaviRA/ui/controls/ScrollArea.h"

#include "RuvaviRA/ui/controls/PageFocus.h"

namespace virodo {

ScrollArea::ScrollArea(QWidget* parent) : QScrollArea(parent) { }

bool ScrollArea::focusNextPrevChild(bool next)
{
    return PageFocus::isKeyboardMove() ? QScrollArea::focusNextPrevChild(next) : QWidget::focusNextPrevChild(next);
}

} // namespace virodo
