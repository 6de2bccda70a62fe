#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>
#include <QVariant>

#include <optional>

// The desktop metadata of a multi-image picture: property lists, Base64-coded, in the
// XMP of the picture's first image ("apple_desktop:apr" for light and dark,
// "apple_desktop:solar" for the sun's positions). Every function is safe in any thread
// and bounds what it reads: the metadata comes from outside.
namespace Platform::DynamicDesktop {

inline constexpr qsizetype maximumMetadataBytes = 1024 * 1024;
inline constexpr qsizetype maximumPropertyListBytes = 256 * 1024;
inline constexpr int maximumPropertyListDepth = 16;

// The namespace the "apple_desktop" prefix stands for.
inline constexpr char metadataNamespace[] = "http://ns.apple.com/namespace/1.0/";

// The text of the desktop property `name` in the XMP packet, as an attribute or a simple
// element; none when it is missing, not simple text, or the packet is unreadable.
std::optional<QString> metadataText(QByteArrayView xmp, QStringView name);

// Standard Base64 without leniency: a character outside the alphabet (a line break
// too) or a length that is no multiple of four gives none.
std::optional<QByteArray> strictBase64(QStringView text);

// A binary or XML property list as QVariant: QVariantMap for a dictionary, QVariantList,
// qint64 for an integer, double, QString, bool, QByteArray for data, QDateTime for a
// date. None when it can't be read or exceeds the bounds.
std::optional<QVariant> propertyList(QByteArrayView bytes);

// The dictionary of desktop property `name`: the text, decoded, read as a property list.
std::optional<QVariantMap> table(QByteArrayView xmp, QStringView name);

// Which image of a picture with `imageCount` images is meant for the appearance, from
// the metadata of its first image: "apr"'s "l" or "d" entry, else "solar"'s "ap" table's;
// an index counts only when 0 <= index < imageCount. None for fewer than two images.
std::optional<int> frameIndex(int imageCount, const std::optional<QByteArray> &xmp, bool dark);

} // namespace Platform::DynamicDesktop
