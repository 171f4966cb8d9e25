/*
 * Keeps one process-wide hook that crashPoint calls when set, read and replaced through a single
 * atomic.
 */
#include <atomic>

#include "VirodoCore/CrashPoints_p.h"

namespace virodo::detail {
namespace {

std::atomic<CrashPointHook> g_hook{nullptr};

} // namespace

void setCrashPointHook(CrashPointHook hook) { g_hook.store(hook); }

void crashPoint()
{
    if (const auto hook = g_hook.load(std::memory_order_relaxed))
        hook();
}

} // namespace virodo::detail
