#pragma once

#include "Platform/Logging.h"

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QMap>
#include <QSet>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

// The records the application and the helper program share through two JSON files
// in the application's folder. Both programs compile this file, so both read and
// write exactly one format.

// One picture the application placed on one display.
struct Placement {
    QString pack;
    QString colourway;
    QString edition; // an edition's raw value, kept as text and never checked here
    QString path;    // absolute path of the picture file that was set
    qint64 setAt = 0; // milliseconds since 1970-01-01 00:00:00 UTC

    bool operator==(const Placement &) const = default;

    // All five keys; "setAt" always as an integer.
    QJsonObject toJson() const;
    // None when a text field is missing, null or no text. "setAt" never fails: an
    // integer is kept, another number is a legacy time in seconds since 2001, anything
    // else is 0.
    static std::optional<Placement> fromJson(const QJsonValue &value);
};

// The legacy reading of a "setAt" number: seconds since 2001-01-01 00:00:00 UTC turned
// into milliseconds since 1970, halves rounded away from zero. A time with no signed
// 64-bit value (not finite, or out of range) reads as 0.
qint64 legacySetAt(double seconds);

// "placements.json": the "Use on all Spaces" setting and each display's placement.
struct PlacementFile {
    bool useOnAllSpaces = true;
    QMap<QString, Placement> placements; // display UUID -> placement
    QSet<QString> applied;               // paths of every picture the application has set

    bool operator==(const PlacementFile &) const = default;

    QByteArray encode() const;
    // None for bytes that are no JSON object or hold a key of the wrong type.
    static std::optional<PlacementFile> decode(const QByteArray &json);
    // The file's record; the empty record when it is missing. A file that can't be read
    // or decoded is the empty record too, logged in `category` once per file.
    static PlacementFile read(const QString &path, const QLoggingCategory &category = lcSpaces());
    // Replaces the file atomically. An unreadable file there is set aside first, as
    // "<name>.unreadable" or the next free name; when it can't be, nothing is written.
    bool write(const QString &path, QString *error = nullptr) const;
};

// "released.json": per display, the setAt of the placement the user has replaced.
struct ReleasedFile {
    QMap<QString, qint64> released; // display UUID -> setAt

    bool operator==(const ReleasedFile &) const = default;

    QByteArray encode() const;
    // None unless "released" is an object of integers that fit a signed 64-bit integer.
    static std::optional<ReleasedFile> decode(const QByteArray &json);
};

size_t qHash(const Placement &placement, size_t seed = 0) noexcept;
size_t qHash(const PlacementFile &file, size_t seed = 0) noexcept;
size_t qHash(const ReleasedFile &file, size_t seed = 0) noexcept;

template<>
struct std::hash<Placement> {
    size_t operator()(const Placement &value) const noexcept { return qHash(value); }
};
template<>
struct std::hash<PlacementFile> {
    size_t operator()(const PlacementFile &value) const noexcept { return qHash(value); }
};
template<>
struct std::hash<ReleasedFile> {
    size_t operator()(const ReleasedFile &value) const noexcept { return qHash(value); }
};

// Where the records lie: the user's application-data folder, the application
// identifier as a folder, then the file name. Builds the URL only; writers create the
// folder.
QUrl recordURL(const QString &appID, const QString &fileName);
QUrl placementsURL(const QString &appID);
QUrl releasedURL(const QString &appID);
