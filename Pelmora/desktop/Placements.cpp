/*
 * Turns placement and release records into compact JSON and back, and reads and replaces the
 * placements file on disk. Decoding is strict: a value of the wrong type yields no record at all,
 * apart from a placement's time, which falls back to 0. read turns an unusable file into an empty
 * record, while write moves it aside before putting the new one there. The hashes cover the fields
 * that equality compares, and the URL functions build a record's place from an application
 * identifier.
 */
#include "Pelmora/desktop/Placements.h"

#include "Platform/Files.h"
#include "Platform/Paths.h"

#include <QFile>
#include <QFileInfo>
#include <QHashFunctions>
#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>
#include <cmath>

namespace {

// Seconds between 1970-01-01 and 2001-01-01, the epoch of legacy times.
constexpr double legacyEpochOffset = 978307200.0;

// The exact value of a JSON number that is a whole number within the signed 64-bit
// range, whether it was written as 12 or as 12.0.
std::optional<qint64> wholeNumber(const QJsonValue &value)
{
    if (!value.isDouble())
        return std::nullopt;
    // toInteger hands back its default when the number has no exact qint64 value;
    // two different defaults tell that case apart from a real 0 or 1.
    const qint64 a = value.toInteger(0);
    // 12.5 gives 0 and then 1, so it is refused; 12.0 gives 12 both times.
    if (a != value.toInteger(1))
        return std::nullopt;
    return a;
}

std::optional<QJsonObject> parseObject(const QByteArray &json)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    // An array at the top is valid JSON but has no keys to read, so it is refused like broken
    // text.
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    return document.object();
}

// The record at `path`: the empty one when there is no file, none when it can't be used.
std::optional<PlacementFile> readPlacements(const QString &path)
{
    const Platform::Files::RecordBytes record = Platform::Files::readRecord(path);
    // A missing file and an unusable one have to stay apart: write may create the first directly
    // but must set the second aside.
    if (record.state == Platform::Files::RecordBytes::State::missing)
        return PlacementFile{};
    if (record.state == Platform::Files::RecordBytes::State::unreadable)
        return std::nullopt;
    return PlacementFile::decode(record.bytes);
}

void reportUnreadable(const QString &path, const QLoggingCategory &category)
{
    if (Platform::Files::isFirstReport(path))
        qCWarning(category, "The placement record couldn't be read; starting anew");
}

} // namespace

// MARK: Placement

qint64 legacySetAt(double seconds)
{
    // 1.5 seconds becomes (1.5 + 978307200) * 1000 = 978307201500. The range check has to come
    // before the cast, because converting a double that has no qint64 value is undefined
    // behaviour.
    const double milliseconds = std::round((seconds + legacyEpochOffset) * 1000.0);
    // 2^63 is exactly representable; anything at or beyond it has no qint64 value.
    constexpr double limit = 9223372036854775808.0;
    if (!std::isfinite(milliseconds) || milliseconds >= limit || milliseconds < -limit)
        return 0;
    return qint64(milliseconds);
}

QJsonObject Placement::toJson() const
{
    QJsonObject object;
    object.insert(QLatin1String("pack"), pack);
    object.insert(QLatin1String("colourway"), colourway);
    object.insert(QLatin1String("edition"), edition);
    object.insert(QLatin1String("path"), path);
    object.insert(QLatin1String("setAt"), setAt);
    return object;
}

std::optional<Placement> Placement::fromJson(const QJsonValue &value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject object = value.toObject();
    Placement placement;
    // Pairs each key with the field it fills, so one loop applies the same rule to all of them. An
    // empty text passes; a missing key reads as undefined, which is no string.
    const std::pair<const char *, QString *> texts[] = {
        {"pack", &placement.pack},
        {"colourway", &placement.colourway},
        {"edition", &placement.edition},
        {"path", &placement.path},
    };
    for (const auto &[key, field] : texts) {
        const QJsonValue text = object.value(QLatin1String(key));
        if (!text.isString())
            return std::nullopt;
        *field = text.toString();
    }
    const QJsonValue setAt = object.value(QLatin1String("setAt"));
    // The whole-number test has to come first, since isDouble is true for integers too.
    // 1700000000000 is kept as it is, while 700000000.5 becomes (700000000.5 + 978307200) * 1000 =
    // 1678307200500.
    if (const auto whole = wholeNumber(setAt))
        placement.setAt = *whole;
    else if (setAt.isDouble())
        placement.setAt = legacySetAt(setAt.toDouble());
    else
        placement.setAt = 0;
    return placement;
}

// MARK: PlacementFile

