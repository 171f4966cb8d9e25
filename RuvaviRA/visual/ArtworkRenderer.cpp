#include "RuvaviRA/visual/ArtworkRenderer.h"

#include <QPainter>
#include <QRadialGradient>

#include "RuvaviRA/visual/Blur.h"
#include "RuvaviRA/visual/GeneratedCover.h"
#include "RuvaviRA/visual/PictureFiles.h"
#include "RuvaviRA/visual/Theme.h"

namespace virodo {

namespace {

// The product the cover is drawn for: only its identifier and accent text play a part.
Product placeholderProduct(const std::string& accentColor)
{
    Product product{"artwork", "", "", "", "", ProductStatus::available(), ProductVirodo::paid(), {}};
    product.accentColor = accentColor;
    return product;
}

} // namespace

QImage ArtworkRenderer::render(const QImage& icon, const std::string& accentColor)
{
    const QRectF picture(0, 0, 1600, 900);
    const QColor accent = GeneratedCover::tint(accentColor);
    QImage image = PictureFiles::canvas(picture.size().toSize());
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    GeneratedCover::paint(painter, picture, placeholderProduct(accentColor));

    QRadialGradient glow(QPointF(0.7 * 1600, 0.48 * 900), 420);
    glow.setStops({{0, withOpacity(accent, 0.35)}, {1, withOpacity(accent, 0)}});
    painter.fillRect(picture, glow);

    // The icon is stretched to the square, whatever its shape.
    const QRectF iconFrame(1120 - 220, 432 - 220, 440, 440);
    Blur::paintWithShadow(painter, iconFrame, {withOpacity(Qt::black, 0.55), 40, QPointF(0, 22)}, [&](QPainter& layer) {
        layer.setRenderHint(QPainter::SmoothPixmapTransform);
        // Filling the rounded outline with the image keeps its edge antialiased, as a clip would not be.
        QBrush brush(icon.convertToFormat(QImage::Format_ARGB32_Premultiplied));
        brush.setTransform(QTransform::fromTranslate(iconFrame.left(), iconFrame.top())
                               .scale(iconFrame.width() / icon.width(), iconFrame.height() / icon.height()));
        layer.fillPath(continuousRoundedRect(iconFrame, 99), brush);
    });
    painter.end();
    return image;
}

void ArtworkRenderer::write(const std::filesystem::path& icon, const std::string& accentColor,
                            const std::filesystem::path& output)
{
    PictureFiles::writePNG(render(PictureFiles::readImage(icon), accentColor), output);
}

} // namespace virodo
