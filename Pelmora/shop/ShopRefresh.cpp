/*
 * Loads the catalogue and the user's library, first from the cache and then from the server, and
 * derives the owned packs from them. A refresh asks for the catalogue, then for the library, and
 * has the files on disk reconciled with the result; a loop repeats it at intervals. Both replies
 * end in recomputeOwned(), which merges free and bought packs. The account's generation is noted
 * before the library request, so that a reply meant for an earlier account is dropped.
 */
#include "Pelmora/shop/Shop.h"

#include "Pelmora/shop/Account.h"
#include "Pelmora/shop/Keychain.h"
#include "Platform/Logging.h"
#include "Platform/UserDefaults.h"

void Shop::installSignOutHook()
{
    // Weakly: the account must not keep the store alive.
    QPointer<Shop> self(this);
    m_account.setOnSignOut([self] {
        if (self)
            self->forgetLibrary();
    });
}

QCoro::Task<> Shop::start() { return startFlow(QPointer<Shop>(this)); }

QCoro::Task<> Shop::startFlow(QPointer<Shop> self)
{
    // The cache only fills an empty store; packs that are already loaded are not replaced by older
    // ones.
    if (self->m_packs.isEmpty()) {
        const std::optional<Cache::Saved> record = Cache::read();
        if (record) {
            // The catalogue has to come before the library: markSeen() can record a bought pack's
            // colourways only once the pack is in m_packs.
            self->applyCatalogue(record->catalogue.packs, record->catalogue.phases, record->base);
            if (record->library) {
                const std::optional<QString> token = Keychain::read(Keychain::Item::sessionToken);
                const std::optional<LibraryReply> library = Cache::libraryFor(*record, token);
                if (library)
                    self->applyLibrary(library->email, library->packs);
            }
            self->setState(State::ready());
        }
    }
    QCoro::Task<> refreshing = self->refresh();
    co_await std::move(refreshing);
}

// Cancels the loop of an earlier call, so calling again doesn't leave two of them checking.
void Shop::startChecking()
{
    if (m_updating)
        m_updating->cancel();
    Platform::Cancellation cancellation;
    m_updating = cancellation;
    Platform::spawn(checkLoop(QPointer<Shop>(this), cancellation));
}

QCoro::Task<> Shop::checkLoop(QPointer<Shop> self, Platform::Cancellation cancellation)
{
    while (!cancellation.isCancelled()) {
        // Waits before the first check, as start() does a refresh of its own.
        co_await Platform::sleep(checkInterval, cancellation);
        if (!self || cancellation.isCancelled())
            co_return;
        // Absent or not a Bool counts as on.
        if (!Platform::UserDefaults::standard().boolValue(checksForNewFilesKey).value_or(true))
            continue;
        // The setting is read in each round, so switching it takes effect without a restart of the
        // loop. Failed requests are handled inside the refresh and don't end the loop.
        QCoro::Task<> refreshing = self->refresh();
        co_await std::move(refreshing);
    }
}

QCoro::Task<> Shop::refresh() { return refreshFlow(QPointer<Shop>(this)); }

// If the catalogue fails, the library isn't asked for and the files are left as they are. Either
// failure ends in the handling at the bottom.
QCoro::Task<> Shop::refreshFlow(QPointer<Shop> self)
{
    APIClient client(APIClient::defaultBase(), APIClient::makeSession());
    const Platform::Cancellation none;

    std::optional<QString> failure;
    try {
        QCoro::Task<CatalogueReply> asking = client.catalogue(none);
        const CatalogueReply reply = co_await std::move(asking);
        if (!self)
            co_return;
        self->applyCatalogue(reply.packs, reply.phases, client.base());
        self->setState(State::ready());
        Cache::saveCatalogue(reply, client.base());
    } catch (const std::exception &error) {
        failure = userDescription(error);
    }

    if (!failure) {
        bool libraryFailed = false;
        try {
            QCoro::Task<> library = self->refreshLibrary(client);
            co_await std::move(library);
        } catch (const std::exception &error) {
            failure = userDescription(error);
            libraryFailed = true;
        }
        if (!self)
            co_return;
        if (!libraryFailed) {
            // Set only when both the catalogue and the library went through.
            self->setLastChecked(QDateTime::currentDateTimeUtc());
            co_return;
        }
        // A failed library request throws before refreshLibraryFlow() reaches its own reconcile.
        // It is made up for here, since the new catalogue may have changed the free files.
        QCoro::Task<> reconciling = self->reconcileFiles();
        co_await std::move(reconciling);
        if (!self)
            co_return;
    }

    if (!self)
        co_return;
    qCCritical(lcShop, "Refresh failed: %s", qUtf8Printable(*failure));
    // Only an empty store turns to the failed state. With packs at hand the store stays ready, and
    // the failure is at most a notice.
    if (self->m_packs.isEmpty()) {
        self->setState(State::failed(*failure));
        co_return;
    }
    self->setState(State::ready());
    if (self->m_account.stateKind() == Account::StateKind::signedIn)
        self->show(Notice::failed(QStringLiteral("Couldn't check for new files. ") + *failure));
}

