#pragma once

#include "Platform/pictures/PictureDecoder.h"

#include <QByteArray>
#include <QImage>
#include <QMap>
#include <QSet>
#include <QString>
#include <QUrl>

#include <qcorotask.h>

#include <optional>

// Desktops that draw their own background read a picture file themselves: a file of
// their own format, at the size they show it. Such a prepared picture is a PNG in our
// data folder that names, inside it, the picture file each display shows from it, so
// that both programs tell what a display shows without a record beside it.
namespace Platform::PreparedPictures {

// $XDG_DATA_HOME/<bundle id>/Desktop Pictures
QString folder();

// Display UUID -> the picture file it shows from `path`; the empty key stands for any
// display. None when `path` is no prepared picture of ours.
std::optional<QMap<QString, QString>> sourcesOf(const QString &path);

// The file a recipe (what the picture is made of) is prepared in: the same recipe
// gives the same name, so a picture already prepared is not made again.
QString pathFor(const QString &prefix, const QByteArray &recipe);
// The file's identity in a recipe: its path, size and modification time; empty when
// it is no regular file.
QByteArray fileRecipe(const QString &path);

// Writes the picture atomically as a PNG (0600) that names its sources. Safe in any thread.
bool write(const QString &path, const QImage &image, const QMap<QString, QString> &sources, QString *error = nullptr);

// The picture at `url` prepared at `size` under `prefix`, made in the pool unless it
// was made before: the prepared file's path. From the file's image for the frame
// (PictureDecoder::Frame): its dark image in the dark, the phase's of a file that names
// the sun's places. Throws DesktopPictureError: unreadable when
// the picture can't be opened or decoded, displayServer when it can't be written.
QCoro::Task<QString> prepareScaled(QString prefix, QUrl url, QSize size, PictureDecoder::Frame frame = {});

// Removes the prepared pictures of this prefix that `inUse` doesn't name, once they
// are a minute old (one being set by the other program may not be in use yet).
void removeUnused(const QString &prefix, const QSet<QString> &inUse);

} // namespace Platform::PreparedPictures
