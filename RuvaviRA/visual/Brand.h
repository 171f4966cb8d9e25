#pragma once

#include <filesystem>
#include <optional>

#include <QImage>
#include <QPainter>
#include <QRectF>
#include <QSizeF>

namespace virodo {

// The two brand images, "QM-Monogram" and "QM-Wordmark": from the application's compiled-in resources
// first, and only when those lack one, from "<name>.png" in the search folder. Each is looked up once, on
// first use, and kept; a search folder set later no longer changes it. None ship with the program, so the
// set-type fallbacks of Monogram and Wordmark are the usual look.
struct BrandImage {
    static const std::optional<std::filesystem::path>& searchFolder();
    static void setSearchFolder(std::optional<std::filesystem::path> folder);

    static const std::optional<QImage>& monogram();
    static const std::optional<QImage>& wordmark();
};

// The monogram at a height: the brand image fitted to the height, else "QM" in gold serif type.
class Monogram {
public:
    explicit Monogram(qreal height) : m_height(height) { }

    // The frame the monogram takes: the given height and the width of its image or text.
    QSizeF size() const;
    // Drawn centred in `frame`.
    void paint(QPainter& painter, const QRectF& frame) const;

private:
    qreal m_height;
};

// The wordmark at a width: the brand image or "QUILLMOOR" in gold serif type, and below it, when
// `showsVirodo`, the word "DEVOVO" between two thin gold rules.
class Wordmark {
public:
    explicit Wordmark(qreal width, bool showsVirodo = true) : m_width(width), m_showsVirodo(showsVirodo) { }

    QSizeF size() const;
    // Drawn centred in `frame`.
    void paint(QPainter& painter, const QRectF& frame) const;

    // For tests: the point size the word "DEVOVO" is set in.
    qreal virodoFontSize() const;

private:
    struct Layout;
    Layout layout() const;

    qreal m_width;
    bool m_showsVirodo;
};

// The application icon at an edge of `size` points: a dark plate with a gold border and the monogram.
struct AppIconArtwork {
    static void paint(QPainter& painter, const QRectF& frame);
    // The icon drawn at `edge` pixels, on a transparent square of that size: the picture of every icon
    // file and of the windows' icon, so that the two never differ.
    static QImage image(int edge);
};

// Writes the icon set: "icon_<s>x<s>.png" and "icon_<s>x<s>@2x.png" for s = 16, 32, 128, 256, 512, into a
// folder it creates. Throws RenderError; files written before a failure stay.
struct IconRenderer {
    static void writeIconset(const std::filesystem::path& folder,
                             const std::optional<std::filesystem::path>& brandFolder);
};

} // namespace virodo
