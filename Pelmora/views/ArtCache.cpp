/*
 * Turns an artwork URL into a thumbnail and keeps it in a cache measured in bytes. image() answers
 * from the cache or awaits decode(), which fetches an https body or takes a local path and passes
 * the work to the ArtLoader's thread pool. The result travels back through the application's event
 * loop before image() stores it. The shared cache and the loader are made on first use as children
 * of the application object. A refused address, a failed fetch and a null image all end as nullopt
 * and leave the cache as it was.
 */
#include "Pelmora/views/ArtCache.h"

#include "Platform/Async.h"
#include "Platform/network/NetworkSession.h"
#include "Platform/pictures/DynamicDesktop.h"
#include "Platform/pictures/PictureDecoder.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThread>
#include <QThreadPool>

#include <algorithm>
#include <chrono>
#include <memory>

namespace {

// The session and the decoding threads every cache shares; they go with the application.
class ArtLoader : public QObject
{
public:
    // Half the cores, held between 2 and 4: 2 cores give 1, raised to 2; 6 give 3; 16 give 8,
    // lowered to 4.
    explicit ArtLoader(QObject *parent) : QObject(parent)
    {
        // Each thread mostly waits for its decoding child; a few keep the cores for the rest.
        m_pool.setMaxThreadCount(std::clamp(QThread::idealThreadCount() / 2, 2, 4));
    }
    // Blocks until the work handed to the pool has finished, so no decode is still running when
    // the members go.
    ~ArtLoader() override { m_pool.waitForDone(); }

    static ArtLoader &shared()
    {
        // The QPointer turns null however the loader is deleted, so the post routine can't delete
        // it twice.
        if (!instance) {
            instance = new ArtLoader(QCoreApplication::instance());
            // Before the application takes its children down: a secure connection that
            // closes later finds Qt's TLS backend gone.
            qAddPostRoutine([] { delete instance.data(); });
        }
        return *instance;
    }

    // Made at the first fetch, so a process that shows only local files never creates a session.
    const std::shared_ptr<Platform::NetworkSession> &session()
    {
        if (!m_session)
            m_session = Platform::NetworkSession::create(std::chrono::seconds(30));
        return m_session;
    }

    // Runs the decode on a pool thread; the result comes back on the main thread.
    Platform::SharedResult<QImage> run(std::function<QImage()> work)
    {
        Platform::SharedResult<QImage> result;
        // The task and the caller hold the same shared result. Setting it from the event loop, not
        // from the worker, lets what awaits it touch the cache without a lock; the event loop must
        // be running for it to arrive.
        m_pool.start([result, work = std::move(work)]() mutable {
            QImage image = work();
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [result, image]() mutable { result.setValue(std::move(image)); },
                Qt::QueuedConnection);
        });
        return result;
    }

private:
    static inline QPointer<ArtLoader> instance;
    QThreadPool m_pool;
    std::shared_ptr<Platform::NetworkSession> m_session;
};

// The URL is taken by value because the coroutine still needs it after its first suspension. An
// empty body is returned as it is, and decode() turns it away.
QCoro::Task<std::optional<QByteArray>> fetch(QUrl url)
{
    Platform::HTTPRequest request;
    request.url = url;
    try {
        auto stream = co_await ArtLoader::shared().session()->open(request);
        // The status is not looked at: an error page is no picture and fails to decode.
        if (auto length = stream->response().header("Content-Length");
            length && length->trimmed().toLongLong() > ArtCache::maximumBodyBytes)
            co_return std::nullopt;
        QByteArray body;
        char chunk[64 * 1024];
        for (;;) {
            const qint64 read = co_await stream->read(chunk, sizeof chunk);
            if (read <= 0)
                break;
            // Content-Length can be absent, or unreadable and so parsed as 0, hence the count of
            // what really arrives. With 33554400 bytes held, a read of 32 just reaches the limit
            // and is kept, while 33 gives up the whole body.
            if (body.size() + read > ArtCache::maximumBodyBytes)
                co_return std::nullopt;
            body.append(chunk, qsizetype(read));
        }
        co_return body;
    } catch (const Platform::NetworkError &) {
        co_return std::nullopt;
    }
}

} // namespace

QUrl catalogueArt(const QString &text)
{
    QUrl url(text);
    return url.scheme() == QLatin1String("https") && !url.host().isEmpty() ? url : QUrl();
}

std::optional<QUrl> catalogueArt(const std::optional<QUrl> &url)
{
    // A refused address becomes nullopt here, not an empty URL, so a value that is present can be
    // fetched.
    if (!url || url->scheme() != QLatin1String("https") || url->host().isEmpty())
        return std::nullopt;
    return url;
}

