/*
 * Chooses which image of a multi-image picture to show, either for a light or dark appearance or
 * for a phase of the day. The XMP packet is searched for a desktop property, whose text is decoded
 * from Base64 and parsed into a property list; the two index functions then read that list, and a
 * failure at any step gives none. Every PropertyList taken from a parsed list shares ownership of
 * the whole tree. The phase names returned by phaseOfHour are the keys of the sun table that
 * phaseFrameIndex matches pictures against.
 */
#include "Platform/pictures/DynamicDesktop.h"

#include <QTimeZone>
#include <QXmlStreamReader>

#include <plist/plist.h>

#include <algorithm>
#include <cmath>
#include <memory>

namespace Platform::DynamicDesktop {

namespace {

// XML nesting deeper than the bound is refused before libplist, whose reader recurses, sees it.
bool tooDeep(QByteArrayView bytes)
{
    // A binary list starts with none of these and skips the scan, as its bytes could hold "<"
    // without meaning a tag.
    if (!bytes.startsWith("<?xml") && !bytes.startsWith("<plist") && !bytes.startsWith("<!DOCTYPE"))
        return false;
    int depth = 0;
    for (qsizetype i = 0; i + 1 < bytes.size(); ++i) {
        if (bytes[i] != '<')
            continue;
        const QByteArrayView rest = bytes.sliced(i + 1);
        // An empty "<dict/>" matches neither test and leaves the depth alone, since no closing tag
        // follows it. Sixteen open containers pass; the seventeenth refuses the list.
        if (rest.startsWith("dict>") || rest.startsWith("array>")) {
            if (++depth > maximumPropertyListDepth)
                return true;
        } else if (rest.startsWith("/dict>") || rest.startsWith("/array>")) {
            --depth;
        }
    }
    return false;
}

} // namespace

std::optional<QString> metadataText(QByteArrayView xmp, QStringView name)
{
    if (xmp.isEmpty() || xmp.size() > maximumMetadataBytes)
        return std::nullopt;
    const QString ns = QString::fromLatin1(metadataNamespace);
    // The reader works on the caller's bytes without copying them, so xmp must outlive it; the
    // text returned is a copy.
    QXmlStreamReader reader(QByteArray::fromRawData(xmp.data(), xmp.size()));
    while (!reader.atEnd()) {
        if (reader.readNext() != QXmlStreamReader::StartElement)
            continue;
        for (const QXmlStreamAttribute &attribute : reader.attributes()) {
            if (attribute.namespaceUri() == ns && attribute.name() == name)
                return attribute.value().toString();
        }
        if (reader.namespaceUri() == ns && reader.name() == name) {
            // A child element inside the property raises a reader error here, so structured values
            // give none instead of partial text.
            const QString text = reader.readElementText(QXmlStreamReader::ErrorOnUnexpectedElement);
            if (reader.hasError())
                return std::nullopt;
            return text;
        }
    }
    // Malformed XML also ends the loop, because atEnd() turns true on an error. A property found
    // before the damage has already been returned.
    return std::nullopt;
}

std::optional<QByteArray> strictBase64(QStringView text)
{
    // Empty text passes this test and decodes to no bytes, which PropertyList::parse then refuses.
    if (text.size() % 4 != 0)
        return std::nullopt;
    for (QChar c : text) {
        // toLatin1() has no defined result for characters outside Latin-1, so they are refused
        // before the conversion.
        if (c.unicode() > 0x7f)
            return std::nullopt;
    }
    auto decoded = QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    return std::move(decoded.decoded);
}

std::optional<PropertyList> PropertyList::parse(QByteArrayView bytes)
{
    // The size is checked before the depth scan, which bounds that scan and lets the size fit the
    // uint32_t that libplist takes.
    if (bytes.isEmpty() || bytes.size() > maximumPropertyListBytes || tooDeep(bytes))
        return std::nullopt;
    plist_t raw = nullptr;
    plist_from_memory(bytes.data(), uint32_t(bytes.size()), &raw);
    if (!raw)
        return std::nullopt;
    // Freeing the root frees every node below it, so only the root gets a deleter.
    std::shared_ptr<void> root(raw, [](void *node) { plist_free(static_cast<plist_t>(node)); });
    return PropertyList(root, raw);
}

bool PropertyList::isDictionary() const
{
    return plist_get_node_type(static_cast<plist_t>(m_node)) == PLIST_DICT;
}

std::optional<PropertyList> PropertyList::entry(const char *key) const
{
    if (!isDictionary())
        return std::nullopt;
    plist_t item = plist_dict_get_item(static_cast<plist_t>(m_node), key);
    if (!item)
        return std::nullopt;
    // The item still belongs to its dictionary. Passing m_root on keeps the tree alive even after
    // the PropertyList it was asked from is gone.
    return PropertyList(m_root, item);
}

int PropertyList::count() const
{
    if (plist_get_node_type(static_cast<plist_t>(m_node)) != PLIST_ARRAY)
        return 0;
    return int(std::min<uint32_t>(plist_array_get_size(static_cast<plist_t>(m_node)), uint32_t(maximumPropertyListBytes)));
}

std::optional<PropertyList> PropertyList::item(int index) const
{
    // For anything but an array count() is 0, so every index is refused here.
    if (index < 0 || index >= count())
        return std::nullopt;
    plist_t node = plist_array_get_item(static_cast<plist_t>(m_node), uint32_t(index));
    if (!node)
        return std::nullopt;
    return PropertyList(m_root, node);
}

std::optional<double> PropertyList::number() const
{
    if (const auto value = real())
        return value;
    if (const auto value = integer())
        return double(*value);
    return std::nullopt;
}

std::optional<qint64> PropertyList::integer() const
{
    if (plist_get_node_type(static_cast<plist_t>(m_node)) != PLIST_UINT)
        return std::nullopt;
    // libplist keeps every integer in 64 bits; a negative one arrives as its two's complement.
    uint64_t value = 0;
    plist_get_uint_val(static_cast<plist_t>(m_node), &value);
    // All 64 bits set becomes -1, for example, which the index checks further down reject as
    // negative.
    return qint64(value);
}

std::optional<double> PropertyList::real() const
{
    if (plist_get_node_type(static_cast<plist_t>(m_node)) != PLIST_REAL)
        return std::nullopt;
    double value = 0;
    plist_get_real_val(static_cast<plist_t>(m_node), &value);
    return value;
}

std::optional<QString> PropertyList::text() const
{
    uint64_t length = 0;
    const char *bytes = plist_get_string_ptr(static_cast<plist_t>(m_node), &length);
    if (!bytes || length > uint64_t(maximumPropertyListBytes))
        return std::nullopt;
    // The explicit length keeps text after a NUL, where a plain C string would stop.
    return QString::fromUtf8(bytes, qsizetype(length));
}

std::optional<PropertyList> table(QByteArrayView xmp, QStringView name)
{
    const auto text = metadataText(xmp, name);
    if (!text)
        return std::nullopt;
    const auto bytes = strictBase64(*text);
    if (!bytes)
        return std::nullopt;
    auto list = PropertyList::parse(*bytes);
    if (!list || !list->isDictionary())
        return std::nullopt;
    return list;
}

std::optional<int> frameIndex(int imageCount, const std::optional<QByteArray> &xmp, bool dark)
{
    if (imageCount < 2 || !xmp)
        return std::nullopt;
    const char *wanted = dark ? "d" : "l";
    for (const QString &property : {QStringLiteral("apr"), QStringLiteral("solar")}) {
        const auto dictionary = table(*xmp, property);
        if (!dictionary)
            continue;
        // "apr" holds the "l" and "d" indices directly, while "solar" keeps them one level down.
        const auto indices = property == QLatin1String("apr") ? dictionary : dictionary->entry("ap");
        if (!indices || !indices->isDictionary())
            continue;
        const auto entry = indices->entry(wanted);
        const std::optional<qint64> index = entry ? entry->integer() : std::nullopt;
        // The range is checked in 64 bits before narrowing; otherwise 4294967296 would turn into
        // image 0. With two images, an "apr" index of 5 fails here and "solar" gets its turn.
        if (index && *index >= 0 && *index < imageCount)
            return int(*index);
    }
    return std::nullopt;
}

QString phaseOfHour(int hour)
{
    if (hour == 5)
        return QStringLiteral("blue-hour");
    if (hour == 6 || hour == 7)
        return QStringLiteral("sunrise");
    if (hour >= 8 && hour <= 10)
        return QStringLiteral("morning");
    if (hour >= 11 && hour <= 13)
        return QStringLiteral("midday");
    if (hour >= 14 && hour <= 16)
        return QStringLiteral("afternoon");
    if (hour == 17 || hour == 18)
        return QStringLiteral("golden-hour");
    if (hour == 19 || hour == 20)
        return QStringLiteral("dusk");
    // Hours 21 to 23 and 0 to 4 end here, so night is one span and midnight changes no phase.
    return QStringLiteral("night");
}

QDateTime nextPhaseChange(const QDateTime &now)
{
    const QString phase = phaseOfHour(now.time().hour());
    // Starting from the full hour makes each step land on one: 07:40 starts at 07:00, and the
    // first step, 08:00, is already "morning".
    QDateTime hour(now.date(), QTime(now.time().hour(), 0), now.timeZone());
    // A day holds every phase; a day of zone changes at most a few hours more.
    for (int step = 0; step < 30; ++step) {
        hour = hour.addSecs(3600);
        // When a zone change repeats an hour, the start can be the earlier of the two, so a step
        // may still lie before now and must not be returned.
        if (hour > now && phaseOfHour(hour.time().hour()) != phase)
            return hour;
    }
    return now.addSecs(3600);
}

namespace {

// The phase must be spelled exactly as phaseOfHour returns it, or the lookup in phaseFrameIndex
// finds no place.
struct SunPlace {
    const char *phase;
    double altitude; // degrees above the horizon
    double azimuth;  // degrees from north, clockwise
};

// Where the sun stands in the middle of each phase's hours near an equinox at a
// temperate latitude; a picture's solar entries are matched against these.
constexpr SunPlace sunPlaces[] = {
    {"night", -45, 0},      {"blue-hour", -6, 85}, {"sunrise", 8, 100},    {"morning", 33, 125},
    {"midday", 45, 180},    {"afternoon", 33, 235}, {"golden-hour", 5, 265}, {"dusk", -12, 290},
};

// The angle in radians between two directions in the sky, by the spherical law of cosines.
// Azimuths wrap correctly: on the horizon, 350 and 10 degrees are 20 degrees apart, not 340.
double angleBetween(double altitudeA, double azimuthA, double altitudeB, double azimuthB)
{
    constexpr double radians = 3.14159265358979323846 / 180;
    const double a1 = altitudeA * radians, a2 = altitudeB * radians;
    const double cosine =
        std::sin(a1) * std::sin(a2) + std::cos(a1) * std::cos(a2) * std::cos((azimuthA - azimuthB) * radians);
    // Rounding can push the cosine of two equal directions just past 1, where acos gives NaN. A
    // NaN stored as the nearest angle would lose no comparison, and no later entry could replace
    // it.
    return std::acos(std::clamp(cosine, -1.0, 1.0));
}

} // namespace

std::optional<int> phaseFrameIndex(int imageCount, const std::optional<QByteArray> &xmp, QStringView phase)
{
    if (imageCount < 2 || !xmp)
        return std::nullopt;
    const SunPlace *sun = nullptr;
    for (const SunPlace &place : sunPlaces) {
        if (phase == QLatin1String(place.phase))
            sun = &place;
    }
    if (!sun)
        return std::nullopt;
    const auto solar = table(*xmp, u"solar");
    const auto entries = solar ? solar->entry("si") : std::nullopt;
    if (!entries)
        return std::nullopt;
    std::optional<int> nearest;
    double nearestAngle = 0;
    for (int i = 0; i < entries->count(); ++i) {
        const auto entry = entries->item(i);
        if (!entry || !entry->isDictionary())
            continue;
        const auto altitude = entry->entry("a"), azimuth = entry->entry("z"), index = entry->entry("i");
        const auto a = altitude ? altitude->number() : std::nullopt;
        const auto z = azimuth ? azimuth->number() : std::nullopt;
        const auto image = index ? index->integer() : std::nullopt;
        // One unusable entry is skipped without spoiling the rest. Infinite or NaN angles must go
        // too, since they would make the computed angle NaN.
        if (!a || !z || !image || *image < 0 || *image >= imageCount || !std::isfinite(*a) || !std::isfinite(*z))
            continue;
        const double angle = angleBetween(sun->altitude, sun->azimuth, *a, *z);
        // The first of equally near entries.
        if (!nearest || angle < nearestAngle) {
            // The image is the entry's own "i", not its position in the array. For "midday" (45,
            // 180), entries at (30, 180) and (50, 180) lie 15 and 5 degrees away, so the second
            // one's "i" wins.
            nearest = int(*image);
            nearestAngle = angle;
        }
    }
    return nearest;
}

} // namespace Platform::DynamicDesktop
