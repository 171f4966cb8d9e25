#pragma once

#include <filesystem>
#include <optional>

#include <QImage>
#include <QPainter>

namespace virodo {

// The picture behind the disk image's window, 660 × 500 points: the window backdrop, a soft blue glow, two
// cream name plates under the places of the two icons (it draws no icons itself), the brand, a dotted gold
// arrow from left to right, and either a one-line instruction or the first-launch help card.
struct DiskImageBackground {
    static constexpr int width = 660;
    static constexpr int height = 500;

    static void paint(QPainter& painter, bool showsFirstLaunchHelp);
    // The picture at `scale` device pixels per point.
    static QImage render(bool showsFirstLaunchHelp, qreal scale);
};

struct DiskImageBackgroundRenderer {
    // Sets the brand search folder (clears it without one; it stays set), creates `folder` with any missing
    // folders above it, then writes "background.png" at scale 1 and "background@2x.png" at scale 2,
    // replacing files of those names. Throws RenderError; a failure at scale 2 leaves the first file.
    static void write(const std::filesystem::path& folder, const std::optional<std::filesystem::path>& brandFolder,
                      bool firstLaunchHelp);
};

} // namespace virodo
