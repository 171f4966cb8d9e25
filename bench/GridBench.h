#pragma once

#include <vector>

#include "Measurement.h"

namespace virodo::bench {

// The product grid with thousands of products served by the fake account service, beside the same with
// twenty: the Discover page's first visit until its events have settled, one resize of it and a reload
// that changes one product (medians of `repetitions` runs), and the heap each product costs the page
// beyond the cards in view. The scale shrinks the larger catalogue for a quick check. With `texts`: a
// product's page, card, update row and owned row opened with every text 10,000 characters long, beside the
// same with ordinary texts. Both in one Qt application.
std::vector<Row> benchViews(double scale, int repetitions, bool grid, bool texts);

} // namespace virodo::bench
