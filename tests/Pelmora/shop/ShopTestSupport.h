#pragma once

// A store with stand-ins for its neighbours, and small catalogue records.

#include "Pelmora/desktop/Displays.h"
#include "Pelmora/desktop/SpacesHelper.h"
#include "Pelmora/shop/Account.h"
#include "Pelmora/shop/Shop.h"
#include "Platform/UserDefaults.h"
#include "Platform/desktop/DesktopPictures.h"

#include <memory>

// The helper's login item as the store sees it; registering starts no helper program,
// so store tests never leave helpers running behind them.
class RecordingLoginItem final : public Platform::LoginItemService
{
public:
    Status status() const override { return current; }
    std::optional<QString> registerItem() override
    {
        current = Status::Enabled;
        return std::nullopt;
    }
    std::optional<QString> unregisterItem() override
    {
        current = Status::NotRegistered;
        return std::nullopt;
    }
    QCoro::Task<std::optional<QString>> unregisterItemAsync() override { co_return unregisterItem(); }
    Status current = Status::NotRegistered;
};

class NoHelperProcesses final : public SpacesHelper::Processes
{
public:
    QList<pid_t> running() const override { return {}; }
    void forceTerminate(pid_t) override {}
};

// A store and its neighbours over any desktop layer.
struct StoreParts {
    explicit StoreParts(Platform::Workspace &workspace) : displays(workspace, QStringLiteral("com.example.test")) {}

    Displays displays;
    SpacesHelper helper{std::make_unique<RecordingLoginItem>(), std::make_unique<NoHelperProcesses>(),
                        Platform::UserDefaults::standard()};
    Account account{[] { return APIClient(QUrl(QStringLiteral("https://127.0.0.1:1/api/app/v1")), APIClient::makeSession()); }};
    std::unique_ptr<Shop> shop = std::make_unique<Shop>(account, displays, helper);
};

struct FakeDesktop {
    Platform::FakeWorkspace workspace;
};

// The store over a fake desktop layer. The desktop comes first, so it outlives the store.
struct ShopFixture : FakeDesktop, StoreParts {
    ShopFixture() : StoreParts(workspace) {}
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
