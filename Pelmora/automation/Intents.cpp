/*
 * Carries out the application's automation actions, finds wallpapers for them and keeps the Focus
 * filter record. Actions wait for the shop through Intents::ready and then work on the shop,
 * displays, shuffle or favourites of the AppDelegate; ending a Focus skips that wait. Queries go
 * through readyOrNone instead and give an empty list where an action would throw a Failure. The
 * art source and the filter reader are shared by the whole process and can be replaced, so a
 * coroutine copies them before it waits.
 */
#include "Pelmora/automation/Intents.h"

#include "Pelmora/AppDelegate.h"
#include "Pelmora/desktop/Displays.h"
#include "Pelmora/desktop/Favourites.h"
#include "Pelmora/shop/Shop.h"
#include "Pelmora/views/ArtCache.h"
#include "Platform/Files.h"
#include "Platform/Logging.h"
#include "Platform/Paths.h"

#include <QBuffer>
#include <QImageWriter>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>

#include <vector>

// MARK: Wallpaper entity

WallpaperEntity::WallpaperEntity(const Shuffle::Choice &choice, std::optional<QByteArray> swatchBytes)
    : id(choice.key())
    , name(choice.colourway.name)
    , packName(choice.pack.name)
    , swatch(std::move(swatchBytes))
{
}

DisplayRepresentation WallpaperEntity::displayRepresentation() const
{
    return {name, packName, swatch};
}

// The list is taken by value, so it lives in the coroutine's frame across the waits.
QCoro::Task<QList<WallpaperEntity>> WallpaperEntity::make(QList<Shuffle::Choice> choices)
{
    // Every swatch starts at once; each lands in its own slot, however they finish.
    std::vector<QCoro::Task<std::optional<QByteArray>>> rendering;
    rendering.reserve(size_t(choices.size()));
    for (const Shuffle::Choice &choice : choices)
        rendering.push_back(WallpaperQuery::swatch(choice.colourway));
    QList<std::optional<QByteArray>> swatches(choices.size());
    for (size_t index = 0; index < rendering.size(); ++index)
        swatches[qsizetype(index)] = co_await std::move(rendering[index]);

    QList<WallpaperEntity> entities;
    entities.reserve(choices.size());
    // A missing swatch doesn't drop its choice: there is one entity for each choice, in the same
    // order.
    for (qsizetype index = 0; index < choices.size(); ++index)
        entities.append(WallpaperEntity(choices[index], swatches[index]));
    co_return entities;
}

// MARK: Wallpaper query

namespace {

QCoro::Task<QImage> cachedArt(QUrl url, int maxPixels, bool dark)
{
    const std::optional<QImage> image = co_await ArtCache::shared().image(std::move(url), maxPixels, dark);
    // A failed load becomes a null image, which swatch() turns into no swatch.
    co_return image.value_or(QImage());
}

// Returned by reference so that setArt can assign to it; the static is set up on first use, with
// the cache as its source.
WallpaperQuery::Art &artSource()
{
    static WallpaperQuery::Art art = cachedArt;
    return art;
}

// Decomposed, without combining marks, case-folded: what a person would call the same letters.
QString searchForm(const QString &text)
{
    // Decomposition splits "É" into "E" and an accent, the loop drops the accent and folding gives
    // "e", so "CAFE" finds "Café". The compatibility form also opens up ligatures, so that "fi"
    // matches the single character "ﬁ".
    const QString decomposed = text.normalized(QString::NormalizationForm_KD);
    QString kept;
    kept.reserve(decomposed.size());
    for (const QChar c : decomposed) {
        const QChar::Category category = c.category();
        if (category == QChar::Mark_NonSpacing || category == QChar::Mark_SpacingCombining
            || category == QChar::Mark_Enclosing)
            continue;
        kept.append(c);
    }
    return kept.toCaseFolded();
}

} // namespace

// An empty function restores the cached source. Swatches already being rendered go on with the
// copy they took.
void WallpaperQuery::setArt(Art art)
{
    artSource() = art ? std::move(art) : Art(cachedArt);
}

bool WallpaperQuery::contains(const QString &text, const QString &search)
{
    const QString needle = searchForm(search);
    // The folded form is tested, not the raw search: a search made only of combining marks is
    // empty by now, and an empty needle would match every text.
    if (needle.isEmpty())
        return false;
    return searchForm(text).contains(needle);
}

