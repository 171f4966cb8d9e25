#pragma once

#include <cstdint>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

namespace virodo::testing {

// One pixel, straight (not premultiplied) 8-bit components.
struct Pixel {
    std::uint8_t red = 0, green = 0, blue = 0, alpha = 0;
    bool operator==(const Pixel&) const = default;
};

// The pixels of a PNG file, decoded here with zlib rather than with the library that wrote the file, so a
// test sees what any other reader would. Reads 8-bit grey, grey with alpha, RGB and RGBA, not interlaced;
// throws std::runtime_error for anything else or a damaged file.
class PNGPixels {
public:
    explicit PNGPixels(const std::filesystem::path& file);

    int width() const { return m_width; }
    int height() const { return m_height; }
    Pixel at(int x, int y) const { return m_pixels.at(std::size_t(y) * std::size_t(m_width) + std::size_t(x)); }

    // The mean of each component over the rectangle [x, x + w) × [y, y + h).
    Pixel mean(int x, int y, int w, int h) const;

private:
    int m_width = 0;
    int m_height = 0;
    std::vector<Pixel> m_pixels;
};

// "#RRGGBB@alpha", for readable failures.
std::string describe(const Pixel& pixel);
inline void PrintTo(const Pixel& pixel, std::ostream* stream) { *stream << describe(pixel); }

// Whether every component of `a` is within `tolerance` of `b`'s.
bool near(const Pixel& a, const Pixel& b, int tolerance);

} // namespace virodo::testing
