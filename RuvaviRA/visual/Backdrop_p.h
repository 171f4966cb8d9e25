#pragma once

#include <optional>

#include <QImage>

// For tests only: the grain is random by design, so a test fixes it (or takes it away) to compare pictures.
namespace virodo::detail {

void replaceGrainTile(std::optional<QImage> tile);

} // namespace virodo::detail
