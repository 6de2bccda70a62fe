/*
 * Brings wallpaper files onto the disk, singly or for a whole pack. An install first looks for the
 * finished file, then joins the transfer running under the file's id or starts one, and the caller
 * that started it clears it away afterwards. A transfer copies a local file or fetches over the
 * network, with a second attempt for errors that may pass. Running transfers, their fractions and
 * the waiting ids are shared state from which the notice line is worked out. The flows hold the
 * store through a QPointer and test it before using it after a wait, since it may be destroyed
 * meanwhile.
 */
#include "Pelmora/shop/Shop.h"

#include "Pelmora/shop/Account.h"
#include "Pelmora/shop/Keychain.h"
#include "Platform/Files.h"
#include "Platform/Logging.h"

#include <QCoreApplication>
#include <QScopeGuard>
#include <QFile>
#include <QFileInfo>

namespace {

using Failure = APIClient::Failure;

// The kind of an exception_ptr can only be learned by throwing it again. The pointer must not be
// null, as rethrowing a null one is undefined; transfer() asks only after its catch has filled it.
bool isSignedOut(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const Failure &failure) {
        return failure.kind() == Failure::Kind::signedOut;
    } catch (...) {
        return false;
    }
}

// FileError and FileFetcher::Failure are caught as separate types, so a full disk and a mismatch
// each need their own test.
bool isDiskFull(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const FileFetcher::FileError &failure) {
        return failure.isDiskFull();
    } catch (...) {
        return false;
    }
}

// Lets transfer() give up at once when the content is wrong, rather than fetch it a second time.
bool isMismatch(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const FileFetcher::Failure &failure) {
        return failure.kind() == FileFetcher::Failure::Kind::mismatch;
    } catch (...) {
        return false;
    }
}

// Copies a file of this machine into the partial file and moves it into place, verified,
// in a worker thread; resumes on the main thread.
QCoro::Task<> copyLocalFile(QUrl source, QUrl partial, Shop::TransferParameters parameters)
{
    // The lambda captures by value, so the worker thread reads its own copies and not the
    // coroutine's parameters.
    Platform::SharedResult<void> result = Platform::inBackground<void>([=] {
        const QString partialPath = partial.toLocalFile();
        if (!Platform::Files::ensureDirectory(QFileInfo(partialPath).absolutePath()))
            throw FileFetcher::FileError(QStringLiteral("Couldn't create the folder for downloads."));
        (void)QFile::remove(partialPath);
        // The link's target, not the link.
        const QString target = QFileInfo(source.toLocalFile()).canonicalFilePath();
        // QFile::copy never overwrites, which is why a leftover partial file is removed first.
        // canonicalFilePath() is empty for a missing file and for a dangling link, so both end in
        // this error.
        if (target.isEmpty() || !QFile::copy(target, partialPath))
            throw FileFetcher::FileError(QStringLiteral("Couldn't copy the file."));
        // Gets the same expected size and digest that a network fetch is given.
        FileFetcher::finishDownload(partial, parameters.destination, parameters.bytes, parameters.sha256,
                                    FileFetcher::sidecarURL(partial));
    });
    co_await result;
}

} // namespace

// The key goes into the file name as it is: key "ab" gives a path ending in "/Partial/ab.partial".
// Two transfers with one key would write to the same file, which joinOrStartTransfer() prevents.
QUrl Shop::partialURL(const QString &key)
{
    return QUrl::fromLocalFile(supportDirectory().toLocalFile() + QStringLiteral("/Partial/") + key
                               + QStringLiteral(".partial"));
}

// Hands a whole new set to the setter and leaves announcing the change to it. An id that is
// already there leaves the set equal.
void Shop::insertDownloaded(const QString &id)
{
    QSet<QString> ids = m_downloaded;
    ids.insert(id);
    setDownloaded(ids);
}

