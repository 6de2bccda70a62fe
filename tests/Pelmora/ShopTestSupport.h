/*
 * Builds a real Shop over a fake desktop and an account that can't reach a server, and gives tests
 * short makers for the records they fill it with. The makers use the slug as the name too, so a
 * test need only choose slugs.
 */
#pragma once

// A store with stand-ins for its neighbours, and small catalogue records.

#include "Pelmora/Account.h"
#include "Pelmora/Displays.h"
#include "Pelmora/Shop.h"
#include "Pelmora/SpacesHelper.h"
#include "Platform/DesktopPictures.h"

#include <memory>

// The shop is made from the account, displays and helper, so it is declared after them and
// destroyed before them.
struct ShopFixture {
    Platform::FakeWorkspace workspace;
    Displays displays{workspace, QStringLiteral("com.example.test")};
    SpacesHelper helper;
    Account account{[] { return APIClient(QUrl(QStringLiteral("https://127.0.0.1:1/api/app/v1")), APIClient::makeSession()); }};
    std::unique_ptr<Shop> shop = std::make_unique<Shop>(account, displays, helper);
};

inline Colourway colourway(const QString &slug, bool phaseArt = true)
{
    Colourway c;
    c.slug = slug;
    c.name = slug;
    if (phaseArt)
        c.phases.insert(QStringLiteral("day"), QStringLiteral("https://127.0.0.1/art/day.png"));
    return c;
}

inline Pack pack(const QString &slug, bool onSale, bool isFree, const QStringList &colourways = {QStringLiteral("one")})
{
    Pack p;
    p.slug = slug;
    p.name = slug;
    p.onSale = onSale;
    p.isFree = isFree;
    for (const QString &c : colourways)
        p.colourways.append(colourway(c));
    return p;
}

inline WallpaperFile wallpaper(const QString &id, const QString &packSlug, const QString &colourwaySlug, Edition edition)
{
    WallpaperFile file;
    file.id = id;
    file.pack = packSlug;
    file.colourway = colourwaySlug;
    file.edition = edition;
    file.bytes = 10;
    // As long as a SHA-256 in hex but computed from nothing, so no content written by a test is
    // meant to match it.
    file.sha256 = QString(64, u'a');
    return file;
}

inline OwnedPack owned(const QString &slug, std::optional<QDateTime> since = std::nullopt)
{
    OwnedPack p;
    p.slug = slug;
    p.since = since;
    return p;
}
