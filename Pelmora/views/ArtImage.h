#pragma once

#include <QColor>
#include <QImage>
#include <QPointer>
#include <QQuickPaintedItem>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

// The one view of a wallpaper's artwork at thumbnail size: the placeholder always, and
// over it the thumbnail from the shared cache, filling the item with its own proportions
// (the overflow clipped), with rounded corners when given a radius. It follows the
// appearance, keeps the picture it has while the next one loads and drops results that
// arrive for a URL or appearance it no longer shows. A change of maxPixels alone does not
// reload.
class ArtImage : public QQuickPaintedItem
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QUrl url READ url WRITE setUrl NOTIFY urlChanged)
    Q_PROPERTY(int maxPixels READ maxPixels WRITE setMaxPixels NOTIFY maxPixelsChanged)
    Q_PROPERTY(bool dark READ isDark NOTIFY darkChanged)
    Q_PROPERTY(qreal radius READ radius WRITE setRadius NOTIFY radiusChanged)
    Q_PROPERTY(QColor placeholderColor READ placeholderColor WRITE setPlaceholderColor NOTIFY placeholderColorChanged)
    Q_PROPERTY(bool hasImage READ hasImage NOTIFY hasImageChanged)
    // 1 shows the picture as it is, 0 in grey.
    Q_PROPERTY(qreal saturation READ saturation WRITE setSaturation NOTIFY saturationChanged)
    // Given a viewport (a scrolling view), the picture loads only while the item is within
    // a viewport's height of it, and is let go beyond that: long grids keep few pictures.
    Q_PROPERTY(QQuickItem *viewport READ viewport WRITE setViewport NOTIFY viewportChanged)

public:
    explicit ArtImage(QQuickItem *parent = nullptr);
    ~ArtImage() override;

    QUrl url() const { return m_url; }
    void setUrl(const QUrl &url);
    int maxPixels() const { return m_maxPixels; }
    void setMaxPixels(int maxPixels);
    bool isDark() const { return m_dark; }
    qreal radius() const { return m_radius; }
    void setRadius(qreal radius);
    QColor placeholderColor() const { return m_placeholderColor; }
    void setPlaceholderColor(const QColor &color);
    bool hasImage() const { return !m_image.isNull(); }
    qreal saturation() const { return m_saturation; }
    void setSaturation(qreal saturation);
    QQuickItem *viewport() const { return m_viewport; }
    void setViewport(QQuickItem *viewport);
    // Whether the item is near enough to its viewport to hold a picture (always without one).
    bool isNearViewport() const { return m_near; }
    // Looks again where the item lies against its viewport.
    void checkViewport();
    const QImage &image() const { return m_image; }
    // Whether a picture asked for has not arrived yet (its arrival draws a frame).
    bool isLoading() const { return m_loading; }

    // Follows this appearance instead of the desktop's (the tests; a view of its own appearance).
    void setDarkOverride(std::optional<bool> dark);

    void paint(QPainter *painter) override;

    // The part of a picture of `picture` that fills `target` with the picture's proportions, centred.
    static QRectF fillSource(QSizeF picture, QSizeF target);
    // The picture with its colours moved towards their grey by 1 − saturation.
    static QImage saturated(const QImage &picture, qreal saturation);

signals:
    void urlChanged();
    void maxPixelsChanged();
    void darkChanged();
    void radiusChanged();
    void placeholderColorChanged();
    void hasImageChanged();
    void saturationChanged();
    void viewportChanged();
    // Each run of loading that ends, with or without a picture (the tests wait for it).
    void loaded();

protected:
    void componentComplete() override;
    void itemChange(ItemChange change, const ItemChangeData &value) override;

private:
    void followAppearance();
    void reload();
    void setImage(const QImage &image);

    QUrl m_url;
    int m_maxPixels = 360;
    bool m_dark = false;
    std::optional<bool> m_darkOverride;
    qreal m_radius = 0;
    QColor m_placeholderColor = QColor(128, 128, 128, 46);
    QImage m_image;
    qreal m_saturation = 1;
    QImage m_shown; // m_image at m_saturation, made when first painted
    quint64 m_generation = 0;
    bool m_loading = false;
    QPointer<QQuickItem> m_viewport;
    bool m_near = true;
    QMetaObject::Connection m_frames;
};
