#pragma once

#include <filesystem>
#include <string>

#include <QImage>

namespace virodo {

// A product's 1600 × 900 cover as a PNG: the generated cover of the application (always the pattern of the
// identifier "artwork") in the accent colour, a glow, and the product's icon on it. An accent that is not
// six hexadecimal digits gives the gold cover, never an error.
struct ArtworkRenderer {
    // Throws RenderError when the icon cannot be read (nothing is written) or the file cannot be written
    // (its folder is never created).
    static void write(const std::filesystem::path& icon, const std::string& accentColor,
                      const std::filesystem::path& output);

    // The picture itself.
    static QImage render(const QImage& icon, const std::string& accentColor);
};

} // namespace virodo
