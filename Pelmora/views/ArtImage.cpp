/*
 * Paints one thumbnail, cropped to fill a Qt Quick item, over a placeholder colour. A new URL, a
 * change of appearance or coming near the viewport leads to reload(), which takes the picture from
 * ArtCache at once or awaits it in a coroutine, and setImage() then asks for a repaint.
 * m_generation ties an answer to its request: starting a load or letting the picture go raises it,
 * and an answer with an older number is dropped. m_image is the picture as decoded; m_shown is the
 * copy at the current saturation, emptied when either changes and made again in paint().
 */
#include "Pelmora/views/ArtImage.h"

#include "Pelmora/views/ArtCache.h"
#include "Platform/Async.h"
#include "Platform/session/DesktopPortal.h"

#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QQuickWindow>

#include <algorithm>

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

void ArtImage::setSaturation(qreal saturation)
{
    // Clamped before the comparison, so 1.5 given to an item already at 1 changes nothing.
    saturation = std::clamp<qreal>(saturation, 0, 1);
    if (qFuzzyCompare(m_saturation, saturation))
        return;
    m_saturation = saturation;
    // Only the derived copy goes; m_image stays, so no new decode is needed.
    m_shown = QImage();
    emit saturationChanged();
    update();
}

QImage ArtImage::saturated(const QImage &picture, qreal saturation)
{
    if (picture.isNull() || saturation >= 1)
        return picture;
    // In premultiplied form colour and grey are scaled by the same alpha, so they can be mixed
    // directly and the alpha kept. Writing to the result leaves the caller's picture untouched.
    QImage result = picture.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < result.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(result.scanLine(y));
        for (int x = 0; x < result.width(); ++x) {
            const QRgb p = line[x];
            // The weights add up to 1, so a grey pixel keeps its value. Pure red at saturation 0.5
            // has a grey of 54.2: red becomes 155, green and blue 27.
            const qreal grey = 0.2126 * qRed(p) + 0.7152 * qGreen(p) + 0.0722 * qBlue(p);
            auto mix = [&](int channel) { return std::clamp(int(grey + (channel - grey) * saturation + 0.5), 0, 255); };
            line[x] = qRgba(mix(qRed(p)), mix(qGreen(p)), mix(qBlue(p)), qAlpha(p));
        }
    }
    return result;
}

void ArtImage::setDarkOverride(std::optional<bool> dark)
{
    m_darkOverride = dark;
    followAppearance();
}

void ArtImage::followAppearance()
{
    // An override wins over the desktop, and nullopt hands control back. The portal's signal still
    // arrives under an override, but the comparison below then finds nothing changed.
    const bool dark = m_darkOverride.value_or(Platform::DesktopPortal::shared().isDark());
    if (m_dark == dark)
        return;
    m_dark = dark;
    emit darkChanged();
    reload();
}

void ArtImage::setViewport(QQuickItem *viewport)
{
    if (m_viewport == viewport)
        return;
    m_viewport = viewport;
    emit viewportChanged();
    // Until a frame has laid it out, where the item lies is not known yet.
    if (viewport && !isComponentComplete())
        m_near = false;
    else
        checkViewport();
}

void ArtImage::itemChange(ItemChange change, const ItemChangeData &value)
{
    QQuickPaintedItem::itemChange(change, value);
    if (change != ItemSceneChange)
        return;
    // Ends the checks driven by the previous window, so an item that moves between windows isn't
    // checked by both.
    disconnect(m_frames);
    // Scrolling moves the item without telling it; each frame is when to look.
    if (value.window)
        m_frames = connect(value.window, &QQuickWindow::afterAnimating, this, &ArtImage::checkViewport);
}

void ArtImage::checkViewport()
{
    // Without a viewport, or once it has been destroyed and the QPointer is null, the item counts
    // as near.
    bool near = true;
    if (m_viewport) {
        // The area grows by one viewport size on every side: for 800 by 600 it runs from -600 to
        // 1200 vertically, so an item at y 1100 is near and one at 1300 is not. An item without a
        // size intersects nothing and is not near.
        const QRectF area = m_viewport->boundingRect();
        const QRectF shown = mapRectToItem(m_viewport, boundingRect());
        near = shown.intersects(area.adjusted(-area.width(), -area.height(), area.width(), area.height()));
    }
    // This runs at every frame, so only a crossing of the border may load or let go.
    if (near == m_near)
        return;
    m_near = near;
    if (near) {
        reload();
    } else {
        // Makes a load still under way drop its answer here; ArtCache may still keep the picture.
        // No loaded() follows for it.
        ++m_generation;
        m_loading = false;
        setImage({});
    }
}

void ArtImage::componentComplete()
{
    // Property setters that ran during creation found the component incomplete and loaded nothing,
    // so this is one load with all the initial values. With a viewport set before now m_near is
    // false, and the first frame check starts the load instead.
    QQuickPaintedItem::componentComplete();
    reload();
}

void ArtImage::reload()
{
    if (!isComponentComplete() || !m_near)
        return;
    // Raised before the early exits too, or an older request could later overwrite an empty URL's
    // blank or a cached picture.
    const quint64 generation = ++m_generation;
    m_loading = false;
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
    m_loading = true;
    // The lambda captures nothing because it is gone once this statement ends; parameters are
    // copied into the coroutine and outlive its suspension.
    Platform::spawn([](QPointer<ArtImage> self, QUrl url, int maxPixels, bool dark,
                       quint64 generation) -> QCoro::Task<> {
        const std::optional<QImage> image = co_await ArtCache::shared().image(url, maxPixels, dark);
        // The item may have been destroyed or have asked for something else meanwhile. Past this
        // check a failed load clears the old picture, so the placeholder shows.
        if (!self || self->m_generation != generation)
            co_return;
        self->m_loading = false;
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
    m_shown = QImage();
    update();
    // Replacing one picture with another is no change of hasImage; only gaining or losing one is.
    if (had != !m_image.isNull())
        emit hasImageChanged();
}

QRectF ArtImage::fillSource(QSizeF picture, QSizeF target)
{
    if (picture.isEmpty() || target.isEmpty())
        return {};
    // The larger ratio makes the picture cover the target both ways. A 400 by 200 picture in a 100
    // by 100 target scales by 0.5, so a 200 by 200 part is shown, starting at x 100, y 0.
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
    if (m_shown.isNull())
        m_shown = saturated(m_image, m_saturation);
    // The same rounded shape clips the picture, and where the picture is transparent the
    // placeholder shows through.
    painter->setClipPath(shape);
    painter->drawImage(bounds, m_shown, fillSource(m_shown.size(), bounds.size()));
}
