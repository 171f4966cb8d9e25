#include "RuvaviRA/visual/PictureFiles.h"

#include <cerrno>
#include <cstring>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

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
    QImageWriter writer(&device, "png");
    // Qt's PNG writer takes a ratio from 0 to 100 and maps it onto zlib's levels 0 to 9: 11 is level 1.
    if (effort == PNGEffort::fast)
        writer.setCompression(11);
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