// Takes one ended transfer, successful or not, out of the shared state. With "a" running and "b"
// waiting, the end of "a" leaves progress empty but the batch open, so done becomes 1 and the
// notice stands at 1 of 2. Called by the install that started the transfer, not by those that
// joined it.
void Shop::finishTransfer(const QString &key)
{
    m_transfers.remove(key);
    ProgressMap progress = m_progress;
    // A key without a progress entry was not counted as running, so it must not raise the done
    // count either.
    const bool ran = progress.remove(key) > 0;
    // The batch ends with its last transfer; until then an ended one counts as done.
    if (progress.isEmpty() && m_batch.waiting.isEmpty())
        m_batch = {};
    else if (ran)
        ++m_batch.done;
    // Comes after the batch is settled, so that whoever reacts to the new progress doesn't read
    // the old count.
    setProgress(progress);
}

// Does nothing, and emits nothing, for an id that no longer waits. That lets downloadAllFlow()
// call it after each file and again for all of them at the end.
void Shop::stopWaiting(const QString &id)
{
    if (!m_batch.waiting.remove(id))
        return;
    // The last waiting file may leave while nothing runs; the done count must then go back to
    // zero, or the next batch would start with it.
    if (m_batch.waiting.isEmpty() && m_progress.isEmpty())
        m_batch = {};
    // The batch is changed in place here, without a setter, so the signal has to be sent by hand.
    emit noticeChanged();
}

// The returned callback touches no store state itself, it only posts the fraction. The store is
// read and changed later, in the thread of the application object, so the fetch may report from
// elsewhere.
FileFetcher::Progress Shop::reportProgress(QPointer<Shop> self, QString key)
{
    return [self, key](double fraction) {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, key, fraction] {
                // A report that arrives after the transfer ended must not bring it back.
                if (!self || !self->m_transfers.contains(key))
                    return;
                // Works on a copy, because setProgress() takes the complete map.
                ProgressMap progress = self->m_progress;
                progress.insert(key, fraction);
                self->setProgress(progress);
            },
            Qt::QueuedConnection);
    };
}

// Nothing is awaited between the lookup and the insert, so two installs of one file on the main
// thread can't both start a transfer. The caller learns through joining whether it has to call
// finishTransfer() later. The store must still exist here, as self is used without a test.
Platform::SharedResult<QUrl> Shop::joinOrStartTransfer(QPointer<Shop> self, const TransferParameters &parameters,
                                                       bool *joining)
{
    *joining = self->m_transfers.contains(parameters.key);
    if (*joining)
        return self->m_transfers.value(parameters.key);
    // A QCoro task starts running at once, so transfer() gets as far as its first suspension
    // before the insert below. Its progress reports are queued and therefore still find the key.
    auto running = Platform::SharedResult<QUrl>::of(transfer(self, parameters));
    self->m_transfers.insert(parameters.key, running);
    ProgressMap progress = self->m_progress;
    // The entry itself marks the file as running, even at zero: notice() and downloadProgress()
    // count entries, not fractions above zero.
    progress.insert(parameters.key, 0.0);
    // From waiting to running in one change: the line never sees it in neither.
    self->m_batch.waiting.remove(parameters.key);
    self->setProgress(progress);
    return running;
}

QCoro::Task<QUrl> Shop::install(WallpaperFile file) { return installFlow(QPointer<Shop>(this), std::move(file)); }

// Several installs of one file share a single transfer and its outcome; a failure reaches each of
// them.
QCoro::Task<QUrl> Shop::installFlow(QPointer<Shop> self, WallpaperFile file)
{
    const QUrl url = fileURL(file);
    if (url.isEmpty())
        throw FileFetcher::FileError(QStringLiteral("Couldn't move the download into place."));
    // A file already in place needs no transfer, but its id is still entered, since the set may
    // date from before the file arrived.
    if (isOnDisk(url, file.bytes)) {
        self->insertDownloaded(file.id);
        co_return url;
    }

    TransferParameters parameters;
    parameters.key = file.id;
    parameters.pack = file.pack;
    parameters.source = file.source;
    parameters.bytes = file.bytes;
    parameters.sha256 = file.sha256;
    parameters.destination = url;
    bool joining = false;
    Platform::SharedResult<QUrl> running = joinOrStartTransfer(self, parameters, &joining);

    // The error is held back so that the transfer is cleared after a failure too. Otherwise later
    // installs would find the failed transfer in m_transfers and join it instead of trying anew.
    std::exception_ptr error;
    QUrl result;
    try {
        result = co_await running;
    } catch (...) {
        error = std::current_exception();
    }
    // Only the starter clears up. A joiner may resume later, when a new transfer could already be
    // running under the same id, and would remove that one.
    if (!joining && self)
        self->finishTransfer(file.id);
    if (error)
        std::rethrow_exception(error);
    if (self)
        self->insertDownloaded(file.id);
    co_return result;
}

