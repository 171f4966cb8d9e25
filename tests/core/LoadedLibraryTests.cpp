/*
 * Checks that LoadedLibrary resolves a named symbol into a typed function pointer. It also checks
 * that failing to load a library, or to find a function in one, reaches the caller through the
 * error function passed at construction. Here that function throws OwnError, and the test compares
 * the start of each message.
 */
#include "VirodoCore/LoadedLibrary.h"

#include <cstring>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "support/Failures.h"

namespace virodo {
namespace {

// The caller's own error, as the keyring's and the transport's are.
class OwnError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Passed to LoadedLibrary as its failure function, so each failure shows up as an exception type
// that only this test throws.
void throwOwnError(const std::string& reason) { throw OwnError(reason); }

TEST(LoadedLibraryTest, FindsFunctionsAndNamesWhatIsMissing)
{
    const LoadedLibrary c("libc.so.6", "the C library", &throwOwnError);
    decltype(&::strlen) length = nullptr;
    c.find(length, "strlen");
    ASSERT_NE(length, nullptr);
    // Calling through the found pointer proves it is real: "four" has four characters, so strlen
    // returns 4.
    EXPECT_EQ(length("four"), 4u);

    struct Case {
        const char* name;
        const char* soname;
        const char* function;
        std::string expectedStart;
    };
    for (const Case& test : {
             Case{"a library that is not there", "libvirodo-missing.so.1", "strlen",
                  "the library could not be loaded: libvirodo-missing.so.1"},
             Case{"a function the library lacks", "libc.so.6", "virodo_missing_function",
                  "the library has no virodo_missing_function: it is too old"},
         }) {
        // thrownBy runs the lambda and gives back the caught OwnError, which the next assertion
        // requires to be present.
        const auto error = testing::thrownBy<OwnError>([&] {
            const LoadedLibrary library(test.soname, "the library", &throwOwnError);
            decltype(&::strlen) function = nullptr;
            library.find(function, test.function);
        });
        ASSERT_TRUE(error) << test.name;
        // Only the expected prefix is compared, so any text after it in the message is not
        // checked.
        EXPECT_EQ(std::string(error->what()).substr(0, test.expectedStart.size()), test.expectedStart) << test.name;
    }
}

} // namespace
} // namespace virodo
