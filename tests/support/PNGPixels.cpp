/*
 * Decodes a PNG file into a row-major vector of RGBA pixels. The constructor walks the chunks,
 * joins the IDAT bodies, inflates them with zlib and undoes each row's filter, widening grey and
 * grey-alpha to RGBA, with alpha 255 where none is stored. mean, describe and near let tests
 * compare regions with a tolerance and print readable values.
 */
#include "support/PNGPixels.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include <zlib.h>

namespace virodo::testing {

namespace {

std::uint32_t bigEndian(const std::string& bytes, std::size_t at)
{
    if (at + 4 > bytes.size())
        throw std::runtime_error("PNG: truncated");
    return std::uint32_t(std::uint8_t(bytes[at])) << 24 | std::uint32_t(std::uint8_t(bytes[at + 1])) << 16
        | std::uint32_t(std::uint8_t(bytes[at + 2])) << 8 | std::uint32_t(std::uint8_t(bytes[at + 3]));
}

std::vector<std::uint8_t> inflated(const std::string& compressed, std::size_t expected)
{
    std::vector<std::uint8_t> out(expected);
    uLongf size = uLongf(expected);
    // The size must match exactly: a longer stream fails uncompress and a shorter one fails the
    // size check.
    if (uncompress(out.data(), &size, reinterpret_cast<const Bytef*>(compressed.data()), uLong(compressed.size()))
            != Z_OK
        || size != expected)
        throw std::runtime_error("PNG: damaged image data");
    return out;
}

int paeth(int a, int b, int c)
{
    // Picks whichever of left, above and upper-left is closest to a + b - c, ties going to left,
    // then above; a=10, b=20, c=15 gives p=15 and distances 5, 5, 0, so c.
    const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

} // namespace

PNGPixels::PNGPixels(const std::filesystem::path& file)
{
    std::ifstream stream(file, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
    if (bytes.size() < 8 || bytes.compare(0, 8, "\x89PNG\r\n\x1A\n") != 0)
        throw std::runtime_error("PNG: not a PNG file: " + file.string());

    int bitDepth = 0, colourType = 0, interlace = 0;
    std::string data;
    for (std::size_t at = 8; at + 8 <= bytes.size();) {
        const std::uint32_t length = bigEndian(bytes, at);
        const std::string type = bytes.substr(at + 4, 4);
        // A chunk is a 4-byte length, a 4-byte type, the body and a 4-byte CRC, hence 12 bytes
        // beyond the body.
        if (at + 12 + length > bytes.size())
            throw std::runtime_error("PNG: truncated chunk " + type);
        const std::size_t body = at + 8;
        if (type == "IHDR") {
            m_width = int(bigEndian(bytes, body));
            m_height = int(bigEndian(bytes, body + 4));
            bitDepth = std::uint8_t(bytes[body + 8]);
            colourType = std::uint8_t(bytes[body + 9]);
            // IHDR body offsets 8, 9 and 12 hold bit depth, colour type and interlace method.
            interlace = std::uint8_t(bytes[body + 12]);
        } else if (type == "IDAT") {
            data += bytes.substr(body, length);
        } else if (type == "IEND") {
            break;
        }
        at = body + length + 4;
    }
    // Indexed by colour type; types with no entry, palette images among them, get 0 channels and
    // are refused below.
    const std::array<int, 7> channelsOfType{1, 0, 3, 0, 2, 0, 4};
    const int channels = colourType < 7 ? channelsOfType[std::size_t(colourType)] : 0;
    if (bitDepth != 8 || channels == 0 || interlace != 0 || m_width <= 0 || m_height <= 0)
        throw std::runtime_error("PNG: a kind this reader does not read: " + file.string());

    const std::size_t stride = std::size_t(m_width) * std::size_t(channels);
    // Each row starts with one filter byte: a 3-pixel-wide RGB image has stride 9 and 10 bytes per
    // inflated row.
    const std::vector<std::uint8_t> raw = inflated(data, (stride + 1) * std::size_t(m_height));
    // previous starts as zeros, which the filters take as the row above the first.
    std::vector<std::uint8_t> previous(stride), line(stride);
    m_pixels.reserve(std::size_t(m_width) * std::size_t(m_height));
    for (int y = 0; y < m_height; ++y) {
        const std::uint8_t* in = &raw[std::size_t(y) * (stride + 1)];
        const int filter = in[0];
        for (std::size_t i = 0; i < stride; ++i) {
            // a is the same channel one pixel left, b the byte above, c the byte above-left; left
            // of the first pixel they count as 0.
            const int a = i >= std::size_t(channels) ? line[i - std::size_t(channels)] : 0;
            const int b = previous[i];
            const int c = i >= std::size_t(channels) ? previous[i - std::size_t(channels)] : 0;
            const int predictor = filter == 0 ? 0
                : filter == 1                 ? a
                : filter == 2                 ? b
                : filter == 3                 ? (a + b) / 2
                : filter == 4                 ? paeth(a, b, c)
                                              : throw std::runtime_error("PNG: unknown filter");
            // The sum wraps modulo 256: raw 250 with predictor 10 gives 4.
            line[i] = std::uint8_t(in[1 + i] + predictor);
        }
        for (int x = 0; x < m_width; ++x) {
            const std::uint8_t* p = &line[std::size_t(x) * std::size_t(channels)];
            switch (channels) {
            case 1:
                m_pixels.push_back({p[0], p[0], p[0], 255});
                break;
            case 2:
                m_pixels.push_back({p[0], p[0], p[0], p[1]});
                break;
            case 3:
                m_pixels.push_back({p[0], p[1], p[2], 255});
                break;
            default:
                m_pixels.push_back({p[0], p[1], p[2], p[3]});
                break;
            }
        }
        // The decoded row becomes the row above for the next one.
        std::swap(previous, line);
    }
}

Pixel PNGPixels::mean(int x, int y, int w, int h) const
{
    std::array<std::uint64_t, 4> sums{};
    for (int row = y; row < y + h; ++row)
        for (int column = x; column < x + w; ++column) {
            const Pixel p = at(column, row);
            sums[0] += p.red, sums[1] += p.green, sums[2] += p.blue, sums[3] += p.alpha;
        }
    // An empty rectangle divides by 1 and yields all zeros.
    const std::uint64_t count = std::uint64_t(std::max(w * h, 1));
    // Adding half the count rounds to nearest: a sum of 3 over 2 pixels gives 2.
    const auto average = [count](std::uint64_t sum) { return std::uint8_t((sum + count / 2) / count); };
    return {average(sums[0]), average(sums[1]), average(sums[2]), average(sums[3])};
}

std::string describe(const Pixel& pixel)
{
    char text[16];
    // e.g. red 255, green 0, blue 16, alpha 128 gives "#FF0010@128".
    std::snprintf(text, sizeof text, "#%02X%02X%02X@%d", pixel.red, pixel.green, pixel.blue, pixel.alpha);
    return text;
}

bool near(const Pixel& a, const Pixel& b, int tolerance)
{
    // Components are promoted to int before subtracting, so differences go negative instead of
    // wrapping.
    return std::abs(a.red - b.red) <= tolerance && std::abs(a.green - b.green) <= tolerance
        && std::abs(a.blue - b.blue) <= tolerance && std::abs(a.alpha - b.alpha) <= tolerance;
}

} // namespace virodo::testing
