#pragma once

#include <QImage>
#include <QSize>

namespace Platform {

// The picture scaled proportionally so that it covers `target`, centred, the overflow
// clipped; Format_RGB32. Safe in any thread.
QImage scaledToFill(const QImage &picture, QSize target);

} // namespace Platform