QByteArray PlacementFile::encode() const
{
    QJsonObject records;
    for (auto it = placements.cbegin(); it != placements.cend(); ++it)
        records.insert(it.key(), it.value().toJson());
    // A QSet has no fixed order; sorting the paths makes equal records give equal bytes.
    QStringList paths(applied.cbegin(), applied.cend());
    std::sort(paths.begin(), paths.end());
    QJsonObject object;
    object.insert(QLatin1String("useOnAllSpaces"), useOnAllSpaces);
    object.insert(QLatin1String("placements"), records);
    object.insert(QLatin1String("applied"), QJsonArray::fromStringList(paths));
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

std::optional<PlacementFile> PlacementFile::decode(const QByteArray &json)
{
    const auto object = parseObject(json);
    if (!object)
        return std::nullopt;
    PlacementFile file;

    // A missing or null flag keeps the default of true; a text or a number here makes the whole
    // record unusable.
    const QJsonValue flag = object->value(QLatin1String("useOnAllSpaces"));
    if (flag.isBool())
        file.useOnAllSpaces = flag.toBool();
    else if (!flag.isNull() && !flag.isUndefined())
        return std::nullopt;

    const QJsonValue records = object->value(QLatin1String("placements"));
    if (records.isObject()) {
        const QJsonObject map = records.toObject();
        for (auto it = map.constBegin(); it != map.constEnd(); ++it) {
            // Skipping a bad placement instead would make the file count as readable, and the next
            // write would then replace it without keeping a copy.
            auto placement = Placement::fromJson(it.value());
            if (!placement)
                return std::nullopt;
            file.placements.insert(it.key(), *placement);
        }
    } else if (!records.isNull() && !records.isUndefined()) {
        return std::nullopt;
    }

    const QJsonValue applied = object->value(QLatin1String("applied"));
    // An empty array stays empty. Only a missing or null key is filled from the placements, which
    // is why they have to be decoded before this.
    if (applied.isArray()) {
        for (const QJsonValue &path : applied.toArray()) {
            if (!path.isString())
                return std::nullopt;
            file.applied.insert(path.toString());
        }
    } else if (applied.isNull() || applied.isUndefined()) {
        // An older file without the key: the paths its placements name.
        for (const Placement &placement : std::as_const(file.placements))
            file.applied.insert(placement.path);
    } else {
        return std::nullopt;
    }
    return file;
}

PlacementFile PlacementFile::read(const QString &path, const QLoggingCategory &category)
{
    if (auto file = readPlacements(path))
        return *file;
    reportUnreadable(path, category);
    return {};
}

bool PlacementFile::write(const QString &path, QString *error) const
{
    // Its "applied" protects pictures in use; an unreadable record is kept, not replaced.
    if (!readPlacements(path)) {
        reportUnreadable(path, lcSpaces());
        QString reason;
        // This has to come before the write, which replaces whatever stands at the path. On
        // failure the function stops here, and the reason is handed out only if the caller gave a
        // place for it.
        if (!Platform::Files::setAside(path, QStringLiteral(".unreadable"), nullptr, &reason)) {
            if (error)
                *error = QStringLiteral("The unreadable record couldn't be set aside: %1").arg(reason);
            return false;
        }
    }
    return Platform::Files::writeAtomically(path, encode(), error);
}

// MARK: ReleasedFile

QByteArray ReleasedFile::encode() const
{
    QJsonObject map;
    for (auto it = released.cbegin(); it != released.cend(); ++it)
        map.insert(it.key(), it.value());
    QJsonObject object;
    // Written even when the map is empty, since decode refuses a file without this object.
    object.insert(QLatin1String("released"), map);
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

std::optional<ReleasedFile> ReleasedFile::decode(const QByteArray &json)
{
    const auto object = parseObject(json);
    if (!object)
        return std::nullopt;
    const QJsonValue map = object->value(QLatin1String("released"));
    if (!map.isObject())
        return std::nullopt;
    ReleasedFile file;
    const QJsonObject entries = map.toObject();
    for (auto it = entries.constBegin(); it != entries.constEnd(); ++it) {
        // 12 and 12.0 both count as 12, but 12.5 refuses the whole file: there is no legacy
        // reading here as there is for a placement.
        const auto setAt = wholeNumber(it.value());
        if (!setAt)
            return std::nullopt;
        file.released.insert(it.key(), *setAt);
    }
    return file;
}

// MARK: Hashing

size_t qHash(const Placement &placement, size_t seed) noexcept
{
    return qHashMulti(seed, placement.pack, placement.colourway, placement.edition, placement.path, placement.setAt);
}

size_t qHash(const PlacementFile &file, size_t seed) noexcept
{
    seed = qHashMulti(seed, file.useOnAllSpaces, file.placements.size());
    // A QMap runs in key order, so equal maps feed their entries in the same order and the seed
    // can be chained from one to the next.
    for (auto it = file.placements.cbegin(); it != file.placements.cend(); ++it)
        seed = qHashMulti(seed, it.key(), it.value());
    // Two equal sets may run through their paths in different orders, so this part must not depend
    // on order, or equal records could hash differently.
    return qHashMulti(seed, qHashRangeCommutative(file.applied.cbegin(), file.applied.cend()));
}

size_t qHash(const ReleasedFile &file, size_t seed) noexcept
{
    seed = qHashMulti(seed, file.released.size());
    for (auto it = file.released.cbegin(); it != file.released.cend(); ++it)
        seed = qHashMulti(seed, it.key(), it.value());
    return seed;
}

// MARK: Locations

QUrl recordURL(const QString &appID, const QString &fileName)
{
    // The folder that holds the application's own folder: $XDG_DATA_HOME.
    const QString dataHome = QFileInfo(Platform::Paths::applicationSupport()).path();
    // With the own folder at /data/App and the identifier Other, placements.json becomes
    // /data/Other/placements.json. The identifier alone picks the folder, so one program can point
    // at another's record.
    return QUrl::fromLocalFile(dataHome + QLatin1Char('/') + appID + QLatin1Char('/') + fileName);
}

QUrl placementsURL(const QString &appID)
{
    return recordURL(appID, QStringLiteral("placements.json"));
}

QUrl releasedURL(const QString &appID)
{
    return recordURL(appID, QStringLiteral("released.json"));
}
