#include <gtest/gtest.h>

#include <memory>
#include <string_view>

#include "support/TempHome.h"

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
    const int status = RUN_ALL_TESTS();
    sandbox.reset();
    return status;
}