// Collects the colourways that can be offered: the pack needs an owned record, and that record
// must list at least one file for the colourway. Your packs come before the free ones, and this
// order carries through to the entities. An empty predicate lets everything through. If the shop
// doesn't become ready the list is empty, which a caller can't tell from no match.
QCoro::Task<QList<WallpaperEntity>> WallpaperQuery::load(std::function<bool(const Shuffle::Choice &)> predicate)
{
    AppDelegate *delegate = co_await Intents::readyOrNone();
    if (!delegate)
        co_return QList<WallpaperEntity>();
    const Shop &shop = delegate->shop();
    QList<Pack> packs = shop.yourPacks();
    packs.append(shop.freePacks());

    QList<Shuffle::Choice> choices;
    for (const Pack &pack : packs) {
        const auto owned = shop.owned().constFind(pack.slug);
        if (owned == shop.owned().cend())
            continue;
        for (const Colourway &colourway : pack.colourways) {
            const auto files = owned->files.constFind(colourway.slug);
            if (files == owned->files.cend() || files->isEmpty())
                continue;
            Shuffle::Choice choice{pack, colourway};
            if (!predicate || predicate(choice))
                choices.append(std::move(choice));
        }
    }
    co_return co_await WallpaperEntity::make(std::move(choices));
}

// The result follows the shop's order, not that of the identifiers, and unknown identifiers are
// simply left out. The capture is by value because this function returns its task while load may
// still be waiting, when a reference to the parameter would dangle.
QCoro::Task<QList<WallpaperEntity>> WallpaperQuery::entities(QStringList identifiers) const
{
    return load([identifiers](const Shuffle::Choice &choice) { return identifiers.contains(choice.key()); });
}

// One match is enough, in the colourway's name or in the pack's, so searching for a pack's name
// lists all its available colourways. The text is captured by value for the same reason as in
// entities().
QCoro::Task<QList<WallpaperEntity>> WallpaperQuery::entitiesMatching(QString text) const
{
    return load([text](const Shuffle::Choice &choice) {
        return contains(choice.colourway.name, text) || contains(choice.pack.name, text);
    });
}

QCoro::Task<QList<WallpaperEntity>> WallpaperQuery::suggestedEntities() const
{
    return load({});
}

// Prefers the light thumbnail and takes the dark one only when there is no light one. No
// thumbnail, no source, a null image and a failed encoding all give none, so the entity is still
// made, without a picture.
QCoro::Task<std::optional<QByteArray>> WallpaperQuery::swatch(Colourway colourway)
{
    std::optional<QString> art;
    if (colourway.thumbnails.contains(Appearance::light))
        art = colourway.thumbnails.value(Appearance::light);
    else if (colourway.thumbnails.contains(Appearance::dark))
        art = colourway.thumbnails.value(Appearance::dark);
    if (!art)
        co_return std::nullopt;
    // A copy: the source may be replaced while it decodes.
    const Art source = artSource();
    if (!source)
        co_return std::nullopt;
    QImage image = co_await source(QUrl(*art), swatchPixels, false);
    if (image.isNull())
        co_return std::nullopt;
    // Only larger images are scaled, and the proportions stay: one twice as wide as the limit and
    // exactly as high ends up at full width and half the height. Smaller images are not enlarged.
    if (image.width() > swatchPixels || image.height() > swatchPixels)
        image = image.scaled(swatchPixels, swatchPixels, Qt::KeepAspectRatio, Qt::SmoothTransformation);

    QByteArray bytes;
    // The buffer writes into bytes without owning it, so bytes is declared first and destroyed
    // last.
    QBuffer buffer(&bytes);
    if (!buffer.open(QIODevice::WriteOnly))
        co_return std::nullopt;
    QImageWriter writer(&buffer, "png");
    if (!writer.write(image))
        co_return std::nullopt;
    co_return bytes;
}

// MARK: Readiness and failures

