#pragma once

#include <QtGlobal>

#include "RuvaviRA/visual/PictureCache.h"

// For tests only: what the shared cache of blurred shapes holds and how often it answered.
namespace virodo::detail {

using ShadowCacheCounts = PictureCache::Counts;

ShadowCacheCounts shadowCacheCounts();

// Empties the cache, zeroes its counts and bounds it to `limitBytes`.
void resetShadowCache(qint64 limitBytes);

// The bound the application runs with.
qint64 defaultShadowCacheLimit();

} // namespace virodo::detail