QCoro::Task<> Shop::refreshLibrary(APIClient client) { return refreshLibraryFlow(QPointer<Shop>(this), std::move(client)); }

QCoro::Task<> Shop::refreshLibraryFlow(QPointer<Shop> self, APIClient client)
{
    const std::optional<QString> token = Keychain::read(Keychain::Item::sessionToken);
    if (!token) {
        // Also clears m_libraryIsLive, so the reconcile below deletes no file for being unowned.
        self->forgetLibrary();
        if (self->m_account.stateKind() == Account::StateKind::signedIn)
            self->m_account.signOut();
        QCoro::Task<> reconciling = self->reconcileFiles();
        co_await std::move(reconciling);
        co_return;
    }

    const QUuid generation = self->m_account.generation();
    const Platform::Cancellation none;
    std::optional<APIClient::Library> reply;
    bool rejected = false;
    try {
        // Sends the tag of the library applied last; a reply without a value means that it is
        // unchanged. The tag and m_libraryIsLive are set and reset together, so an unchanged
        // library needs no further step.
        QCoro::Task<std::optional<APIClient::Library>> asking = client.library(*token, self->m_libraryETag, none);
        reply = co_await std::move(asking);
    } catch (const APIClient::Failure &failure) {
        // Other failures go on to refreshFlow(), which reports them.
        if (failure.kind() != APIClient::Failure::Kind::signedOut)
            throw;
        rejected = true;
    }
    if (!self)
        co_return;

    if (rejected) {
        // Signs out only when that token is still the stored one.
        self->m_account.tokenRejected(*token);
    } else if (!reply) {
        qCInfo(lcShop, "Library unchanged");
    } else {
        qCInfo(lcShop, "Library changed: %ld packs", long(reply->reply.packs.size()));
        // Asked for under another account: drop it.
        if (self->m_account.generation() != generation)
            co_return;
        self->applyLibrary(reply->reply.email, reply->reply.packs);
        // From here on reconcilePass() may delete files that belong to no owned pack.
        self->m_libraryIsLive = true;
        self->m_libraryETag = reply->etag;
        Cache::saveLibrary(reply->reply, *token);
    }
    // Needed for an unchanged library too, because the catalogue may have brought newer free
    // files.
    QCoro::Task<> reconciling = self->reconcileFiles();
    co_await std::move(reconciling);
}

// The free packs must be set before recomputeOwned(), which starts from them.
void Shop::applyCatalogue(const QList<CatalogueReply::PackReply> &packs, const QList<CatalogueReply::PhaseReply> &phases,
                          const std::optional<QUrl> &base)
{
    setPacks(CatalogueReply::makePacks(packs, base));
    setPhases(CatalogueReply::makePhases(phases));
    setFree(CatalogueReply::makeFreePacks(packs, base, &Shop::freeFileSource));
    recomputeOwned();
}

void Shop::applyLibrary(const QString &email, const QList<LibraryReply::PackReply> &packs)
{
    setBought(LibraryReply::makeOwnedPacks(packs));
    m_account.setEmail(email);
    recomputeOwned();
}

// Bought packs are inserted over the free ones, so a slug found in both keeps the bought entry and
// its files.
void Shop::recomputeOwned()
{
    PackMap owned = m_free;
    for (auto it = m_bought.cbegin(); it != m_bought.cend(); ++it)
        owned.insert(it.key(), it.value());
    // Must come before refreshDownloaded(), which goes through m_owned.
    setOwned(owned);
    refreshDownloaded();
    // A pack that has just become owned shows none of its colourways as new.
    for (auto it = m_owned.cbegin(); it != m_owned.cend(); ++it) {
        // A pack that the catalogue doesn't list gets no entry from markSeen() and is tried again
        // at the next change.
        if (!m_seen.contains(it.key()))
            markSeen(it.key());
    }
}

// Free packs stay owned, and no file is deleted here. Without the tag the next request gets the
// full library, and the cached links go because they were asked for with the old token.
void Shop::forgetLibrary()
{
    setBought({});
    recomputeOwned();
    m_libraryIsLive = false;
    m_libraryETag.reset();
    m_links.clear();
    Cache::removeLibrary();
}

std::optional<FileSource> Shop::freeFileSource(const QUrl &url)
{
    if (url.scheme() != QLatin1String("https"))
        return std::nullopt;
    // The host must be equal in full, so a subdomain of it is turned down as well.
    if (url.host(QUrl::FullyEncoded) != APIClient::defaultBase().host(QUrl::FullyEncoded))
        return std::nullopt;
    return FileSource::publicURL(url);
}
