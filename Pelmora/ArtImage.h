#pragma once

#include <QColor>
#include <QImage>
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
    const QImage &image() const { return m_image; }

    // Follows this appearance instead of the desktop's (the tests; a view of its own appearance).
    void setDarkOverride(std::optional<bool> dark);

    void paint(QPainter *painter) override;

    // The part of a picture of `picture` that fills `target` with the picture's proportions, centred.
    static QRectF fillSource(QSizeF picture, QSizeF target);

signals:
    void urlChanged();
    void maxPixelsChanged();
    void darkChanged();
    void radiusChanged();
    void placeholderColorChanged();
    void hasImageChanged();
    // Each run of loading that ends, with or without a picture (the tests wait for it).
    void loaded();

protected:
    void componentComplete() override;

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
    quint64 m_generation = 0;
};