// Makes at most two attempts. A local source is copied and returns early, a shop source needs a
// session token and a link, and other sources are fetched from their own URL.
QCoro::Task<QUrl> Shop::transfer(QPointer<Shop> self, TransferParameters parameters)
{
    const QUrl partial = partialURL(parameters.key);
    // Nothing here cancels it, so a transfer runs until it succeeds or fails.
    const Platform::Cancellation none;
    // A copy: the fetch may outlive the store.
    const FileFetcher fetcher = self->m_fetcher;
    const FileFetcher::Progress progress = reportProgress(self, parameters.key);

    if (parameters.source.isLocal()) {
        QCoro::Task<> copying = copyLocalFile(parameters.source.url, partial, parameters);
        co_await std::move(copying);
        co_return parameters.destination;
    }

    std::optional<QString> token;
    if (parameters.source.isShop()) {
        // Read before the loop, so a signed-out user gets the error without a request being made.
        token = Keychain::read(Keychain::Item::sessionToken);
        if (!token)
            throw Failure::signedOut();
    }

    bool first = true;
    for (;;) {
        std::exception_ptr error;
        try {
            QUrl link = parameters.source.url;
            if (parameters.source.isShop()) {
                // A retry can get here after the store has gone. The error then leaves the loop,
                // as first is already false.
                if (!self)
                    throw Platform::NetworkError(Platform::NetworkError::Kind::cancelled);
                // A cached link is used at most once, and only on a first attempt.
                std::optional<APIClient::Link> cached;
                if (self->m_links.contains(parameters.key))
                    cached = self->m_links.take(parameters.key);
                // The earliest expiry that is still accepted, not the end of anything: now plus
                // the margin. With a margin of 60 seconds, a link with 50 seconds left would be
                // passed over and one with 70 used.
                const QDateTime usableUntil = QDateTime::currentDateTimeUtc().addSecs(linkMargin.count());
                // A link without an expiry date counts as unusable. One that is passed over is
                // lost as well, because take() has already removed it.
                if (first && cached && cached->expiresAt && *cached->expiresAt > usableUntil) {
                    link = cached->url;
                } else {
                    const APIClient client(APIClient::defaultBase(), APIClient::makeSession());
                    QList<std::pair<QString, QString>> files;
                    files.append({parameters.pack, parameters.key});
                    QCoro::Task<QList<APIClient::Link>> asking = client.downloads(*token, files, none);
                    const QList<APIClient::Link> links = co_await std::move(asking);
                    // Thrown inside the try, so an empty reply gets a second attempt like an
                    // interrupted download.
                    if (links.isEmpty())
                        throw Failure::invalidReply();
                    link = links.first().url;
                }
            }
            // Both attempts use the same partial path, as it depends on the key alone.
            QCoro::Task<> fetching = fetcher.fetch(link, parameters.destination, partial, parameters.bytes,
                                                   parameters.sha256, progress, none);
            co_await std::move(fetching);
            co_return parameters.destination;
        } catch (...) {
            error = std::current_exception();
        }

        // Reports the token that was sent, not the one stored by now, so a newer sign-in isn't
        // mistaken for the rejected one. A rejected token gets no second attempt.
        if (isSignedOut(error)) {
            if (self && token)
                self->m_account.tokenRejected(*token);
            throw Failure::signedOut();
        }
        // The second failure is final whatever its kind. A wrong content or a full disk is final
        // at once, since repeating the download wouldn't cure it.
        if (!first || isMismatch(error) || isDiskFull(error))
            std::rethrow_exception(error);
        qCInfo(lcShop, "Download interrupted, trying again: %s", qUtf8Printable(userDescription(error)));
        first = false;
        if (parameters.source.isShop()) {
            // Read again because the user may have signed out, or in again, while the first
            // attempt ran.
            token = Keychain::read(Keychain::Item::sessionToken);
            if (!token)
                throw Failure::signedOut();
        }
    }
}

