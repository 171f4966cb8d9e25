#pragma once

#include <QtGlobal>

// For tests only: what the shared cache of blurred shapes holds and how often it answered.
namespace virodo::detail {

struct ShadowCacheCounts {
    int hits = 0;
    int misses = 0;
    int entries = 0;
    qint64 bytes = 0;
};

ShadowCacheCounts shadowCacheCounts();

// Empties the cache, zeroes its counts and bounds it to `limitBytes`.
void resetShadowCache(qint64 limitBytes);

// The bound the application runs with.
qint64 defaultShadowCacheLimit();

} // namespace virodo::detail
