/*
 * Builds a bare page widget holding one heading in the theme's display font and text colour, in a
 * padded vertical column owned by `parent`.
 */
#include "RuvaviRA/PlaceholderPage.h"

#include <QLabel>
#include <QVBoxLayout>

#include "RuvaviRA/Theme.h"

namespace virodo {

QWidget* PlaceholderPage::make(const QString& title, const QString& objectName, Qt::Alignment alignment,
                               QWidget* parent)
{
    auto* page = new QWidget(parent);
    page->setObjectName(objectName);
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(32, 8, 32, 32);
    auto* heading = new QLabel(title, page);
    heading->setFont(Theme::display(28, QFont::DemiBold));
    QPalette palette = heading->palette();
    palette.setColor(QPalette::WindowText, Theme::text());
    heading->setPalette(palette);
    column->addWidget(heading, 0, alignment);
    // Without vertical centring, a trailing stretch pushes the heading to the top. With
    // AlignVCenter, the lone heading is centred.
    if (!(alignment & Qt::AlignVCenter))
        column->addStretch(1);
    return page;
}

} // namespace virodo
