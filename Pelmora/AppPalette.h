#pragma once

#include <QPalette>

// The application's colours follow the desktop's light or dark appearance: Qt 6.4 has
// no colour-scheme hint of its own, so the palette is set from the desktop portal.
namespace AppPalette {

QPalette palette(bool dark);
// Sets the palette now and again whenever the appearance changes.
void follow();

} // namespace AppPalette
