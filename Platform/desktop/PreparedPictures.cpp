/*
 * Turns a picture file into a PNG of a given size, named after a digest of the source's path,
 * length and modification time, and later tells from such a PNG which file it came from.
 * prepareScaled works out the possible names, returns one that already exists, and otherwise
 * decodes and calls write in the background. sourcesOf reads back the text that write stored. Two
 * tables last as long as the process, one of headers read and one of what decodes told, and
 * neither has a lock.
 */
#include "Platform/desktop/PreparedPictures.h"

#include "Platform/Async.h"
#include "Platform/Files.h"
#include "Platform/Logging.h"
#include "Platform/Paths.h"
#include "Platform/desktop/DesktopPictures.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QImageReader>
#include <QImageWriter>
#include <QJsonDocument>
#include <QJsonObject>

#include <sys/stat.h>

namespace Platform::PreparedPictures {

namespace {

// The PNG text entry that write fills and sourcesOf looks up. Under another key, the files already
// on disk would no longer be recognised.
const QString sourcesKey = QStringLiteral("PelmoraSources");

struct Known {
    QByteArray identity;
    // None is remembered as well, so a file in the folder that names no sources isn't opened again
    // while its identity stays the same.
    std::optional<QMap<QString, QString>> sources;
};

} // namespace

QString folder()
{
    return Paths::applicationSupport() + QStringLiteral("/Desktop Pictures");
}

// Fields are divided by NUL, which a path can't contain, so two different files can't run together
// into one recipe. The time is in nanoseconds: 5 s and 7 ns give 5000000007, which tells apart two
// saves within a second.
QByteArray fileRecipe(const QString &path)
{
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0 || !S_ISREG(info.st_mode))
        return {};
    return path.toUtf8() + '\0' + QByteArray::number(qint64(info.st_size)) + '\0'
           + QByteArray::number(qint64(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec);
}

QString pathFor(const QString &prefix, const QByteArray &recipe)
{
    // 24 hex digits keep 96 bits of the digest, which makes a short file name in which a clash is
    // not to be expected.
    const QByteArray digest = QCryptographicHash::hash(recipe, QCryptographicHash::Sha256).toHex().left(24);
    return folder() + QLatin1Char('/') + prefix + QLatin1Char('-') + QString::fromLatin1(digest)
           + QStringLiteral(".png");
}

std::optional<QMap<QString, QString>> sourcesOf(const QString &path)
{
    const QFileInfo info(path);
    // Compared as text, without resolving links: a file in a subfolder, or one reached by another
    // spelling of the folder, counts as not prepared.
    if (info.absolutePath() != QFileInfo(folder()).absoluteFilePath())
        return std::nullopt;
    // Asked on every tick of the helper: read each file's header once.
    static QHash<QString, Known> known;
    const QByteArray identity = fileRecipe(path);
    if (identity.isEmpty())
        return std::nullopt;
    const auto found = known.constFind(path);
    if (found != known.constEnd() && found->identity == identity)
        return found->sources;

    QImageReader reader(path, "png");
    std::optional<QMap<QString, QString>> sources;
    const QJsonObject object = QJsonDocument::fromJson(reader.text(sourcesKey).toUtf8()).object();
    if (!object.isEmpty()) {
        QMap<QString, QString> map;
        for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
            // A value that is no string reads as empty and is dropped here like a relative path.
            // The map may end up empty and is still returned: the file is then a prepared one
            // without a known source.
            if (QDir::isAbsolutePath(it.value().toString()))
                map.insert(it.key(), it.value().toString());
        }
        sources = map;
    }
    // Bounds the table: at 65 entries it is emptied before the next goes in, at the cost of
    // reading the headers in use once more.
    if (known.size() > 64)
        known.clear();
    known.insert(path, Known{identity, sources});
    return sources;
}

bool write(const QString &path, const QImage &image, const QMap<QString, QString> &sources, QString *error)
{
    QJsonObject object;
    for (auto it = sources.cbegin(); it != sources.cend(); ++it)
        object.insert(it.key(), it.value());
    QImage named = image;
    named.setText(sourcesKey, QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact)));
    // Encoded in memory first, so a failed encoding leaves the disk untouched.
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "png");
    writer.setQuality(80); // light compression: these are written often and read once
    if (!writer.write(named)) {
        if (error)
            *error = writer.errorString();
        return false;
    }
    if (!Files::ensureDirectory(QFileInfo(path).absolutePath(), error))
        return false;
    return Files::writeAtomically(path, bytes, error);
}

