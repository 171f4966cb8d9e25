#include "RuvaviRA/visual/PictureFiles.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <zlib.h>

#include <QBuffer>
#include <QByteArray>
#include <QFile>
#include <QImageReader>
#include <QImageWriter>
#include <QThread>
#include <QtConcurrent/QtConcurrentMap>

#include "VirodoCore/FileDescriptor.h"
#include "VirodoCore/SystemCalls.h"

namespace virodo {

namespace {

// Appended, not `"\"" + …`: GCC 12 warns wrongly (-Wrestrict) of that when optimising.
std::string quoted(const std::filesystem::path& path)
{
    std::string text = "\"";
    text.append(path.string()).append("\"");
    return text;
}

std::string errnoText(int code) { return std::error_code(code, std::generic_category()).message(); }

// --- The fast PNG writer ----------------------------------------------------------------------------

void appendBigEndian(QByteArray& bytes, std::uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        bytes.append(char((value >> shift) & 0xFF));
}

// One chunk: its length, type, data and the CRC of type and data. A chunk holds less than 2 GiB.
bool writeChunk(QIODevice& device, const char (&type)[5], const char* data, std::size_t length)
{
    QByteArray head;
    appendBigEndian(head, std::uint32_t(length));
    head.append(type, 4);
    uLong crc = crc32(0, reinterpret_cast<const Bytef*>(type), 4);
    for (std::size_t done = 0; done < length;) {
        const auto piece = uInt(std::min<std::size_t>(length - done, 1U << 30));
        crc = crc32(crc, reinterpret_cast<const Bytef*>(data + done), piece);
        done += piece;
    }
    QByteArray tail;
    appendBigEndian(tail, std::uint32_t(crc));
    const auto written = [&device](const char* bytes, std::size_t count) {
        return device.write(bytes, qint64(count)) == qint64(count);
    };
    return written(head.constData(), std::size_t(head.size())) && (length == 0 || written(data, length))
        && written(tail.constData(), std::size_t(tail.size()));
}

bool writeChunk(QIODevice& device, const char (&type)[5], const QByteArray& data)
{
    return writeChunk(device, type, data.constData(), std::size_t(data.size()));
}

// A run of rows, filtered and deflated on its own thread. Each band's raw deflate stream ends on a byte
// boundary (a sync flush), so the bands join into one zlib stream; only the last one is final.
struct Band {
    int firstRow = 0, endRow = 0;
    bool last = false;
    std::vector<unsigned char> deflated;
    uLong adler = 1;
    std::size_t filteredLength = 0;
    bool ok = false;
};

void deflateBand(const QImage& rows, std::size_t rowBytes, Band& band)
{
    z_stream stream{};
    if (deflateInit2(&stream, 1, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return;
    // One row at a time behind the Up filter (its bytes less those of the row above, none above the first),
    // and the output grown as it fills: memory touched for the first time costs more than the deflating.
    std::vector<unsigned char> filtered(rowBytes + 1);
    filtered[0] = 2;
    constexpr std::size_t outputStep = 64 * 1024;
    std::size_t used = 0;
    int result = Z_OK;
    for (int row = band.firstRow; row < band.endRow && result == Z_OK; ++row) {
        const uchar* line = rows.constScanLine(row);
        const uchar* above = row > 0 ? rows.constScanLine(row - 1) : nullptr;
        for (std::size_t i = 0; i < rowBytes; ++i)
            filtered[i + 1] = uchar(line[i] - (above != nullptr ? above[i] : 0));
        band.adler = adler32_z(band.adler, filtered.data(), filtered.size());
        band.filteredLength += filtered.size();
        const int flush = row + 1 < band.endRow ? Z_NO_FLUSH : band.last ? Z_FINISH : Z_SYNC_FLUSH;
        stream.next_in = filtered.data();
        stream.avail_in = uInt(filtered.size());
        do {
            if (used == band.deflated.size())
                band.deflated.resize(used + outputStep);
            stream.next_out = band.deflated.data() + used;
            stream.avail_out = uInt(band.deflated.size() - used);
            result = deflate(&stream, flush);
            used = band.deflated.size() - stream.avail_out;
            // A flush is done once it leaves room in the output; input alone may leave some inside zlib.
        } while (result == Z_OK && (stream.avail_in > 0 || (flush != Z_NO_FLUSH && stream.avail_out == 0)));
        // Asked again after a flush that had exactly filled the output, zlib finds nothing left to do.
        if (result == Z_BUF_ERROR && flush == Z_SYNC_FLUSH && stream.avail_in == 0)
            result = Z_OK;
    }
    band.ok = band.last ? result == Z_STREAM_END : result == Z_OK && stream.avail_in == 0;
    band.deflated.resize(used);
    deflateEnd(&stream);
}

// zlib's fastest level behind the Up filter on every row, the rows deflated in bands side by side: on the
// film grain the Up filter alone compresses as well as trying all five, and the bands lose only the history
// shared across their edges. `rows` is 8-bit RGB or RGBA.
bool writeFastPNG(const QImage& rows, QIODevice& device)
{
    const int channels = rows.hasAlphaChannel() ? 4 : 3;
    const std::size_t rowBytes = std::size_t(rows.width()) * std::size_t(channels);
    // A band is worth a thread from a few hundred kilobytes on; one band per core at most.
    constexpr std::size_t bandBytes = 256 * 1024;
    const int cores = std::max(1, QThread::idealThreadCount());
    const int rowsPerBand =
        std::max({1, int(bandBytes / std::max<std::size_t>(rowBytes, 1)), (rows.height() + cores - 1) / cores});
    std::vector<Band> bands;
    for (int row = 0; row < rows.height(); row += rowsPerBand) {
        Band& band = bands.emplace_back();
        band.firstRow = row;
        band.endRow = std::min(row + rowsPerBand, rows.height());
    }
    bands.back().last = true;
    QtConcurrent::blockingMap(bands, [&rows, rowBytes](Band& band) { deflateBand(rows, rowBytes, band); });
    if (!std::ranges::all_of(bands, &Band::ok))
        return false;

    static constexpr char signature[] = "\x89PNG\r\n\x1a\n";
    if (device.write(signature, 8) != 8)
        return false;
    QByteArray header;
    appendBigEndian(header, std::uint32_t(rows.width()));
    appendBigEndian(header, std::uint32_t(rows.height()));
    // 8 bits, RGB or RGBA, deflate, adaptive filters, no interlace.
    const char fields[] = {8, char(channels == 4 ? 6 : 2), 0, 0, 0};
    header.append(fields, sizeof fields);
    if (!writeChunk(device, "IHDR", header))
        return false;
    if (rows.dotsPerMeterX() > 0 && rows.dotsPerMeterY() > 0) {
        QByteArray density;
        appendBigEndian(density, std::uint32_t(rows.dotsPerMeterX()));
        appendBigEndian(density, std::uint32_t(rows.dotsPerMeterY()));
        density.append(char(1)); // per metre
        if (!writeChunk(device, "pHYs", density))
            return false;
    }
    // The zlib stream: its header (deflate, 32 KiB window, fastest level), the bands, the Adler-32 of it all.
    uLong adler = 1;
    for (const Band& band : bands)
        adler = adler32_combine(adler, band.adler, z_off_t(band.filteredLength));
    if (!writeChunk(device, "IDAT", QByteArray("\x78\x01", 2)))
        return false;
    for (const Band& band : bands) {
        if (!writeChunk(device, "IDAT", reinterpret_cast<const char*>(band.deflated.data()), band.deflated.size()))
            return false;
    }
    QByteArray trailer;
    appendBigEndian(trailer, std::uint32_t(adler));
    return writeChunk(device, "IDAT", trailer) && writeChunk(device, "IEND", nullptr, 0);
}

} // namespace

RenderError RenderError::imageNotRead(const std::filesystem::path& file, const std::string& cause)
{
    return RenderError(Kind::imageNotRead, "Couldn't read the image " + quoted(file) + ": " + cause);
}

RenderError RenderError::folderNotCreated(const std::filesystem::path& folder, const std::string& cause)
{
    return RenderError(Kind::folderNotCreated, "Couldn't create the folder " + quoted(folder) + ": " + cause);
}

RenderError RenderError::fileNotWritten(const std::filesystem::path& file, const std::string& cause)
{
    return RenderError(Kind::fileNotWritten, "Couldn't write " + quoted(file) + ": " + cause);
}

RenderError RenderError::notEncoded(const std::filesystem::path& file)
{
    return RenderError(Kind::notEncoded, "Couldn't encode the picture for " + quoted(file) + " as PNG");
}

std::ostream& operator<<(std::ostream& stream, const RenderError& error) { return stream << error.description(); }

QImage PictureFiles::readImage(const std::filesystem::path& file)
{
    std::error_code error;
    const auto status = std::filesystem::status(file, error);
    if (error && error != std::errc::no_such_file_or_directory)
        throw RenderError::imageNotRead(file, error.message());
    if (!std::filesystem::exists(status))
        throw RenderError::imageNotRead(file, "no such file");
    if (std::filesystem::is_directory(status))
        throw RenderError::imageNotRead(file, "it is a folder");
    QFile input(QString::fromStdString(file.string()));
    if (!input.open(QIODevice::ReadOnly))
        throw RenderError::imageNotRead(file, input.errorString().toStdString());
    QImageReader reader(&input);
    QImage image = reader.read();
    if (image.isNull())
        throw RenderError::imageNotRead(file, "it is not in an image format that can be read");
    // The reader takes a ratio of 2 from a name ending in "@2x", which would draw the picture at half its
    // size: a file's pixels are the picture's pixels here, whatever its name.
    image.setDevicePixelRatio(1);
    return image;
}

void PictureFiles::createFolder(const std::filesystem::path& folder)
{
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error)
        throw RenderError::folderNotCreated(folder, error.message());
}

void PictureFiles::writePNG(const QImage& image, const std::filesystem::path& file)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!encodePNG(image, buffer, PNGEffort::small))
        throw RenderError::notEncoded(file);

    FileDescriptor descriptor(::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!descriptor.isOpen())
        throw RenderError::fileNotWritten(file, errnoText(errno));
    const std::string_view contents(bytes.constData(), std::size_t(bytes.size()));
    if (const auto error = SystemCalls::writeAll(descriptor.get(), contents))
        throw RenderError::fileNotWritten(file, error.message());
    if (descriptor.close() != 0)
        throw RenderError::fileNotWritten(file, errnoText(errno));
}

bool PictureFiles::encodePNG(const QImage& image, QIODevice& device, PNGEffort effort)
{
    if (effort == PNGEffort::fast && !image.isNull())
        return writeFastPNG(image.convertToFormat(image.hasAlphaChannel() ? QImage::Format_RGBA8888
                                                                          : QImage::Format_RGB888),
                            device);
    QImageWriter writer(&device, "png");
    return writer.write(image);
}

QImage PictureFiles::canvas(QSize size, qreal scale)
{
    QImage image(size * scale, QImage::Format_ARGB32_Premultiplied);
    image.setDotsPerMeterX(3780);
    image.setDotsPerMeterY(3780);
    image.setDevicePixelRatio(scale);
    image.fill(Qt::transparent);
    return image;
}

} // namespace virodo