namespace Intents {

QString Failure::description() const
{
    return QString::fromUtf8(what());
}

// The texts are literals, so the pointer stays valid after the exception is gone and nothing here
// can throw. With no default label a compiler can warn when a new case lacks its text; the return
// after the switch covers values outside the enumeration.
const char *Failure::what() const noexcept
{
    switch (m_case) {
    case Case::notReady:
        return "Still starting. Try again in a moment.";
    case Case::notFound:
        return "That wallpaper isn't in your packs.";
    case Case::noWallpaper:
        return "The main display isn't showing one of your wallpapers.";
    case Case::overtaken:
        return "Another wallpaper was set while this one downloaded.";
    }
    return "";
}

// Polls the shop's state until it stops loading or the looks run out, and gives the delegate only
// if the shop ended up ready. A state that is neither loading nor ready ends the wait at once with
// null.
QCoro::Task<AppDelegate *> readyOrNone(Platform::Cancellation cancellation)
{
    // A weak pointer, because the delegate may be destroyed during a sleep; it is tested again
    // after each one.
    QPointer<AppDelegate> delegate = AppDelegate::shared();
    if (!delegate)
        co_return nullptr;
    (void)delegate->shop();
    // The count of looks bounds the wait, not a deadline.
    for (int look = 0; look < readyLooks; ++look) {
        if (!delegate)
            co_return nullptr;
        if (delegate->shop().stateKind() != Shop::StateKind::loading)
            break;
        // A cancelled sleep returns at once and counts as a look.
        (void)co_await Platform::sleep(readyLookInterval, cancellation);
    }
    // The loop also ends when the looks are used up, so the state is read once more: still loading
    // counts as not ready.
    if (!delegate || delegate->shop().stateKind() != Shop::StateKind::ready)
        co_return nullptr;
    // Done on the success path only, and before anyone gets the delegate, so that callers read the
    // displays after a refresh.
    delegate->displays().refresh();
    co_return delegate.data();
}

// Turns null into an exception, so callers can use the result without testing it. That holds only
// until their next wait; one that needs the delegate afterwards has to hold it weakly, as
// shuffleWallpaper does.
QCoro::Task<AppDelegate *> ready(Platform::Cancellation cancellation)
{
    AppDelegate *delegate = co_await readyOrNone(std::move(cancellation));
    if (!delegate)
        throw Failure(Failure::Case::notReady);
    co_return delegate;
}

namespace {

// One split at the first separator after the leading ones; empty pieces don't count.
QStringList splitOnce(const QString &identifier)
{
    QStringList pieces;
    qsizetype start = 0;
    // Stops after the first piece, so later slashes stay in the second: "//a/b/c" gives "a" and
    // "b/c". "a/" gives "a" alone, which choice() refuses because it wants two pieces.
    for (qsizetype i = 0; i < identifier.size() && pieces.isEmpty(); ++i) {
        if (identifier[i] != u'/')
            continue;
        if (i > start)
            pieces.append(identifier.mid(start, i - start));
        start = i + 1;
    }
    const QString rest = identifier.mid(start);
    if (!rest.isEmpty())
        pieces.append(rest);
    return pieces;
}

} // namespace

// Looks up a "pack/colourway" identifier in the shop as it is now, without waiting, so callers go
// through ready() first. A malformed identifier, an unknown pack, one that isn't owned and an
// unknown colourway all throw the same notFound. Unlike load(), it doesn't ask whether files are
// there; setWallpaper tests that the edition is ready separately.
Shuffle::Choice choice(const QString &identifier)
{
    const QStringList pieces = splitOnce(identifier);
    AppDelegate *delegate = AppDelegate::shared();
    if (pieces.size() != 2 || !delegate)
        throw Failure(Failure::Case::notFound);
    const Shop &shop = delegate->shop();
    const std::optional<Pack> pack = shop.pack(pieces[0]);
    if (!pack || !shop.isOwned(*pack))
        throw Failure(Failure::Case::notFound);
    for (const Colourway &colourway : pack->colourways) {
        if (colourway.slug == pieces[1])
            return {*pack, colourway};
    }
    throw Failure(Failure::Case::notFound);
}

// Follows the main display to its placement, then to the pack and the colourway, and gives none as
// soon as a link is missing. The delegate is a plain reference, so it must not be used after the
// wait near the end; by then the choice holds what is needed.
QCoro::Task<std::optional<WallpaperEntity>> currentWallpaper(AppDelegate &delegate)
{
    const std::optional<Pelmora::Display> main = delegate.displays().main();
    if (!main)
        co_return std::nullopt;
    const std::optional<Placement> placement = delegate.displays().placement(*main);
    if (!placement)
        co_return std::nullopt;
    const std::optional<Pack> pack = delegate.shop().pack(placement->pack);
    if (!pack)
        co_return std::nullopt;
    // A placement names its colourway by slug, and the pack as the shop has it now may not contain
    // that slug.
    const auto colourway = std::find_if(pack->colourways.cbegin(), pack->colourways.cend(),
                                        [&](const Colourway &c) { return c.slug == placement->colourway; });
    if (colourway == pack->colourways.cend())
        co_return std::nullopt;
    QList<Shuffle::Choice> choices;
    choices.append(Shuffle::Choice{*pack, *colourway});
    const QList<WallpaperEntity> entities = co_await WallpaperEntity::make(std::move(choices));
    if (entities.isEmpty())
        co_return std::nullopt;
    co_return entities.first();
}

} // namespace Intents

