#pragma once

#include <vector>

#include "Measurement.h"

namespace virodo::bench {

// The product grid with thousands of products served by the fake account service, beside the same with
// twenty: the Discover page's first visit until its events have settled, one resize of it and a reload
// that changes one product (medians of `repetitions` runs), and the heap each product costs the page
// beyond the cards in view. The scale shrinks the larger catalogue for a quick check.
std::vector<Row> benchGrid(double scale, int repetitions);

} // namespace virodo::bench