// Names are compared as absolute paths, so inUse has to spell them as pathFor does. Files of
// another prefix don't match the pattern and stay.
void removeUnused(const QString &prefix, const QSet<QString> &inUse)
{
    const QDir dir(folder());
    const QDateTime old = QDateTime::currentDateTimeUtc().addSecs(-60);
    const QFileInfoList files =
        dir.entryInfoList({prefix + QStringLiteral("-*.png")}, QDir::Files | QDir::NoDotAndDotDot | QDir::Hidden);
    for (const QFileInfo &file : files) {
        if (!inUse.contains(file.absoluteFilePath()) && file.lastModified().toUTC() < old)
            QFile::remove(file.absoluteFilePath());
    }
}

namespace {
// What a file's decodes told of it, by its recipe: whether it has a dark image and
// whether it names the sun's places, so that a file without them is not decoded again
// only to learn that. On the main thread.
struct Frames {
    // None means not learnt yet. The tests below compare with false, which an unknown value
    // passes, so the unknown case is treated as possible.
    std::optional<bool> dark;
    std::optional<bool> sun;
};
QHash<QByteArray, Frames> &knownFrames()
{
    static QHash<QByteArray, Frames> known;
    return known;
}
} // namespace

// The arguments are taken by value because the coroutine goes on after its caller's own variables
// may be gone.
QCoro::Task<QString> prepareScaled(QString prefix, QUrl url, QSize size, PictureDecoder::Frame frame)
{
    if (!url.isLocalFile())
        throw DesktopPictureError::unreadable(url.fileName());
    const QString source = url.toLocalFile();
    const QByteArray file = fileRecipe(source);
    if (file.isEmpty())
        throw DesktopPictureError::unreadable(source);
    const QByteArray recipe = file + '\0' + QByteArray::number(size.width()) + 'x' + QByteArray::number(size.height());
    const QString light = pathFor(prefix, recipe);
    // The lengths are given because the literals begin with NUL and would otherwise count as
    // empty, which would give the dark image the light one's name.
    const QString darkImage = pathFor(prefix, recipe + QByteArray("\0dark", 5));
    const QString phaseImage =
        frame.phase.isEmpty() ? QString() : pathFor(prefix, recipe + QByteArray("\0phase\0", 7) + frame.phase.toUtf8());
    const Frames known = knownFrames().value(file);
    // The phase's image of a file that names the sun's places; else the appearance's.
    if (!phaseImage.isEmpty() && known.sun != false && QFileInfo::exists(phaseImage))
        co_return phaseImage;
    // While it is unknown whether the file names the sun's places, an existing light or dark image
    // isn't enough for a wanted phase: the decode below has to settle that first.
    if (phaseImage.isEmpty() || known.sun == false) {
        const QString appearance = frame.dark && known.dark != false ? darkImage : light;
        if (QFileInfo::exists(appearance))
            co_return appearance;
    }

    // Decoding and writing take a while: in the pool. A file without a dark image or
    // the sun's places is prepared once, under its light name.
    struct Prepared {
        QString outcome; // the prepared file, or why not
        bool isDark = false;
        bool isPhase = false;
    };
    // The job works on copies and leaves knownFrames alone, which belongs to the main thread.
    SharedResult<Prepared> preparing = inBackground<Prepared>([source, size, light, darkImage, phaseImage, frame] {
        Prepared prepared;
        QString error;
        const QList<QImage> pictures =
            decodePictureScaled(source, {size}, &error, frame, &prepared.isDark, &prepared.isPhase);
        if (pictures.size() != 1) {
            prepared.outcome = QStringLiteral("decode: ") + error;
            return prepared;
        }
        // Named by what the decoder really returned, not by what was asked: a dark frame of a file
        // without a dark image ends up under the light name.
        const QString path = prepared.isPhase ? phaseImage : prepared.isDark ? darkImage : light;
        if (!QFileInfo::exists(path) && !write(path, pictures.constFirst(), {{QString(), source}}, &error))
            prepared.outcome = QStringLiteral("write: ") + error;
        else
            prepared.outcome = path;
        return prepared;
    });
    const Prepared prepared = co_await preparing;
    const QString &outcome = prepared.outcome;
    if (outcome.startsWith(QStringLiteral("decode: "))) {
        qCWarning(lcPlatform, "Couldn't decode a desktop picture: %s", qPrintable(outcome));
        throw DesktopPictureError::unreadable(source);
    }
    if (outcome.startsWith(QStringLiteral("write: "))) {
        qCWarning(lcPlatform, "Couldn't prepare a desktop picture: %s", qPrintable(outcome));
        throw DesktopPictureError::notSet();
    }
    // Looked up only now, since a reference held across the wait could dangle once another call
    // adds an entry.
    Frames &learnt = knownFrames()[file];
    // Without a phase in the request, isPhase is false whatever the file holds, so nothing is
    // learnt from it.
    if (!frame.phase.isEmpty())
        learnt.sun = prepared.isPhase;
    // A phase's image says nothing of a dark one.
    if (frame.dark && !prepared.isPhase)
        learnt.dark = prepared.isDark;
    co_return outcome;
}

} // namespace Platform::PreparedPictures