// MARK: Actions
// Each perform copies what it needs before its first wait: the action value may be a
// temporary that is gone by then.

namespace {

using Intents::Failure;

QCoro::Task<std::optional<WallpaperEntity>> shuffleWallpaper(Platform::Cancellation cancellation)
{
    // Held weakly because shuffling waits, and the delegate could be gone when it returns; hence
    // the second test before it is used again.
    QPointer<AppDelegate> delegate = co_await Intents::ready(std::move(cancellation));
    co_await delegate->shuffle().shuffle(true);
    if (!delegate)
        throw Failure(Failure::Case::notReady);
    co_return co_await Intents::currentWallpaper(*delegate);
}

// An interval or source that isn't given leaves the present setting alone. The on/off state is
// applied last, so switching on happens with the new interval and source already in place. There
// is no wait after ready(), so a plain pointer will do.
QCoro::Task<> setShuffle(SetShuffleIntent intent, Platform::Cancellation cancellation)
{
    AppDelegate *delegate = co_await Intents::ready(std::move(cancellation));
    Shuffle &shuffle = delegate->shuffle();
    if (intent.interval)
        shuffle.setInterval(modelCase(*intent.interval));
    if (intent.source)
        shuffle.setSource(*intent.source == ShuffleSourceOption::favourites ? Shuffle::Source::favourites
                                                                            : Shuffle::Source::all);
    shuffle.setIsOn(intent.isOn);
}

// A coroutine of its own with parameters by value, so that its frame owns the choice and the
// change. Were the lambda in setWallpaper itself the coroutine, its captures would live in the
// lambda object and could vanish during a wait.
QCoro::Task<Shop::Placements> setChoice(QPointer<Shop> store, Shuffle::Choice choice, Edition edition,
                                        Shop::Change change)
{
    if (!store)
        throw Failure(Failure::Case::notReady);
    co_return co_await store->set(choice.colourway, choice.pack, edition, std::move(change), true);
}

// Checks everything that can be refused before it opens a change: the identifier must resolve and
// an edition must be ready, or it throws with nothing set. The change then covers all displays
// known after the refresh in ready().
QCoro::Task<> setWallpaper(SetWallpaperIntent intent, Platform::Cancellation cancellation)
{
    AppDelegate *delegate = co_await Intents::ready(std::move(cancellation));
    const Shuffle::Choice choice = Intents::choice(intent.wallpaper);
    Shop &shop = delegate->shop();
    // The edition set later is the one returned here, not the one requested.
    const std::optional<Edition> edition = shop.isReady(modelCase(intent.edition), choice.colourway, choice.pack);
    if (!edition)
        throw Shop::Unavailable();
    QStringList targets;
    for (const Pelmora::Display &display : delegate->displays().all())
        targets.append(display.id);

    // Weak, since the body may run after a wait; setChoice throws notReady if the shop has gone by
    // then.
    const QPointer<Shop> store(&shop);
    std::function<QCoro::Task<Shop::Placements>(Shop::Change)> body = [store, choice, edition](Shop::Change change) {
        return setChoice(store, choice, *edition, std::move(change));
    };
    const Shop::Placements placed = co_await shop.withChange<Shop::Placements>(targets, false, std::move(body));
    // No placements at all is taken to mean that another change won, and is reported as a failure
    // instead of passing for success.
    if (placed.isEmpty())
        throw Failure(Failure::Case::overtaken);
}

QCoro::Task<std::optional<WallpaperEntity>> getWallpaper(Platform::Cancellation cancellation)
{
    AppDelegate *delegate = co_await Intents::ready(std::move(cancellation));
    co_return co_await Intents::currentWallpaper(*delegate);
}

QCoro::Task<> favouriteWallpaper(Platform::Cancellation cancellation)
{
    AppDelegate *delegate = co_await Intents::ready(std::move(cancellation));
    const std::optional<Pelmora::Display> main = delegate->displays().main();
    if (!main)
        throw Failure(Failure::Case::noWallpaper);
    const std::optional<Placement> placement = delegate->displays().placement(*main);
    if (!placement)
        throw Failure(Failure::Case::noWallpaper);
    Favourites &favourites = delegate->favourites();
    // Toggling is limited to a key that is absent, so running the action twice leaves the
    // wallpaper a favourite. The key has the same "pack/colourway" form that choice() takes apart.
    if (!favourites.keys().contains(placement->pack + u'/' + placement->colourway))
        favourites.toggle(placement->pack, placement->colourway);
}

QCoro::Task<> focusFilter(WallpaperFocusFilter filter, Platform::Cancellation cancellation)
{
    if (!filter.wallpaper) {
        // The end of a Focus doesn't wait for the shop.
        AppDelegate *delegate = AppDelegate::shared();
        if (!delegate)
            throw Failure(Failure::Case::notReady);
        co_await delegate->shuffle().endFocus();
        co_return;
    }
    AppDelegate *delegate = co_await Intents::ready(std::move(cancellation));
    // Resolved before beginFocus, so an unknown or unowned wallpaper throws without a Focus having
    // begun.
    const Shuffle::Choice choice = Intents::choice(*filter.wallpaper);
    co_await delegate->shuffle().beginFocus(choice, modelCase(filter.edition));
}

QCoro::Task<DisplayRepresentation> focusDisplay(WallpaperFocusFilter filter)
{
    if (!filter.wallpaper)
        co_return DisplayRepresentation{QStringLiteral("No wallpaper"), std::nullopt, std::nullopt};
    const QStringList ids{*filter.wallpaper};
    const QList<WallpaperEntity> found = co_await WallpaperQuery().entities(ids);
    // Nothing found also covers a shop that wasn't ready in time, so the identifier itself is
    // shown instead of an error.
    if (found.isEmpty())
        co_return DisplayRepresentation{*filter.wallpaper, std::nullopt, std::nullopt};
    co_return found.first().displayRepresentation();
}

} // namespace

