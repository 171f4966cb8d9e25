#include <gtest/gtest.h>

#include <memory>

#include "support/TempHome.h"

// Every test executable runs inside a home of its own, so that no test can reach the real home, its
// keyring files or its Trash even when it forgets to make a fresh one.
int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    auto sandbox = std::make_unique<virodo::testing::TempHome>();
    const int status = RUN_ALL_TESTS();
    sandbox.reset();
    return status;
}