QCoro::Task<> Shop::downloadAll(Pack pack) { return downloadAllFlow(QPointer<Shop>(this), std::move(pack)); }

// Downloads the files one after another and stops at the first failure. Links for shop files are
// fetched ahead in batches, which spares each transfer a request of its own as long as its link
// lasts.
QCoro::Task<> Shop::downloadAllFlow(QPointer<Shop> self, Pack pack)
{
    const QList<WallpaperFile> files = self->m_owned.value(pack.slug).allFiles();
    // Settled once at the start. A file that arrives or starts by other means later on is caught
    // by the checks in installFlow().
    QList<WallpaperFile> missing;
    for (const WallpaperFile &file : files) {
        if (!self->m_downloaded.contains(file.id) && !self->m_transfers.contains(file.id))
            missing.append(file);
    }
    if (missing.isEmpty())
        co_return;

    // A missing token is no error yet: free files can still be downloaded, and a shop file reports
    // it from its own transfer.
    const std::optional<QString> token = Keychain::read(Keychain::Item::sessionToken);
    QList<std::pair<QString, QString>> wanted;
    for (const WallpaperFile &file : missing) {
        if (file.source.isShop())
            wanted.append({file.pack, file.id});
    }
    if (token && !wanted.isEmpty()) {
        const Platform::Cancellation none;
        // mid() cuts the last batch short. With 250 files and a batch size of 100, the starts are
        // 0, 100 and 200, and the last batch holds 50.
        for (qsizetype start = 0; start < wanted.size(); start += linkBatchSize) {
            const QList<std::pair<QString, QString>> batch = wanted.mid(start, linkBatchSize);
            const APIClient client(APIClient::defaultBase(), APIClient::makeSession());
            QList<APIClient::Link> links;
            try {
                QCoro::Task<QList<APIClient::Link>> asking = client.downloads(*token, batch, none);
                links = co_await std::move(asking);
            } catch (const std::exception &) {
                // Its files just ask for their own links.
            }
            if (!self)
                co_return;
            // Stored under the file id, which is also the transfer key under which transfer()
            // looks for it.
            for (const APIClient::Link &link : links)
                self->m_links.insert(link.id, link);
        }
    }

    // The files yet to start wait in the notice line's batch, whatever ends this run.
    for (const WallpaperFile &file : missing)
        self->m_batch.waiting.insert(file.id);
    emit self->noticeChanged();
    // Runs on each way out, so files that were never started don't keep the notice line counting
    // after a failure.
    const auto stopWaiting = qScopeGuard([self, missing] {
        for (const WallpaperFile &file : missing)
            if (self)
                self->stopWaiting(file.id);
    });
    for (const WallpaperFile &file : missing) {
        std::optional<QString> failure;
        try {
            QCoro::Task<QUrl> installing = self->install(file);
            co_await std::move(installing);
        } catch (const std::exception &error) {
            failure = userDescription(error);
        }
        if (!self)
            co_return;
        // Starting a transfer has already taken the id out. It is still waiting if the file was on
        // disk or the install joined a running transfer.
        self->stopWaiting(file.id);
        if (failure) {
            qCCritical(lcShop, "Download of %s failed: %s", qUtf8Printable(file.id), qUtf8Printable(*failure));
            // notice() shows a message only while nothing runs or waits, so this one appears once
            // the guard has cleared the remaining files.
            self->show(Notice::failed(QStringLiteral("Couldn't download ") + pack.name + QStringLiteral(". ") + *failure));
            co_return;
        }
    }
}
