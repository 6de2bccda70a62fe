#pragma once

#include "Pelmora/shop/JSONCoding.h"
#include "Pelmora/shop/Models.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QMap>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

// The catalogue and library replies of the shop's web service, as the server sent them:
// slugs, ids, checksums, editions and addresses are unchecked text here. The same
// JSON form is stored in the cache file.
//
// Decoding is exact: a required key that is missing or null, a value of the wrong JSON
// type (a fraction for an integer included), a bad element anywhere in an array or a
// date that is no ISO 8601 time fails the whole document with DecodingError. Unknown
// keys are ignored. An optional key that is missing or null leaves the field absent,
// which is distinct from empty. Encoding leaves absent fields out and writes dates in
// whole seconds with "Z".

// The library reply: the signed-in account and the packs it owns.
struct LibraryReply {
    struct FileReply {
        QString id;
        QString edition; // any text; the conversion drops files of unknown editions
        qint64 bytes = 0;
        std::optional<QString> sha256;
        std::optional<QString> path;
        std::optional<QString> url;

        bool operator==(const FileReply &) const = default;
    };

    struct ArchiveReply {
        QString id;
        QString device;
        QString filename;
        qint64 bytes = 0;
        std::optional<QString> sha256;
        std::optional<QString> path;
        std::optional<QString> url;

        bool operator==(const ArchiveReply &) const = default;
    };

    struct ColourwayReply {
        QString slug;
        QList<FileReply> files;

        bool operator==(const ColourwayReply &) const = default;
    };

    struct PackReply {
        QString slug;
        std::optional<QDateTime> since;
        std::optional<QDateTime> updatedAt;
        QList<ColourwayReply> colourways;
        std::optional<QList<ArchiveReply>> archives;

        bool operator==(const PackReply &) const = default;
    };

    QString email;
    QList<PackReply> packs;

    bool operator==(const LibraryReply &) const = default;

    // A whole document; throws DecodingError.
    static LibraryReply fromJson(QByteArrayView json);
    // One value of a larger document (the cache file's "library").
    static LibraryReply decode(JSONDecoder &decoder);
    QByteArray toJson() const;
    void encode(JSONEncoder &encoder) const;

    // The bought packs by slug. Packs with an invalid slug are left out; a later pack
    // with a slug replaces an earlier one. Without a base every source is shop.
    static QMap<QString, OwnedPack> makeOwnedPacks(const QList<PackReply> &packs,
                                                   const std::optional<QUrl> &base = std::nullopt);
};

// The catalogue reply: every pack of the shop and the time-of-day phases.
struct CatalogueReply {
    struct ArtReply {
        struct Pair {
            std::optional<QString> light;
            std::optional<QString> dark;

            bool operator==(const Pair &) const = default;
        };

        std::optional<QString> light; // thumbnails
        std::optional<QString> dark;
        std::optional<Pair> desktop;
        std::optional<QMap<QString, QString>> phases; // phase id -> address

        bool operator==(const ArtReply &) const = default;
    };

    struct ColourwayReply {
        QString slug;
        QString name;
        ArtReply art;

        bool operator==(const ColourwayReply &) const = default;
    };

    struct FreeReply {
        std::optional<QDateTime> updatedAt;
        QList<LibraryReply::ColourwayReply> colourways;
        std::optional<QList<LibraryReply::ArchiveReply>> archives;

        bool operator==(const FreeReply &) const = default;
    };

    struct PhaseReply {
        QString id;
        QString label;

        bool operator==(const PhaseReply &) const = default;
    };

    struct PackReply {
        QString slug;
        QString name;
        QString line;
        QString price;
        QUrl url; // must parse, or the reply fails
        bool onSale = false;
        QList<ColourwayReply> colourways;
        std::optional<FreeReply> free;

        bool operator==(const PackReply &) const = default;
    };

    QList<PackReply> packs;
    QList<PhaseReply> phases;

    bool operator==(const CatalogueReply &) const = default;

    static CatalogueReply fromJson(QByteArrayView json);
    static CatalogueReply decode(JSONDecoder &decoder);
    QByteArray toJson() const;
    void encode(JSONEncoder &encoder) const;

    // Decides the source of a free file from its resolved address, or refuses it.
    using AcceptFreeURL = std::function<std::optional<FileSource>(const QUrl &url)>;

    // One Pack per record, in order, slugs unchecked; art addresses resolved against the base.
    static QList<Pack> makePacks(const QList<PackReply> &packs, const std::optional<QUrl> &base);
    static QList<Phase> makePhases(const QList<PhaseReply> &phases);
    // The free packs by slug: records with a valid slug and a free part.
    static QMap<QString, OwnedPack> makeFreePacks(const QList<PackReply> &packs, const std::optional<QUrl> &base,
                                                  const AcceptFreeURL &accept);
};

// Turns an entry's path and url into its source, or refuses the entry.
using SourceRule =
    std::function<std::optional<FileSource>(const std::optional<QString> &path, const std::optional<QString> &url)>;

// The shared core of the free and bought conversions: drops colourways with an invalid
// slug, files whose edition, id or checksum fail, archives whose id, device or file
// name fail, and every entry the rule refuses.
OwnedPack makeOwnedPack(const QString &slug, const std::optional<QDateTime> &since,
                        const std::optional<QDateTime> &updatedAt,
                        const QList<LibraryReply::ColourwayReply> &colourways,
                        const QList<LibraryReply::ArchiveReply> &archives, const SourceRule &rule);

// 1 to 64 characters of lower-case letter and digit runs joined by single hyphens.
bool isValidSlug(QStringView text);
// "f_" or "a_" and 12 to 64 lower-case hexadecimal digits.
bool isValidFileID(QStringView text);

// The last path component, trimmed of tabs and spaces; none when empty, hidden, holding
// ":" or a control character, or longer than 128 user-perceived characters.
std::optional<QString> safeArchiveFilename(const QString &text);
