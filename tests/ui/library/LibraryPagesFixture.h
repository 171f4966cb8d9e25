#pragma once

#include <optional>
#include <string>
#include <vector>

#include <QApplication>
#include <QLabel>
#include <QList>
#include <QWidget>

#include "RuvaviRA/ui/controls/Animations.h"
#include "RuvaviRA/ui/library/ProductViews.h"
#include "model/ModelFixture.h"

namespace virodo::testing {

// The library views over the real model, signed in at the fake account service (animations are off in
// every test, so each look is its end state at once).
class LibraryViewsTest : public ModelTest {
protected:
    static Release release(std::string version, Timestamp releasedAt, std::string notes = "")
    {
        return sample::release(std::move(version),
                               {.releasedAt = releasedAt, .notes = std::move(notes), .size = 48'213'000});
    }

    static Product product(std::string id, std::string name, std::optional<Release> latest,
                           ProductVirodo virodo = ProductVirodo::paid(),
                           ProductStatus status = ProductStatus::available())
    {
        return sample::product(std::move(id),
                               {.name = std::move(name),
                                .tagline = "A tagline",
                                .category = "Dynamics",
                                .status = std::move(status),
                                .virodo = std::move(virodo),
                                .formats = {PluginFormat::clap(), PluginFormat::au()},
                                .latestRelease = std::move(latest)});
    }

    // Every widget of the type named `objectName` under `root`, in creation order.
    template <class Widget = QWidget>
    static QList<Widget*> named(QWidget& root, const char* objectName)
    {
        return root.findChildren<Widget*>(objectName);
    }

    template <class Widget = QWidget>
    static Widget* forProduct(QWidget& root, const char* objectName, const std::string& productId)
    {
        for (auto* widget : root.findChildren<Widget*>(objectName))
            if (widget->property("productId").toString().toStdString() == productId)
                return widget;
        return nullptr;
    }

    // The text of the label named `objectName` under `root`, or "<hidden>" when it is not shown.
    static QString text(QWidget& root, const char* objectName)
    {
        auto* label = root.findChild<QLabel*>(objectName);
        return label && label->isVisibleTo(&root) ? label->text() : QString("<hidden>");
    }

    static bool isShown(QWidget& root, const char* objectName)
    {
        auto* widget = root.findChild<QWidget*>(objectName);
        return widget && widget->isVisibleTo(&root);
    }

    // Lays the widget out at a size and runs pending events, as a shown window would.
    static void show(QWidget& widget, QSize size = {1220, 800})
    {
        widget.resize(size);
        widget.show();
        QApplication::processEvents();
    }
};

} // namespace virodo::testing
