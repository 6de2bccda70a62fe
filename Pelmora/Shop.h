#pragma once

#include "Pelmora/Models.h"

#include <QObject>
#include <QString>
#include <QUrl>

#include <optional>

// The application's store of everything it knows about the shop.
class Shop : public QObject
{
    Q_OBJECT

public:
    // One file found in the "Wallpapers" folder whose place and name parse.
    struct InstalledFile {
        QUrl url;
        QString key; // pack slug "/" colourway slug "/" edition raw value
        QString id;

        // Recognises Wallpapers/{pack}/{colourway}-{edition}-{file id}.heic; none for
        // any other name or a folder or colourway that is no valid slug.
        static std::optional<InstalledFile> parse(const QUrl &url);

        bool operator==(const InstalledFile &) const = default;
    };

    // The application's folder under the user's data home; nothing is created.
    static QUrl supportDirectory();
    // Where a file is, or will be, stored. An empty URL when the file's pack, colourway
    // or id is not a valid identifier, so that no unchecked text ever becomes a path.
    static QUrl fileURL(const WallpaperFile &file);
    // Whether a regular file is at the URL with exactly that size; nothing is read.
    static bool isOnDisk(const QUrl &url, qint64 expectedBytes);

    // The key of the picture a file delivers, independent of its version.
    static QString key(const WallpaperFile &file);
};
