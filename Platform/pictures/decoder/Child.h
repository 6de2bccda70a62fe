#pragma once

// What both halves of the decoding child share: its arguments, its limits and the answer
// it writes into the shared file. Qt Core only.
#include "Platform/pictures/HeifScaled.h"

#include <QList>
#include <QSize>
#include <QString>

#include <functional>
#include <optional>

namespace Decoder {

// pelmora-decode LIMIT_MIB PATH [WxH,... [dark|light [PHASE]]]
// pelmora-decode LIMIT_MIB --thumbnail MAX_PIXELS light|dark PATH
struct Request {
    int limitMiB = 0;
    QString path;
    std::optional<QList<QSize>> sizes; // scaled to each of these; none: the whole picture
    bool thumbnail = false;
    int maxPixels = 0;
    bool dark = false;  // the thumbnail's appearance, or the scaled pictures'
    QString phase;      // the scaled pictures' time-of-day phase
    qint64 bound() const { return qint64(limitMiB) * 1024 * 1024; }
};
// None when the arguments are none of these.
std::optional<Request> parse(int argc, char *argv[]);

// Limits of its own, then the heap laid out for decoding on many threads.
void setLimits(qint64 boundBytes);

// Writes the failure's reason as the answer; returns the child's exit status.
int failure(const QString &reason);

// Whether the file is a HEIF file; none, with the reason, when it can't be read.
std::optional<bool> isHeifFile(const QString &path, QString *error);

// The scaled pictures of `request` laid out in the shared file, `decodeInto` filling
// them; the answer written last. Returns the child's exit status.
using DecodeInto = std::function<bool(const Platform::HeifImage::Choose &, const QList<Platform::HeifImage::Output> &,
                                      QString *error)>;
int handScaled(const Request &request, const DecodeInto &decodeInto);

} // namespace Decoder
