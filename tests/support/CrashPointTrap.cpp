/*
 * Installs a hook on the core's crash points that counts each one and throws an I/O file-system
 * error when the count reaches failAt; the destructor removes the hook.
 */
#include "support/CrashPointTrap.h"

#include <atomic>
#include <filesystem>
#include <system_error>

#include "VirodoCore/CrashPoints_p.h"

namespace virodo::testing {
namespace {

std::atomic<long> g_passed = 0;
std::atomic<long> g_failAt = 0;

void countCrashPoint()
{
    // The count is incremented before the test, so failAt 3 throws at the third point, with
    // passed() then 3; failAt 0 never matches.
    if (++g_passed == g_failAt)
        throw std::filesystem::filesystem_error("injected failure", std::make_error_code(std::errc::io_error));
}

} // namespace

CrashPointTrap::CrashPointTrap(long failAt)
{
    g_passed = 0;
    g_failAt = failAt;
    detail::setCrashPointHook(countCrashPoint);
}

CrashPointTrap::~CrashPointTrap() { detail::setCrashPointHook(nullptr); }

long CrashPointTrap::passed() const { return g_passed; }

} // namespace virodo::testing
