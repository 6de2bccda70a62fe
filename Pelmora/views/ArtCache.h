#pragma once

#include "Platform/pictures/HeifImage.h"

#include <QCache>
#include <QCoroTask>
#include <QImage>
#include <QObject>
#include <QString>
#include <QUrl>

#include <optional>

// Art the catalogue names is fetched over https only: any other address (a file: one
// included) gives the empty URL, which shows the placeholder. Files are read only from
// what the displays, the placements and the history name.
QUrl catalogueArt(const QString &text);
std::optional<QUrl> catalogueArt(const std::optional<QUrl> &url);

// The process-wide memory cache of decoded artwork thumbnails. A picture is named by a
// URL: a file URL is read from disk, an https URL is fetched through one shared session.
// Decoding runs in a small thread pool of its own, each picture in the decoding child
// process; the cache itself is touched on the main thread only. Entries are kept per
// URL, size and appearance, and the least recently used go once the byte budget is spent.
class ArtCache : public QObject
{
    Q_OBJECT

public:
    // Enough for a packs page of posters with an open page's preview and colourways
    // beside it; what was browsed before goes first.
    static constexpr qint64 defaultBudget = qint64(64) * 1024 * 1024;
    // The most of a fetched picture that is read; a larger one is no picture.
    static constexpr qint64 maximumBodyBytes = qint64(32) * 1024 * 1024;

    explicit ArtCache(qint64 budgetBytes = defaultBudget, QObject *parent = nullptr);
    ~ArtCache() override;

    // The one cache of the process, made on first use.
    static ArtCache &shared();

    // "<absolute URL>|<maxPixels>|dark" or "…|light".
    static QString key(const QUrl &url, int maxPixels, bool dark);

    // The thumbnail, from the cache at once when it holds it, else decoded and then kept
    // there; nothing when it can't be had (and then nothing is kept, so the next request
    // tries again). Overlapping requests for one key each decode.
    QCoro::Task<std::optional<QImage>> image(QUrl url, int maxPixels, bool dark);
    // What the cache holds for the key now, without decoding.
    std::optional<QImage> cached(const QUrl &url, int maxPixels, bool dark);

    // Reads the picture and makes the thumbnail, its largest side at most maxPixels, of
    // the image meant for the appearance; touches no cache. Anything but a file or an
    // https URL gives nothing.
    static QCoro::Task<std::optional<QImage>> decode(QUrl url, int maxPixels, bool dark);
    // The index of the image meant for the appearance in a multi-image picture, by the
    // desktop metadata of its first image; nothing for a picture of one image.
    static std::optional<int> frameIndex(const Platform::HeifImage::Contents &source, bool dark);

    // Lets every kept thumbnail go; requests under way still answer.
    void clear() { m_cache.clear(); }

    qint64 budget() const { return m_cache.maxCost(); }
    qint64 totalBytes() const { return m_cache.totalCost(); }
    int count() const { return int(m_cache.count()); }

private:
    void store(const QString &key, const QImage &image);

    QCache<QString, QImage> m_cache;
};
