#pragma once

#include <optional>

#include <QImage>
#include <QPainter>
#include <QRectF>

namespace virodo::detail {

// For tests only: the grain is random by design, so a test fixes it (or takes it away) to compare pictures.
// The backdrops kept so far are dropped with the old grain.
void replaceGrainTile(std::optional<QImage> tile);

// The backdrop painted layer by layer, as it is where no kept picture fits; `Backdrop::paint` keeps these.
void paintBackdropLayers(QPainter& painter, const QRectF& rect);
// How many backdrop pictures this process has painted to keep.
int backdropPicturesMade();

} // namespace virodo::detail
