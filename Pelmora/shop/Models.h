#pragma once

#include <QDateTime>
#include <QHash>
#include <QJsonValue>
#include <QList>
#include <QMap>
#include <QString>
#include <QUrl>

#include <array>
#include <functional>
#include <optional>

// The shop's data model: what the shop sells and what this account may download.
// Plain values, compared and hashed by all of their fields. None of them checks its
// fields on construction; the reply conversion (Replies.h) is what validates.

// Keys a colourway's thumbnails and desktop art.
enum class Appearance { light, dark };

std::optional<Appearance> appearanceFromRawValue(QStringView text);
QString rawValue(Appearance appearance);

// Which variant of a colourway is meant. The raw values are what JSON and the names of
// downloaded files hold; note that automatic's is "appearance".
enum class Edition { automatic, timeOfDay, light, dark };

inline constexpr std::array<Edition, 4> allEditions{Edition::automatic, Edition::timeOfDay, Edition::light,
                                                   Edition::dark};

// Exact, case-sensitive match of "appearance", "time-of-day", "light" or "dark".
std::optional<Edition> editionFromRawValue(QStringView text);
QString rawValue(Edition edition);

// An edition in JSON is one string holding its raw value. Decoding throws DecodingError
// (JSONCoding.h): typeMismatch for a value that is no string, dataCorrupted for a string
// that is no raw value.
QJsonValue toJson(Edition edition);
Edition editionFromJson(const QJsonValue &value);

size_t qHash(Appearance appearance, size_t seed = 0) noexcept;
size_t qHash(Edition edition, size_t seed = 0) noexcept;

// One time-of-day phase of the catalogue.
struct Phase {
    QString id;
    QString label;

    bool operator==(const Phase &) const = default;
};

// One colour variant of a pack.
struct Colourway {
    // As the catalogue sent it, unchecked: never part of a path or a settings key.
    QString slug;
    QString name;
    // Artwork addresses as URL texts, already resolved against the web service's base
    // (QUrl(text) gives the address). Text keeps them exactly as resolved and keeps a
    // large catalogue small. Each map may be empty or hold one appearance only.
    QMap<Appearance, QString> thumbnails;
    QMap<Appearance, QString> desktop;
    QMap<QString, QString> phases; // phase id -> art

    // The best art for an appearance: its own desktop art, its own thumbnail, then the
    // other appearance's desktop art and thumbnail. Phase art is never used.
    std::optional<QUrl> art(Appearance appearance) const;

    bool operator==(const Colourway &) const = default;
};

// One pack of the catalogue.
struct Pack {
    // As the catalogue sent it, unchecked: never part of a path or a settings key.
    QString slug;
    QString name;
    QString line;
    QString price; // display text, exactly as the catalogue gives it
    QUrl url;
    bool onSale = false;
    bool isFree = false;
    QList<Colourway> colourways;

    // Whether some colourway has phase art.
    bool hasPhases() const;

    bool operator==(const Pack &) const = default;
};

// Where the bytes of a file or an archive come from.
struct FileSource {
    enum class Kind {
        local,   // a file on this machine at `url`; installing copies it
        shop,    // a download link must be asked of the web service first
        public_, // an https address on the web service's own host, fetched directly
    };

    Kind kind = Kind::shop;
    QUrl url; // empty for shop

    static FileSource local(const QUrl &url) { return {Kind::local, url}; }
    static FileSource shop() { return {}; }
    static FileSource publicURL(const QUrl &url) { return {Kind::public_, url}; }

    bool isLocal() const { return kind == Kind::local; }
    bool isShop() const { return kind == Kind::shop; }
    bool isPublic() const { return kind == Kind::public_; }

    // The URL counts for local and public only.
    bool operator==(const FileSource &other) const;
};

// One downloadable picture file of an owned pack.
struct WallpaperFile {
    QString id; // "f_" and hexadecimal digits
    QString pack;
    QString colourway;
    Edition edition = Edition::automatic;
    qint64 bytes = 0;
    // 64 hexadecimal digits in the letter case the shop sent; compared as text.
    std::optional<QString> sha256;
    FileSource source;

    bool operator==(const WallpaperFile &) const = default;
};

// One downloadable archive of a pack's pictures for one kind of device.
struct Archive {
    QString id; // "a_" and hexadecimal digits
    QString pack;
    QString device;   // "mac", "ipad", "iphone", "iphone-duo"…
    QString filename; // already made safe to save under
    qint64 bytes = 0;
    std::optional<QString> sha256; // as the shop gave it, unchecked
    FileSource source;

    // The device's name for the interface ("iPad"); an unknown key as it is.
    QString deviceLabel() const;

    bool operator==(const Archive &) const = default;
};

// What the account may download of one pack, bought or free.
struct OwnedPack {
    QString slug;
    std::optional<QDateTime> since; // absent for a free pack
    std::optional<QDateTime> updatedAt;
    QMap<QString, QMap<Edition, WallpaperFile>> files; // colourway slug -> edition -> file
    QList<Archive> archives;

    // Every file of every colourway and edition, each once, in no meaningful order.
    QList<WallpaperFile> allFiles() const;

    bool operator==(const OwnedPack &) const = default;
};

size_t qHash(const Phase &phase, size_t seed = 0) noexcept;
size_t qHash(const Colourway &colourway, size_t seed = 0) noexcept;
size_t qHash(const Pack &pack, size_t seed = 0) noexcept;
size_t qHash(const FileSource &source, size_t seed = 0) noexcept;
size_t qHash(const WallpaperFile &file, size_t seed = 0) noexcept;
size_t qHash(const Archive &archive, size_t seed = 0) noexcept;
size_t qHash(const OwnedPack &pack, size_t seed = 0) noexcept;

// std::hash for the standard containers, through qHash.
#define PELMORA_STD_HASH(Type)                                                                                         \
    template<>                                                                                                         \
    struct std::hash<Type> {                                                                                           \
        size_t operator()(const Type &value) const noexcept { return qHash(value); }                                   \
    };
PELMORA_STD_HASH(Appearance)
PELMORA_STD_HASH(Edition)
PELMORA_STD_HASH(Phase)
PELMORA_STD_HASH(Colourway)
PELMORA_STD_HASH(Pack)
PELMORA_STD_HASH(FileSource)
PELMORA_STD_HASH(WallpaperFile)
PELMORA_STD_HASH(Archive)
PELMORA_STD_HASH(OwnedPack)
#undef PELMORA_STD_HASH