QCoro::Task<std::optional<WallpaperEntity>> ShuffleWallpaperIntent::perform(Platform::Cancellation cancellation) const
{
    return shuffleWallpaper(std::move(cancellation));
}

QCoro::Task<> SetShuffleIntent::perform(Platform::Cancellation cancellation) const
{
    return setShuffle(*this, std::move(cancellation));
}

QCoro::Task<> SetWallpaperIntent::perform(Platform::Cancellation cancellation) const
{
    return setWallpaper(*this, std::move(cancellation));
}

QCoro::Task<std::optional<WallpaperEntity>> GetWallpaperIntent::perform(Platform::Cancellation cancellation) const
{
    return getWallpaper(std::move(cancellation));
}

QCoro::Task<> FavouriteWallpaperIntent::perform(Platform::Cancellation cancellation) const
{
    return favouriteWallpaper(std::move(cancellation));
}

// MARK: Focus filter

namespace {
// Starts out empty: until setReader or readFromRecord has run, current() throws Unreadable.
WallpaperFocusFilter::Reader &reader()
{
    static WallpaperFocusFilter::Reader instance;
    return instance;
}

// Wrapping the plain read in a coroutine gives it the reader's signature, and an Unreadable thrown
// inside reaches whoever awaits the task.
QCoro::Task<WallpaperFocusFilter> readRecord()
{
    co_return WallpaperFocusFilter::Record::read();
}

// These names are in saved records. Renaming one would make decode() treat the old field as absent
// and silently use the default.
const QString wallpaperKey = QStringLiteral("wallpaper");
const QString editionKey = QStringLiteral("edition");
} // namespace

QCoro::Task<> WallpaperFocusFilter::perform(Platform::Cancellation cancellation) const
{
    return focusFilter(*this, std::move(cancellation));
}

QCoro::Task<DisplayRepresentation> WallpaperFocusFilter::displayRepresentation() const
{
    return focusDisplay(*this);
}

void WallpaperFocusFilter::setReader(Reader value)
{
    reader() = std::move(value);
}

