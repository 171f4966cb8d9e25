#include <cstdlib>
#include <memory>
#include <string_view>

#include <gtest/gtest.h>

#include "support/TempHome.h"

// Each layer's executable says which Qt application its tests need (none for the core), so that event
// loops, fonts and widgets work without a display.
#define VIRODO_NO_APPLICATION 0
#define VIRODO_CORE_APPLICATION 1
#define VIRODO_GUI_APPLICATION 2
#define VIRODO_WIDGETS_APPLICATION 3

#if VIRODO_TEST_APPLICATION == VIRODO_CORE_APPLICATION
#include <QCoreApplication>
using TestApplication = QCoreApplication;
#elif VIRODO_TEST_APPLICATION == VIRODO_GUI_APPLICATION
#include <QGuiApplication>
using TestApplication = QGuiApplication;
#elif VIRODO_TEST_APPLICATION == VIRODO_WIDGETS_APPLICATION
#include <QApplication>

#include "RuvaviRA/ui/controls/Animations.h"
using TestApplication = QApplication;
#endif

// Every test executable runs inside a home of its own, so that no test can reach the real home, its
// keyring files or its Trash even when it forgets to make a fresh one. A death test's child ends without
// unwinding, so it keeps the home of the test that started it rather than leave one of its own behind.
int main(int argc, char** argv)
{
    bool isDeathTestChild = false;
    for (int i = 1; i < argc; ++i)
        isDeathTestChild = isDeathTestChild || std::string_view(argv[i]).starts_with("--gtest_internal_run_death_test");
    ::testing::InitGoogleTest(&argc, argv);
    std::unique_ptr<virodo::testing::TempHome> sandbox;
    if (!isDeathTestChild)
        sandbox = std::make_unique<virodo::testing::TempHome>();
#if VIRODO_TEST_APPLICATION != VIRODO_NO_APPLICATION
    // Pictures and texts must not depend on the machine: no display, one time zone, one locale.
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    setenv("TZ", "UTC", 1);
    setenv("LANG", "en_US.UTF-8", 1);
    auto application = std::make_unique<TestApplication>(argc, argv);
#endif
#if VIRODO_TEST_APPLICATION == VIRODO_WIDGETS_APPLICATION
    // Tests see every animated value at its end at once; a test of an animation turns them on itself.
    virodo::Animations::setEnabled(false);
#endif
    const int status = RUN_ALL_TESTS();
#if VIRODO_TEST_APPLICATION != VIRODO_NO_APPLICATION
    application.reset();
#endif
    sandbox.reset();
    return status;
}
