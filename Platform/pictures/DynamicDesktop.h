#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>
#include <QString>
#include <QStringView>
#include <QVariant>

#include <memory>
#include <optional>

// The desktop metadata of a multi-image picture: property lists, Base64-coded, in the
// XMP of the picture's first image ("apple_desktop:apr" for light and dark,
// "apple_desktop:solar" for the sun's positions). Every function is safe in any thread
// and bounds what it reads: the metadata comes from outside.
namespace Platform::DynamicDesktop {

inline constexpr qsizetype maximumMetadataBytes = 1024 * 1024;
inline constexpr qsizetype maximumPropertyListBytes = 16 * 1024;
inline constexpr int maximumPropertyListDepth = 16;

// The namespace the "apple_desktop" prefix stands for.
inline constexpr char metadataNamespace[] = "http://ns.apple.com/namespace/1.0/";

// The text of the desktop property `name` in the XMP packet, as an attribute or a simple
// element; none when it is missing, not simple text, or the packet is unreadable.
std::optional<QString> metadataText(QByteArrayView xmp, QStringView name);

// Standard Base64 without leniency: a character outside the alphabet (a line break
// too) or a length that is no multiple of four gives none.
std::optional<QByteArray> strictBase64(QStringView text);

// A binary or XML property list read through libplist, within the bounds. Entries are
// reached by key and never listed: libplist aborts on a key or text holding a NUL when
// asked for it whole.
class PropertyList
{
public:
    static std::optional<PropertyList> parse(QByteArrayView bytes);

    bool isDictionary() const;
    // The entry under `key` of a dictionary; none when this is no dictionary or has none.
    std::optional<PropertyList> entry(const char *key) const;
    // An array's length (0 for anything else) and its item at `index`.
    int count() const;
    std::optional<PropertyList> item(int index) const;
    // An integer, read as signed 64 bits; none for any other type.
    std::optional<qint64> integer() const;
    std::optional<double> real() const;
    // A real or an integer, as a real.
    std::optional<double> number() const;
    // Text, its bytes as they are (a NUL included).
    std::optional<QString> text() const;

private:
    PropertyList(std::shared_ptr<void> root, void *node) : m_root(std::move(root)), m_node(node) {}
    std::shared_ptr<void> m_root;
    void *m_node = nullptr;
};

// The property list of desktop property `name`: its text, decoded, read; none when any
// step fails.
std::optional<PropertyList> table(QByteArrayView xmp, QStringView name);

// Which image of a picture with `imageCount` images is meant for the appearance, from
// the metadata of its first image: "apr"'s "l" or "d" entry, else "solar"'s "ap" table's;
// an index counts only when 0 <= index < imageCount. None for fewer than two images.
std::optional<int> frameIndex(int imageCount, const std::optional<QByteArray> &xmp, bool dark);

// The time-of-day phase of an hour (0 to 23) of the user's day: "night", "blue-hour",
// "sunrise", "morning", "midday", "afternoon", "golden-hour", "dusk"; "night" for any
// other hour.
QString phaseOfHour(int hour);
// The first whole hour after `now` whose phase differs from `now`'s, in `now`'s time zone.
QDateTime nextPhaseChange(const QDateTime &now);

// Which image of a picture with `imageCount` images shows the phase: the entry of
// "solar"'s "si" array ({"a": altitude, "z": azimuth, "i": index}) nearest the sun's
// place in that phase on a temperate day; an index counts only when
// 0 <= index < imageCount. None for fewer than two images, no usable entry, or an
// unknown phase.
std::optional<int> phaseFrameIndex(int imageCount, const std::optional<QByteArray> &xmp, QStringView phase);

} // namespace Platform::DynamicDesktop