void WallpaperFocusFilter::readFromRecord()
{
    setReader(readRecord);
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

QString WallpaperFocusFilter::Record::path()
{
    return Platform::Paths::applicationSupport() + QStringLiteral("/focus-filter.json");
}

// A filter without a wallpaper leaves the field out instead of writing null; decode() accepts
// either. The edition is written in every case.
QByteArray WallpaperFocusFilter::Record::encode(const WallpaperFocusFilter &filter)
{
    QJsonObject object;
    if (filter.wallpaper)
        object.insert(wallpaperKey, *filter.wallpaper);
    object.insert(editionKey, optionRawValue(filter.edition));
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// Absent and null fields keep the filter's defaults, so "{}" decodes to a default filter. A field
// of the wrong type, such as a number for the wallpaper, or an edition that isn't recognised
// rejects the whole record, so a damaged one is never half used. Unknown fields are ignored.
std::optional<WallpaperFocusFilter> WallpaperFocusFilter::Record::decode(const QByteArray &json)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();
    WallpaperFocusFilter filter;
    const QJsonValue wallpaper = object.value(wallpaperKey);
    if (wallpaper.isString())
        filter.wallpaper = wallpaper.toString();
    else if (!wallpaper.isUndefined() && !wallpaper.isNull())
        return std::nullopt;
    const QJsonValue edition = object.value(editionKey);
    if (edition.isString()) {
        const std::optional<EditionOption> option = optionFromRawValue<EditionOption>(edition.toString());
        if (!option)
            return std::nullopt;
        filter.edition = *option;
    } else if (!edition.isUndefined() && !edition.isNull()) {
        return std::nullopt;
    }
    return filter;
}

namespace {
// The record at `path`; none when something is there that can't be used.
std::optional<WallpaperFocusFilter> readFilter(const QString &path)
{
    const Platform::Files::RecordBytes record = Platform::Files::readRecord(path);
    // No file means no filter was saved, which is a valid empty filter. None is kept for a file
    // that exists but can't be used, and write() relies on that difference.
    if (record.state == Platform::Files::RecordBytes::State::missing)
        return WallpaperFocusFilter{};
    if (record.state == Platform::Files::RecordBytes::State::unreadable)
        return std::nullopt;
    return WallpaperFocusFilter::Record::decode(record.bytes);
}

void reportUnreadable(const QString &path)
{
    // Reading and writing both report through here, so isFirstReport decides for both whether a
    // path is logged.
    if (Platform::Files::isFirstReport(path))
        qCWarning(lcShuffle, "The Focus filter record couldn't be read");
}
} // namespace

// Throws instead of falling back to an empty filter: an empty one means that no wallpaper is
// chosen, and perform() would end the Focus on it.
WallpaperFocusFilter WallpaperFocusFilter::Record::read(const QString &path)
{
    if (std::optional<WallpaperFocusFilter> filter = readFilter(path))
        return *filter;
    reportUnreadable(path);
    throw Unreadable();
}

// Reads the present record first, only to learn whether it is usable. An unusable one is set aside
// before the new one takes its place, and if that fails nothing is written, so its contents aren't
// lost. False means the filter wasn't saved, and the reason is in the log.
bool WallpaperFocusFilter::Record::write(const WallpaperFocusFilter &filter, const QString &path)
{
    if (!readFilter(path)) {
        reportUnreadable(path);
        QString reason;
        if (!Platform::Files::setAside(path, QStringLiteral(".unreadable"), nullptr, &reason)) {
            qCWarning(lcShuffle, "The unreadable Focus filter record couldn't be set aside: %s", qUtf8Printable(reason));
            return false;
        }
    }
    QString reason;
    if (!Platform::Files::writeAtomically(path, encode(filter), &reason)) {
        qCWarning(lcShuffle, "Couldn't save the Focus filter record: %s", qUtf8Printable(reason));
        return false;
    }
    return true;
}

// MARK: Shortcut phrases

QList<PelmoraShortcuts::Shortcut> PelmoraShortcuts::appShortcuts(const QString &applicationName)
{
    // Each phrase ends with the application's name, so the literals need their trailing space.
    return {
        {ShuffleWallpaperIntent::title,
         {QStringLiteral("Shuffle my wallpaper with ") + applicationName,
          QStringLiteral("New wallpaper from ") + applicationName},
         QStringLiteral("Shuffle Wallpaper"),
         QStringLiteral("shuffle")},
        {SetWallpaperIntent::title,
         {QStringLiteral("Set my wallpaper with ") + applicationName},
         QStringLiteral("Set Wallpaper"),
         QStringLiteral("photo.on.rectangle")},
        {FavouriteWallpaperIntent::title,
         {QStringLiteral("Favourite this wallpaper in ") + applicationName},
         QStringLiteral("Favourite Wallpaper"),
         QStringLiteral("heart")},
    };
}
