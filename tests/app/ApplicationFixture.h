#pragma once

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QMainWindow>
#include <QString>
#include <QTest>
#include <QWidget>

#include "RuvaviRA/model/AppSettings.h"
#include "RuvaviRA/model/PreferenceStore.h"
#include "app/Application.h"
#include "model/ModelFixture.h"
#include "support/DevelopmentServer.h"
#include "support/TempHome.h"

namespace virodo::testing {

// The application's own runtime folder, where it listens for later launches: one per test, so that tests
// running side by side never hand their links to one another.
class RuntimeFolder {
public:
    explicit RuntimeFolder(const std::filesystem::path& path)
        : m_saved(std::getenv("XDG_RUNTIME_DIR") ? std::optional<std::string>(std::getenv("XDG_RUNTIME_DIR"))
                                                 : std::nullopt)
    {
        std::filesystem::create_directories(path);
        std::filesystem::permissions(path, std::filesystem::perms::owner_all);
        setenv("XDG_RUNTIME_DIR", path.c_str(), 1);
    }
    ~RuntimeFolder()
    {
        if (m_saved)
            setenv("XDG_RUNTIME_DIR", m_saved->c_str(), 1);
        else
            unsetenv("XDG_RUNTIME_DIR");
    }

private:
    std::optional<std::string> m_saved;
};

// The whole application in this process against the development server program, in a private home whose
// settings already name that server (custom only because its port is free, not 8787). The tests drive it
// through the widgets by their object names, as a user would with the pointer and the keyboard.
class ApplicationTest : public TempHomeTest {
protected:
    DevelopmentServer server;
    RuntimeFolder runtime{home.root() / "runtime"};

    void SetUp() override
    {
        TempHomeTest::SetUp();
        AppSettings settings(home.home());
        settings.server = ServerEnvironment::Kind::custom;
        settings.customServerURL = server.baseURL();
        FilePreferences preferences(FilePreferences::standardFolder());
        settings.save(preferences);
    }

    // The first widget named `name` under `parent` that is shown now and, with a `key`, whose property
    // `key` reads `value`; null when there is none.
    template <class Widget = QWidget>
    static Widget* shownNow(QWidget* parent, const char* name, const char* key = nullptr, const QString& value = {})
    {
        if (!parent)
            return nullptr;
        for (auto* child : parent->findChildren<Widget*>(QString::fromUtf8(name))) {
            if (child->isVisible() && (!key || child->property(key).toString() == value))
                return child;
        }
        return nullptr;
    }

    // The same, waiting for it to be shown.
    template <class Widget = QWidget>
    static Widget* shownChild(QWidget* parent, const char* name, const char* key = nullptr, const QString& value = {})
    {
        Widget* found = nullptr;
        processUntil([&] { return (found = shownNow<Widget>(parent, name, key, value)) != nullptr; });
        return found;
    }

    // The screen the main window shows now, once it is the one named.
    static QWidget* screenNamed(Application& app, const char* name) { return shownChild(app.mainWindow(), name); }

    static void click(QWidget* widget)
    {
        ASSERT_TRUE(widget);
        QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center());
    }

    static void type(QWidget* field, const QString& text)
    {
        ASSERT_TRUE(field);
        field->setFocus();
        QTest::keyClicks(field, text);
    }
};

} // namespace virodo::testing