ArtCache::ArtCache(qint64 budgetBytes, QObject *parent) : QObject(parent)
{
    // A negative budget counts as 0, and then no picture with any pixels is kept.
    m_cache.setMaxCost(qsizetype(std::max<qint64>(budgetBytes, 0)));
}

ArtCache::~ArtCache() = default;

ArtCache &ArtCache::shared()
{
    // The application deletes the cache as its child; the QPointer then reads null instead of
    // dangling.
    static QPointer<ArtCache> cache;
    if (!cache)
        cache = new ArtCache(defaultBudget, QCoreApplication::instance());
    return *cache;
}

QString ArtCache::key(const QUrl &url, int maxPixels, bool dark)
{
    // Size and appearance belong to the key because each gives a different thumbnail: one URL at
    // 360 and at 720 pixels makes two entries.
    return url.toString(QUrl::FullyEncoded) + QLatin1Char('|') + QString::number(maxPixels) + QLatin1Char('|')
           + (dark ? QLatin1String("dark") : QLatin1String("light"));
}

std::optional<QImage> ArtCache::cached(const QUrl &url, int maxPixels, bool dark)
{
    // Looking an entry up also marks it as recently used. The returned copy shares its pixels and
    // stays valid if the entry is dropped later.
    if (const QImage *hit = m_cache.object(key(url, maxPixels, dark)))
        return *hit;
    return std::nullopt;
}

QCoro::Task<std::optional<QImage>> ArtCache::image(QUrl url, int maxPixels, bool dark)
{
    const QString entry = key(url, maxPixels, dark);
    if (const QImage *hit = m_cache.object(entry))
        co_return *hit;
    // The cache may be destroyed during the await. decode() is static and needs no cache, so the
    // caller still gets the picture and only the storing is skipped.
    QPointer<ArtCache> self(this);
    std::optional<QImage> result = co_await decode(url, maxPixels, dark);
    if (self && result)
        self->store(entry, *result);
    co_return result;
}

// The cache owns the new QImage, and an entry under the same key is replaced, so overlapping
// requests leave one. The cost is in bytes: 360 by 202 pixels at four bytes each is 290880, so the
// default budget holds 230 of them.
void ArtCache::store(const QString &key, const QImage &image)
{
    // A picture larger than the whole budget is handed out but not kept.
    m_cache.insert(key, new QImage(image), qsizetype(image.sizeInBytes()));
}

namespace {

Platform::SharedResult<QImage> decodeFile(const QString &path, int maxPixels, bool dark)
{
    return ArtLoader::shared().run([program = Platform::PictureDecoder::executable(), path, maxPixels, dark] {
        return Platform::PictureDecoder::decodeThumbnail(program, path, maxPixels, dark);
    });
}

Platform::SharedResult<QImage> decodeBytes(const QByteArray &bytes, int maxPixels, bool dark)
{
    // The captured QByteArray keeps the bytes alive while the worker reads them through a view.
    return ArtLoader::shared().run([program = Platform::PictureDecoder::executable(), bytes, maxPixels, dark] {
        return Platform::PictureDecoder::decodeThumbnail(program, QByteArrayView(bytes), maxPixels, dark);
    });
}

bool isFetched(const QUrl &url)
{
    return url.scheme() == QLatin1String("https") && !url.host().isEmpty();
}

} // namespace

// The awaited results are named locals of the outermost scope: GCC 12 mistimes the end
// of temporaries and inner-scope locals around co_await.
QCoro::Task<std::optional<QImage>> ArtCache::decode(QUrl url, int maxPixels, bool dark)
{
    // Checked here as well, so a URL that never went through catalogueArt() is refused before any
    // network or pool work.
    if (maxPixels <= 0 || !url.isValid() || (!url.isLocalFile() && !isFetched(url)))
        co_return std::nullopt;
    std::optional<QByteArray> body;
    if (!url.isLocalFile()) {
        body = co_await fetch(url);
        if (!body || body->isEmpty())
            co_return std::nullopt;
    }
    const Platform::SharedResult<QImage> pending =
        body ? decodeBytes(*body, maxPixels, dark) : decodeFile(url.toLocalFile(), maxPixels, dark);
    // The queued task holds its own reference; dropping this one lets the bytes go when the task
    // does, not when this coroutine ends.
    body.reset();
    const QImage image = co_await pending;
    if (image.isNull())
        co_return std::nullopt;
    co_return image;
}

std::optional<int> ArtCache::frameIndex(const Platform::HeifImage::Contents &source, bool dark)
{
    return Platform::DynamicDesktop::frameIndex(source.imageCount, source.firstImageXmp, dark);
}
