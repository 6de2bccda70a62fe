/*
 * Draws a picture from a URL inside a rounded rectangle, over a placeholder colour. A new URL or a
 * change of appearance leads to reload(), which asks ArtCache for the picture, first directly and
 * then through a coroutine. Both routes end in setImage(), which schedules the repaint that
 * paint() serves. A generation number ties each pending load to the reload that began it.
 */
#include "Pelmora/ArtImage.h"

#include "Pelmora/ArtCache.h"
#include "Platform/Async.h"
#include "Platform/DesktopPortal.h"

#include <QPainter>
#include <QPainterPath>
#include <QPointer>

ArtImage::ArtImage(QQuickItem *parent) : QQuickPaintedItem(parent)
{
    setAntialiasing(true);
    m_dark = Platform::DesktopPortal::shared().isDark();
    connect(&Platform::DesktopPortal::shared(), &Platform::DesktopPortal::darkChanged, this,
            &ArtImage::followAppearance);
}

ArtImage::~ArtImage() = default;

void ArtImage::setUrl(const QUrl &url)
{
    if (m_url == url)
        return;
    m_url = url;
    emit urlChanged();
    reload();
}

void ArtImage::setMaxPixels(int maxPixels)
{
    if (m_maxPixels == maxPixels)
        return;
    m_maxPixels = maxPixels;
    emit maxPixelsChanged();
}

void ArtImage::setRadius(qreal radius)
{
    if (qFuzzyCompare(m_radius, radius))
        return;
    m_radius = radius;
    emit radiusChanged();
    update();
}

void ArtImage::setPlaceholderColor(const QColor &color)
{
    if (m_placeholderColor == color)
        return;
    m_placeholderColor = color;
    emit placeholderColorChanged();
    update();
}

void ArtImage::setDarkOverride(std::optional<bool> dark)
{
    m_darkOverride = dark;
    followAppearance();
}

void ArtImage::followAppearance()
{
    // While an override is set, a change on the desktop alters nothing here; clearing the override
    // returns to the portal's value.
    const bool dark = m_darkOverride.value_or(Platform::DesktopPortal::shared().isDark());
    if (m_dark == dark)
        return;
    m_dark = dark;
    emit darkChanged();
    reload();
}

void ArtImage::componentComplete()
{
    QQuickPaintedItem::componentComplete();
    reload();
}

void ArtImage::reload()
{
    // Properties set during QML creation load nothing; componentComplete() then starts one load
    // with their final values.
    if (!isComponentComplete())
        return;
    // Counted before the early exits too, so an empty URL or a cache hit also outdates a load
    // still waiting.
    const quint64 generation = ++m_generation;
    if (!m_url.isValid() || m_url.isEmpty()) {
        setImage({});
        emit loaded();
        return;
    }
    ArtCache &cache = ArtCache::shared();
    // A cached picture shows at once, without a frame of the old one.
    if (auto hit = cache.cached(m_url, m_maxPixels, m_dark)) {
        setImage(*hit);
        emit loaded();
        return;
    }
    // State is passed as parameters, which the coroutine frame copies; captures would die with the
    // temporary lambda.
    Platform::spawn([](QPointer<ArtImage> self, QUrl url, int maxPixels, bool dark,
                       quint64 generation) -> QCoro::Task<> {
        const std::optional<QImage> image = co_await ArtCache::shared().image(url, maxPixels, dark);
        if (!self || self->m_generation != generation)
            co_return;
        // A failed load clears the earlier picture, leaving the placeholder.
        self->setImage(image.value_or(QImage()));
        emit self->loaded();
    }(QPointer<ArtImage>(this), m_url, m_maxPixels, m_dark, generation));
}

void ArtImage::setImage(const QImage &image)
{
    const bool had = !m_image.isNull();
    if (image.isNull() && !had)
        return;
    m_image = image;
    update();
    if (had != !m_image.isNull())
        emit hasImageChanged();
}

QRectF ArtImage::fillSource(QSizeF picture, QSizeF target)
{
    if (picture.isEmpty() || target.isEmpty())
        return {};
    // The larger ratio covers both sides: a 400×300 picture in a 100×100 target gives scale 1/3,
    // so a 300×300 part starting at (50, 0).
    const qreal scale = std::max(target.width() / picture.width(), target.height() / picture.height());
    const QSizeF shown(target.width() / scale, target.height() / scale);
    return QRectF(QPointF((picture.width() - shown.width()) / 2, (picture.height() - shown.height()) / 2), shown);
}

void ArtImage::paint(QPainter *painter)
{
    const QRectF bounds(0, 0, width(), height());
    if (bounds.isEmpty())
        return;
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath shape;
    shape.addRoundedRect(bounds, m_radius, m_radius);
    painter->fillPath(shape, m_placeholderColor);
    if (m_image.isNull())
        return;
    painter->setClipPath(shape);
    painter->drawImage(bounds, m_image, fillSource(m_image.size(), bounds.size()));
}
