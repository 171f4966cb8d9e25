#pragma once

#include <exception>
#include <filesystem>
#include <ostream>
#include <string>

#include <QImage>

class QIODevice;

namespace virodo {

// Why a picture could not be read or written, naming the file and the real cause.
class RenderError : public std::exception {
public:
    enum class Kind { imageNotRead, folderNotCreated, fileNotWritten, notEncoded };

    static RenderError imageNotRead(const std::filesystem::path& file, const std::string& cause);
    static RenderError folderNotCreated(const std::filesystem::path& folder, const std::string& cause);
    static RenderError fileNotWritten(const std::filesystem::path& file, const std::string& cause);
    static RenderError notEncoded(const std::filesystem::path& file);

    Kind kind() const noexcept { return m_kind; }
    const std::string& description() const noexcept { return m_description; }
    const char* what() const noexcept override { return m_description.c_str(); }

private:
    RenderError(Kind kind, std::string description) : m_kind(kind), m_description(std::move(description)) { }

    Kind m_kind;
    std::string m_description;
};

std::ostream& operator<<(std::ostream& stream, const RenderError& error);

// The files of the rendering modes. PNG files are written directly, replacing a file of the same name, not
// atomically: they are build products that a failed run simply makes again.
struct PictureFiles {
    // The image in the file at one device pixel per pixel, whatever its name says (a "@2x" included); the
    // one way pictures are read from files. Throws RenderError::imageNotRead saying whether it is missing, a
    // folder, unreadable or not an image.
    static QImage readImage(const std::filesystem::path& file);
    // Creates the folder and any missing folders above it; an existing folder is fine.
    static void createFolder(const std::filesystem::path& folder);
    // Writes `image` as PNG into `file`, whose folder must exist.
    static void writePNG(const QImage& image, const std::filesystem::path& file);

    // How hard the PNG encoder works: `small` for the files the rendering modes leave behind; `fast` where
    // someone waits on the file (a window capture): zlib's fastest level behind one row filter, six times
    // quicker on the film grain, which hardly compresses at any level, for a file about a quarter larger.
    enum class PNGEffort { small, fast };
    // Encodes `image` as PNG into `device`, open for writing; false when it could not be encoded or written.
    static bool encodePNG(const QImage& image, QIODevice& device, PNGEffort effort);
    // A transparent canvas of `size` points at `scale` device pixels per point, at 96 dpi.
    static QImage canvas(QSize size, qreal scale = 1);
};

} // namespace virodo
