#include "RuvaviRA/visual/PictureFiles.h"

#include <cerrno>
#include <csetjmp>
#include <cstring>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

#include <png.h>

#include <QBuffer>
#include <QByteArray>
#include <QFile>
#include <QImageReader>
#include <QImageWriter>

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

void writeToDevice(png_structp png, png_bytep data, png_size_t length)
{
    auto* device = static_cast<QIODevice*>(png_get_io_ptr(png));
    if (device->write(reinterpret_cast<const char*>(data), qint64(length)) != qint64(length))
        png_error(png, "not written");
}

void flushNothing(png_structp) { }

// The failure goes back to `writeFastPNG`, which answers false; libpng would print it as well.
[[noreturn]] void failQuietly(png_structp png, png_const_charp) { png_longjmp(png, 1); }

void warnNowhere(png_structp, png_const_charp) { }

// zlib's fastest level behind the Up filter on every row: where libpng tries all five filters on each row,
// a third of the time goes into choosing, and on the film grain the Up filter alone compresses as well.
// `rows` is 8-bit RGB or RGBA. libpng reports failures by a long jump into this frame, so nothing here may
// have a destructor.
bool writeFastPNG(const QImage& rows, QIODevice& device)
{
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, failQuietly, warnNowhere);
    if (png == nullptr)
        return false;
    png_infop info = png_create_info_struct(png);
    if (info == nullptr) {
        png_destroy_write_struct(&png, nullptr);
        return false;
    }
    if (setjmp(png_jmpbuf(png)) != 0) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, &device, writeToDevice, flushNothing);
    png_set_IHDR(png, info, png_uint_32(rows.width()), png_uint_32(rows.height()), 8,
                 rows.hasAlphaChannel() ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (rows.dotsPerMeterX() > 0 && rows.dotsPerMeterY() > 0)
        png_set_pHYs(png, info, png_uint_32(rows.dotsPerMeterX()), png_uint_32(rows.dotsPerMeterY()),
                     PNG_RESOLUTION_METER);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_UP);
    png_set_compression_level(png, 1);
    png_write_info(png, info);
    for (int row = 0; row < rows.height(); ++row)
        png_write_row(png, rows.constScanLine(row));
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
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
