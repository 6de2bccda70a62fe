#include "Pelmora/Intents.h"

namespace {
WallpaperFocusFilter::Reader &reader()
{
    static WallpaperFocusFilter::Reader instance;
    return instance;
}
} // namespace

void WallpaperFocusFilter::setReader(Reader value)
{
    reader() = std::move(value);
}

QCoro::Task<WallpaperFocusFilter> WallpaperFocusFilter::current()
{
    // A copy: the reader may be replaced while it reads.
    const Reader read = reader();
    if (!read)
        throw Unreadable();
    QCoro::Task<WallpaperFocusFilter> reading = read();
    co_return co_await std::move(reading);
}
