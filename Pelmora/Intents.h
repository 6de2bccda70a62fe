#pragma once

#include "Pelmora/Models.h"

#include <QCoroTask>
#include <QString>

#include <exception>
#include <functional>
#include <optional>

// The Focus filter "Set a Wallpaper" as the active Focus has configured it.
struct WallpaperFocusFilter {
    // The wallpaper's id (pack slug "/" colourway slug); none when the Focus names none.
    std::optional<QString> wallpaper;
    Edition edition = Edition::automatic;

    using Reader = std::function<QCoro::Task<WallpaperFocusFilter>()>;

    // Reads the filter of the active Focus; throws what the reading throws.
    static QCoro::Task<WallpaperFocusFilter> current();
    // Where current() reads from. Without a reader the filter can't be read.
    static void setReader(Reader reader);

    class Unreadable : public std::exception
    {
    public:
        const char *what() const noexcept override { return "No Focus filter can be read on this system."; }
    };
};
