/*
 * Builds what the menu bar panel shows and carries out what its buttons ask for. Signals from the
 * shop, account, displays, favourites and shuffle lead to one update, which works out a fresh
 * snapshot, stores it, signals the groups of values that differ and then refreshes the tile and
 * colourway rows. Longer actions run as spawned coroutines that hold the model through a guarded
 * pointer, so they check it again after waiting; failures come back as a message that clears
 * itself after a while. The shuffle settings block follows the same pattern with a smaller
 * snapshot: its setters write to the shuffle, and the new values return through the shuffle's
 * signals.
 */
#include "Pelmora/views/tray/MenuBarView.h"

#include "Pelmora/desktop/Favourites.h"
#include "Pelmora/shop/Account.h"
#include "Pelmora/shop/Shop.h"
#include "Pelmora/views/ArtCache.h"
#include "Pelmora/views/packs/DeskView.h"
#include "Pelmora/views/packs/PacksView.h"
#include "Platform/BuildSettings.h"

#include <QTime>

// MARK: ValueListModel

ValueListModel::ValueListModel(QList<QByteArray> roles, QObject *parent)
    : QAbstractListModel(parent), m_roles(std::move(roles))
{
}

int ValueListModel::rowCount(const QModelIndex &parent) const
{
    // The list is flat, so a valid parent, which is itself a row, has no children.
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant ValueListModel::data(const QModelIndex &index, int role) const
{
    // Roles are numbered from Qt::UserRole + 1, matching roleNames(). UserRole + 1 gives column 0,
    // while a built-in role such as Qt::DisplayRole gives a negative column and an empty value.
    const int column = role - Qt::UserRole - 1;
    if (!index.isValid() || index.row() >= m_rows.size() || column < 0 || column >= m_roles.size())
        return {};
    return m_rows[index.row()].value(QString::fromLatin1(m_roles[column]));
}

QHash<int, QByteArray> ValueListModel::roleNames() const
{
    QHash<int, QByteArray> names;
    for (int i = 0; i < m_roles.size(); ++i)
        names.insert(Qt::UserRole + 1 + i, m_roles[i]);
    return names;
}

// Compares the "key" values in order to choose between a full reset and row-by-row changes, so
// views keep their delegates when just the contents differ. Going from keys a, b to b, a resets
// without countChanged; going to a, b, c resets and signals the count too.
void ValueListModel::setRows(const QList<QVariantMap> &rows)
{
    const auto ids = [](const QList<QVariantMap> &list) {
        QVariantList result;
        for (const QVariantMap &row : list)
            result.append(row.value(QStringLiteral("key")));
        return result;
    };
    if (ids(rows) != ids(m_rows)) {
        // Has to be worked out before m_rows is replaced, or the sizes would be equal.
        const bool counted = rows.size() != m_rows.size();
        beginResetModel();
        m_rows = rows;
        endResetModel();
        if (counted)
            emit countChanged();
        return;
    }
    // Equal key lists mean equal lengths, so the same index is valid in both lists from here on.
    for (int i = 0; i < rows.size(); ++i) {
        if (rows[i] == m_rows[i])
            continue;
        // If the rows differ just in a value outside m_roles, this list stays empty, which Qt's
        // views read as every role having changed.
        QList<int> changed;
        for (int column = 0; column < m_roles.size(); ++column) {
            const QString name = QString::fromLatin1(m_roles[column]);
            if (rows[i].value(name) != m_rows[i].value(name))
                changed.append(Qt::UserRole + 1 + column);
        }
        // Stored before the signal, because views call data() while handling it.
        m_rows[i] = rows[i];
        emit dataChanged(index(i), index(i), changed);
    }
}

// MARK: MenuBarModel

MenuBarModel::MenuBarModel(Shop &shop, Account &account, Displays &displays, Favourites &favourites,
                           Shuffle &shuffle, Actions actions, QObject *parent)
    : QObject(parent)
    , m_shop(&shop)
    , m_account(&account)
    , m_displays(&displays)
    , m_favourites(&favourites)
    , m_shuffle(&shuffle)
    , m_actions(std::move(actions))
    , m_tiles({"key", "name", "url", "tileOpacity", "isTarget"})
    , m_colourways({"key", "name", "thumbnail", "selectable", "isCurrent", "progress", "spinning"})
{
    // Remembered now so that the first choicesChanged() has a real list to compare with.
    m_choiceKeys = shuffle.choiceKeys();
    const auto refresh = [this] { update(); };
    connect(&shop, &Shop::stateChanged, this, refresh);
    connect(&shop, &Shop::packsChanged, this, refresh);
    connect(&shop, &Shop::ownedChanged, this, refresh);
    connect(&shop, &Shop::historyChanged, this, refresh);
    connect(&shop, &Shop::isGoingBackChanged, this, refresh);
    connect(&shop, &Shop::progressChanged, this, refresh);
    connect(&account, &Account::stateChanged, this, refresh);
    connect(&displays, &Displays::allChanged, this, refresh);
    connect(&displays, &Displays::fileChanged, this, refresh);
    connect(&favourites, &Favourites::keysChanged, this, refresh);
    connect(&shuffle, &Shuffle::isShufflingChanged, this, refresh);
    connect(&shuffle, &Shuffle::differentOnEachDisplayChanged, this, refresh);
    connect(&shuffle, &Shuffle::choicesChanged, this, &MenuBarModel::choicesChanged);
    // New picks change what the Next peek will show, so their art is decoded again as well.
    connect(&shuffle, &Shuffle::upNextChanged, this, [this] {
        update();
        startPreloading();
    });
    // Fills the snapshot and both row lists before the constructor returns.
    update();
}

// Stops the preload loop and the failure timer. Going back, shuffling and setting a wallpaper
// aren't cancelled here; those flows run on, find their pointer to the model null and skip the
// reporting.
MenuBarModel::~MenuBarModel()
{
    m_lifetime.cancel();
    if (m_preloading)
        m_preloading->cancel();
    if (m_clearing)
        m_clearing->cancel();
}

// Appearance decides both the art for the automatic edition and the colourway thumbnails, so a
// change rebuilds the rows.
void MenuBarModel::setDark(bool dark)
{
    if (m_dark == dark)
        return;
    m_dark = dark;
    emit darkChanged();
    update();
}

QString MenuBarModel::phaseOfHour(int hour)
{
    // The pack page's table, so both always show the same phase.
    return phaseIDForHour(hour);
}

QString MenuBarModel::phaseID() const
{
    // A phase source passed in with the actions takes the place of the clock.
    if (m_actions.phaseID)
        return m_actions.phaseID();
    return currentPhaseID();
}

// The display the panel is about: the chosen tile if it is still connected, otherwise the main
// one. The choice is kept while its display is missing, so a display that returns with the same id
// becomes the target again.
std::optional<Pelmora::Display> MenuBarModel::targetDisplay() const
{
    if (!m_displays)
        return std::nullopt;
    if (m_target)
        for (const Pelmora::Display &display : m_displays->all())
            if (display.id == *m_target)
                return display;
    return m_displays->main();
}

// Traces the target's wallpaper back to a pack and colourway the shop knows. The result is empty
// when there is no placement, when the pack is unknown or not owned, or when the pack has no
// colourway with that slug.
std::optional<Shuffle::Choice> MenuBarModel::current() const
{
    const std::optional<Pelmora::Display> display = targetDisplay();
    // A display found here also proves m_displays is still there, since targetDisplay() returns
    // nothing without it.
    if (!display || !m_shop)
        return std::nullopt;
    const std::optional<Placement> placement = m_displays->placement(*display);
    if (!placement)
        return std::nullopt;
    const std::optional<Pack> pack = m_shop->pack(placement->pack);
    if (!pack || !m_shop->isOwned(*pack))
        return std::nullopt;
    for (const Colourway &colourway : pack->colourways)
        if (colourway.slug == placement->colourway)
            return Shuffle::Choice{*pack, colourway};
    return std::nullopt;
}

// The art a shuffle pick would have on a display, in the edition that display's present wallpaper
// suggests.
std::optional<QUrl> MenuBarModel::artURL(const Shuffle::Choice &choice, const Pelmora::Display &display) const
{
    if (!m_displays || !m_shop || !m_shuffle)
        return std::nullopt;
    // Picks the display whose edition counts. With two displays sharing one wallpaper, both tiles
    // follow the first display; with a different wallpaper on each, every tile follows its own.
    const QList<Pelmora::Display> &all = m_displays->all();
    const Pelmora::Display &reference =
        (m_shuffle->differentOnEachDisplay() && all.size() >= 2) || all.isEmpty() ? display : all.first();
    Edition edition = Edition::automatic;
    if (const std::optional<Placement> placement = m_displays->placement(reference))
        edition = editionFromRawValue(placement->edition).value_or(Edition::automatic);
    // The wanted edition may not be ready for this colourway, so the shop's answer replaces it,
    // and automatic stands in when it gives none.
    edition = m_shop->isReady(edition, choice.colourway, choice.pack).value_or(Edition::automatic);
    const Colourway &colourway = choice.colourway;
    // Catalogue art is only ever fetched over https, never read from a path the shop names.
    switch (edition) {
    case Edition::automatic:
        return catalogueArt(colourway.art(m_dark ? Appearance::dark : Appearance::light));
    case Edition::timeOfDay: {
        // A colourway without art for the present phase is shown with its dark art.
        const auto phase = colourway.phases.constFind(phaseID());
        if (phase != colourway.phases.cend())
            return catalogueArt(std::optional(QUrl(*phase)));
        return catalogueArt(colourway.art(Appearance::dark));
    }
    case Edition::light:
        return catalogueArt(colourway.art(Appearance::light));
    case Edition::dark:
        return catalogueArt(colourway.art(Appearance::dark));
    }
    return std::nullopt;
}

// Looks the pick up again by slug so that names and art come from the shop's present packs. If the
// pack or the colourway can't be found there, the pick is returned as it was given.
Shuffle::Choice MenuBarModel::resolved(const Shuffle::Choice &pick) const
{
    if (!m_shop)
        return pick;
    if (const std::optional<Pack> pack = m_shop->pack(pick.pack.slug))
        for (const Colourway &colourway : pack->colourways)
            if (colourway.slug == pick.colourway.slug)
                return {*pack, colourway};
    return pick;
}

// A peek changes the tiles of all displays it has an entry for, not just the target. A display
// without one keeps showing its present wallpaper.
std::optional<QUrl> MenuBarModel::tileURL(const Pelmora::Display &display) const
{
    switch (m_peek) {
    case Peek::None:
        break;
    case Peek::Previous:
        // The emptiness check has to come first, because last() on an empty list is invalid.
        if (m_shop && !m_shop->history().isEmpty()) {
            const auto entry = m_shop->history().last().constFind(display.id);
            if (entry != m_shop->history().last().cend())
                return QUrl::fromLocalFile(entry->path);
        }
        break;
    case Peek::Next:
        if (m_shuffle) {
            // Both steps can fail: the display may have no pick, or the pick no usable art. Either
            // way the present wallpaper is returned below.
            const auto pick = m_shuffle->upNext().constFind(display.id);
            if (pick != m_shuffle->upNext().cend())
                if (std::optional<QUrl> art = artURL(resolved(*pick), display))
                    return art;
        }
        break;
    }
    return display.wallpaper;
}

// What the Previous or Next button would bring to the target display. It supplies the titles
// during a peek and the buttons' details at other times, which is why it takes the peek as an
// argument instead of reading m_peek.
std::optional<MenuBarModel::Neighbour> MenuBarModel::neighbour(Peek peek) const
{
    const std::optional<Pelmora::Display> display = targetDisplay();
    if (!display || !m_shop || !m_shuffle)
        return std::nullopt;
    if (peek == Peek::Previous) {
        if (m_shop->history().isEmpty())
            return std::nullopt;
        const auto &last = m_shop->history().last();
        const auto placement = last.constFind(display->id);
        if (placement == last.cend())
            return std::nullopt;
        // History names the pack and colourway by slug, so the result is empty once either can't
        // be found in the shop.
        const std::optional<Pack> pack = m_shop->pack(placement->pack);
        if (!pack)
            return std::nullopt;
        for (const Colourway &colourway : pack->colourways)
            if (colourway.slug == placement->colourway)
                return Neighbour{*pack, colourway};
        return std::nullopt;
    }
    if (peek == Peek::Next) {
        const auto pick = m_shuffle->upNext().constFind(display->id);
        if (pick == m_shuffle->upNext().cend())
            return std::nullopt;
        const Shuffle::Choice current = resolved(*pick);
        return Neighbour{current.pack, current.colourway};
    }
    return std::nullopt;
}

// An empty result makes update() fall back to the ordinary title and status, as when the peeked
// display has no history entry.
std::optional<MenuBarModel::PeekTitles> MenuBarModel::peekTitles() const
{
    if (m_peek == Peek::None)
        return std::nullopt;
    const std::optional<Neighbour> found = neighbour(m_peek);
    if (!found)
        return std::nullopt;
    return PeekTitles{m_peek == Peek::Next ? QStringLiteral("Next") : QStringLiteral("Previous"), found->colourway.name,
                      found->pack.name};
}

QString MenuBarModel::status() const
{
    QString text;
    // A wallpaper recognised as one of the user's packs wins over the account's state, so the
    // sign-in and loading texts appear just when current() finds nothing.
    if (const std::optional<Shuffle::Choice> shown = current())
        text = shown->pack.name;
    else if (!m_account || m_account->stateKind() != Account::StateKind::signedIn)
        text = QStringLiteral("Sign in to use your packs");
    else if (m_shop && m_shop->stateKind() == Shop::StateKind::loading)
        text = QStringLiteral("Loading your packs…");
    else
        text = QStringLiteral("Not from your packs");
    // With one display its name would add nothing. With two, a pack named Dunes on a display named
    // Studio reads "Dunes · Studio".
    if (m_displays && m_displays->all().size() >= 2)
        if (const std::optional<Pelmora::Display> display = targetDisplay())
            text += QStringLiteral(" · ") + display->name;
    return text;
}

// Reads the stored edition of the target's placement, even when current() doesn't recognise the
// pack. An unknown stored value counts as automatic.
Edition MenuBarModel::currentEdition() const
{
    const std::optional<Pelmora::Display> display = targetDisplay();
    if (!display)
        return Edition::automatic;
    const std::optional<Placement> placement = m_displays->placement(*display);
    if (!placement)
        return Edition::automatic;
    return editionFromRawValue(placement->edition).value_or(Edition::automatic);
}

QList<Edition> MenuBarModel::offeredEditions() const
{
    QList<Edition> editions;
    const std::optional<Shuffle::Choice> shown = current();
    if (!shown || !m_shop)
        return editions;
    // Offers the editions the shop has a file for, in the order of allEditions.
    for (Edition edition : allEditions)
        if (m_shop->file(shown->colourway, shown->pack, edition))
            editions.append(edition);
    return editions;
}

QString MenuBarModel::editionTitle(Edition edition)
{
    return DeskViewModel::editionTitle(edition);
}

// "Next" with the detail "Blue, Dunes" gives "Next: Blue, Dunes"; without a detail the title
// stands alone, with no trailing colon.
QString MenuBarModel::helpTag(const QString &title, const QString &detail)
{
    return detail.isEmpty() ? title : title + QStringLiteral(": ") + detail;
}

QString MenuBarModel::openTitle() const
{
    return QStringLiteral("Open ") + Platform::BuildSettings::displayName();
}

namespace {
QString detailOf(const std::optional<MenuBarModel::Neighbour> &neighbour)
{
    return neighbour ? neighbour->colourway.name + QStringLiteral(", ") + neighbour->pack.name : QString();
}
} // namespace

QList<QVariantMap> MenuBarModel::tileRows() const
{
    QList<QVariantMap> rows;
    if (!m_displays)
        return rows;
    const QList<Pelmora::Display> &all = m_displays->all();
    const std::optional<Pelmora::Display> target = targetDisplay();
    for (const Pelmora::Display &display : all) {
        const bool isTarget = target && target->id == display.id;
        // Dimming marks the tiles that aren't the target, so a single display stays at full
        // opacity.
        const bool dimmed = all.size() >= 2 && !isTarget;
        // These names must match the role names given to m_tiles in the constructor, since data()
        // looks values up by them.
        rows.append({{QStringLiteral("key"), display.id},
                     {QStringLiteral("name"), display.name},
                     {QStringLiteral("url"), tileURL(display).value_or(QUrl())},
                     {QStringLiteral("tileOpacity"), dimmed ? dimmedOpacity : 1.0},
                     {QStringLiteral("isTarget"), isTarget}});
    }
    return rows;
}

QList<QVariantMap> MenuBarModel::colourwayRows() const
{
    QList<QVariantMap> rows;
    // Reads the stored snapshot, not current(), so update() must store the new view before it asks
    // for these rows.
    const std::optional<Shuffle::Choice> shown = m_view.current;
    if (!shown || !m_shop)
        return rows;
    for (const Colourway &colourway : shown->pack.colourways) {
        const std::optional<double> progress = m_shop->downloadProgress(colourway, shown->pack);
        const std::optional<QUrl> thumbnail =
            PackPoster::thumbnail(colourway, m_dark ? Appearance::dark : Appearance::light);
        // A progress of -1 means no download is known. At 0.4 the row shows 0.4 and doesn't spin;
        // with no progress and this colourway being set, it carries -1 and spins.
        rows.append({{QStringLiteral("key"), colourway.slug},
                     {QStringLiteral("name"), colourway.name},
                     {QStringLiteral("thumbnail"), thumbnail.value_or(QUrl())},
                     {QStringLiteral("selectable"), m_shop->ownsColourway(colourway, shown->pack)},
                     {QStringLiteral("isCurrent"), colourway == shown->colourway},
                     {QStringLiteral("progress"), progress.value_or(-1.0)},
                     {QStringLiteral("spinning"), !progress && m_setting == colourway.slug}});
    }
    return rows;
}

// Works out the whole view afresh and compares it with the last one, so it can be called after any
// change without signalling values that stayed the same. If one of the objects it reads is gone,
// the last view stays.
void MenuBarModel::update()
{
    if (!m_shop || !m_displays || !m_shuffle || !m_favourites)
        return;
    View next;
    const std::optional<Pelmora::Display> target = targetDisplay();
    next.targetDisplayID = target ? target->id : QString();
    const QList<Pelmora::Display> &all = m_displays->all();
    for (qsizetype i = 0; target && i < all.size(); ++i)
        if (all[i].id == target->id)
            next.targetIndex = int(i);
    // Over the last of several tiles the caption takes the trailing side; the buttons move over.
    next.buttonsLead = all.size() >= 2 && next.targetIndex == all.size() - 1;
    // The order of preference for the titles is the peek, then the recognised wallpaper, then a
    // general text. With two displays and the second as target, the index is 1 and buttonsLead is
    // true; with one display it is false.
    next.current = current();
    const std::optional<PeekTitles> titles = peekTitles();
    next.peekLabel = titles ? titles->label : QString();
    next.title = titles ? titles->name : next.current ? next.current->colourway.name : QStringLiteral("Your wallpaper");
    next.subtitle = titles ? titles->pack : status();
    // The value sent is the edition's enum number, which chooseEdition() uses as an index into
    // allEditions, so the two orders must agree.
    for (Edition edition : offeredEditions())
        next.editions.append(QVariantMap{{QStringLiteral("value"), int(edition)},
                                         {QStringLiteral("title"), editionTitle(edition)}});
    next.currentEdition = int(currentEdition());
    // Looks at the history as a whole, while the detail below looks for the target display in it,
    // so the button can be enabled with an empty detail.
    next.previousEnabled = !m_shop->history().isEmpty() && !m_shop->isGoingBack();
    next.previousDetail = detailOf(neighbour(Peek::Previous));
    next.nextEnabled = !m_shuffle->isShuffling() && !m_shuffle->choiceKeys().isEmpty();
    next.nextDetail = detailOf(neighbour(Peek::Next));
    next.nextSymbol = m_shuffle->isShuffling() ? QStringLiteral("ellipsis") : QStringLiteral("forward.fill");
    next.isFavourite = next.current && m_favourites->keys().contains(next.current->key());

    // Swapped in before the first signal, so a handler that reads any getter sees the complete new
    // view.
    const View was = std::exchange(m_view, next);
    if (next.targetDisplayID != was.targetDisplayID)
        emit targetDisplayIDChanged();
    if (next.targetIndex != was.targetIndex || next.buttonsLead != was.buttonsLead)
        emit captionPlaceChanged();
    if (next.current != was.current)
        emit currentChanged();
    if (next.peekLabel != was.peekLabel || next.title != was.title || next.subtitle != was.subtitle)
        emit titlesChanged();
    if (next.editions != was.editions)
        emit editionsChanged();
    if (next.currentEdition != was.currentEdition)
        emit currentEditionChanged();
    if (next.previousEnabled != was.previousEnabled || next.previousDetail != was.previousDetail
        || next.nextEnabled != was.nextEnabled || next.nextDetail != was.nextDetail
        || next.nextSymbol != was.nextSymbol)
        emit buttonsChanged();
    if (next.isFavourite != was.isFavourite)
        emit favouriteChanged();
    // Runs on each update even when no signal was sent, because wallpapers, download progress and
    // the spinner live in the rows and not in the view. setRows() stays quiet about rows that are
    // equal.
    m_tiles.setRows(tileRows());
    m_colourways.setRows(colourwayRows());
}

void MenuBarModel::choicesChanged()
{
    const QStringList keys = m_shuffle ? m_shuffle->choiceKeys() : QStringList();
    // The lists are compared in order, so a reordering counts as a change too.
    if (keys != m_choiceKeys) {
        m_choiceKeys = keys;
        // New candidates may leave a waiting pick stale.
        m_shuffle->refreshUpNext();
    }
    // Needed even when the keys are equal to those remembered, as the view depends on more than
    // the keys.
    update();
}

// MARK: Actions

void MenuBarModel::selectTile(const QString &displayID)
{
    // Until a tile is chosen m_target is empty, so clicking the main display's tile still counts
    // as a change: it pins that display, and the target then stays with it if another becomes the
    // main one.
    if (m_target == displayID)
        return;
    m_target = displayID;
    emit targetChanged();
    update();
}

void MenuBarModel::setPeek(Peek peek)
{
    if (m_peek == peek)
        return;
    m_peek = peek;
    emit peekChanged();
    update();
}

// Leaving ends the peek just when it is still this button's own. If the pointer enters Next before
// the leave from Previous is reported, the late call finds Peek::Next and leaves it alone.
void MenuBarModel::hoverPrevious(bool hovering)
{
    if (hovering)
        setPeek(Peek::Previous);
    else if (m_peek == Peek::Previous)
        setPeek(Peek::None);
}

void MenuBarModel::hoverNext(bool hovering)
{
    if (hovering)
        setPeek(Peek::Next);
    else if (m_peek == Peek::Next)
        setPeek(Peek::None);
}

// Ends a peek without waiting for a hover-out call.
void MenuBarModel::resignedKey()
{
    setPeek(Peek::None);
}

// Preloading restarts here even if the picks are unchanged, since the displays' editions or the
// appearance may have changed the art they need.
void MenuBarModel::refresh()
{
    update();
    startPreloading();
}

void MenuBarModel::goBack()
{
    Platform::spawn(goBackFlow(QPointer<MenuBarModel>(this)));
}

void MenuBarModel::shuffleNow()
{
    Platform::spawn(shuffleFlow(QPointer<MenuBarModel>(this)));
}

// Doesn't touch the view itself; the new state arrives through the favourites' keysChanged signal.
void MenuBarModel::toggleFavourite()
{
    const std::optional<Shuffle::Choice> shown = current();
    if (shown && m_favourites)
        m_favourites->toggle(shown->pack.slug, shown->colourway.slug);
}

// Keeps the edition in use while switching colourway. A slug outside the present pack does
// nothing.
void MenuBarModel::chooseColourway(const QString &slug)
{
    const std::optional<Shuffle::Choice> shown = current();
    if (!shown)
        return;
    for (const Colourway &colourway : shown->pack.colourways)
        if (colourway.slug == slug) {
            choose(colourway, shown->pack, currentEdition());
            return;
        }
}

void MenuBarModel::chooseEdition(int edition)
{
    const std::optional<Shuffle::Choice> shown = current();
    // The index comes from the interface, so it is checked against allEditions before use.
    if (!shown || edition < 0 || edition >= int(allEditions.size()))
        return;
    choose(shown->colourway, shown->pack, allEditions[edition]);
}

void MenuBarModel::openMain()
{
    // The panel is closed before the window is opened. Both actions are optional.
    if (m_actions.close)
        m_actions.close();
    if (m_actions.openMain)
        m_actions.openMain();
}

void MenuBarModel::openSettings()
{
    if (m_actions.close)
        m_actions.close();
    if (m_actions.openSettings)
        m_actions.openSettings();
}

void MenuBarModel::choose(const Colourway &colourway, const Pack &pack, Edition edition)
{
    const std::optional<Pelmora::Display> display = targetDisplay();
    if (!display || !m_shop)
        return;
    // The shop may answer with another edition than the one asked for, and that one is set. With
    // no answer the request is dropped before a spinner appears.
    const std::optional<Edition> available = m_shop->isReady(edition, colourway, pack);
    if (!available)
        return;
    // Marks this request as the newest. If A is chosen and then B, A's flow finishes with an id
    // that no longer matches m_settingID, so B's spinner keeps turning.
    const QUuid id = QUuid::createUuid();
    m_settingID = id;
    setSetting(colourway.slug);
    Platform::spawn(applyFlow(QPointer<MenuBarModel>(this), id, colourway, pack, *available, *display));
}

void MenuBarModel::setSetting(const std::optional<QString> &slug)
{
    if (m_setting == slug)
        return;
    m_setting = slug;
    emit settingChanged();
    // The spinner is a value in the colourway rows, so they have to be rebuilt.
    update();
}

void MenuBarModel::finishSetting(const QUuid &id)
{
    // A newer request owns the spinner.
    if (m_settingID == id)
        setSetting(std::nullopt);
}

void MenuBarModel::fail(const QString &message)
{
    if (m_actions.play)
        m_actions.play(CorvelKit::FeedbackEvent::Error);
    setFailure(message);
}

// Shows a failure, or clears it when given none, and keeps at most one timer current.
void MenuBarModel::setFailure(const std::optional<QString> &failure)
{
    // Without this, the timer of an earlier failure would remove the new message too soon.
    if (m_clearing)
        m_clearing->cancel();
    m_clearing.reset();
    // The same message twice sends no second signal, but its timer still starts again below.
    if (m_failure != failure) {
        m_failure = failure;
        emit failureChanged();
    }
    if (!failure)
        return;
    // The member and the flow share this handle, so a later setFailure() or the destructor can
    // stop the wait.
    Platform::Cancellation cancellation;
    m_clearing = cancellation;
    Platform::spawn(clearFailureFlow(QPointer<MenuBarModel>(this), cancellation));
}

// Replaces a running preload with a new one, so picks that were superseded aren't decoded further.
void MenuBarModel::startPreloading()
{
    if (m_preloading)
        m_preloading->cancel();
    m_preloading.reset();
    // preloadFlow() calls this action without checking it, so it must not be started when there is
    // none.
    if (!m_actions.preload)
        return;
    Platform::Cancellation cancellation;
    m_preloading = cancellation;
    Platform::spawn(preloadFlow(QPointer<MenuBarModel>(this), cancellation));
}

// MARK: Flows

QCoro::Task<> MenuBarModel::applyFlow(QPointer<MenuBarModel> self, QUuid id, Colourway colourway, Pack pack,
                                      Edition edition, Pelmora::Display display)
{
    // Held apart from the model, which may be destroyed while the shop is still at work.
    QPointer<Shop> shop = self->m_shop;
    std::optional<QString> failure;
    try {
        // Captures by value, since the shop runs this later and the model may be gone by then. The
        // change it is handed has to be passed on to set().
        std::function<QCoro::Task<Shop::Placements>(Shop::Change)> body = [shop, colourway, pack,
                                                                           edition](Shop::Change change) {
            return shop->set(colourway, pack, edition, change, true);
        };
        // Limits the change to the one display that was the target when the user chose.
        auto setting = shop->withChange<Shop::Placements>({display.id}, false, std::move(body));
        co_await setting;
    } catch (const std::exception &error) {
        failure = QStringLiteral("Couldn't set ") + colourway.name + QStringLiteral(". ") + userDescription(error);
    }
    // The wait above can outlast the model, so nothing of it may be touched before this check.
    if (!self)
        co_return;
    if (failure)
        self->fail(*failure);
    // Reached after success and failure alike, so a failed request doesn't leave its spinner
    // turning.
    self->finishSetting(id);
}

QCoro::Task<> MenuBarModel::goBackFlow(QPointer<MenuBarModel> self)
{
    QPointer<Shop> shop = self->m_shop;
    if (!shop)
        co_return;
    std::optional<QString> failure;
    try {
        auto going = shop->goBack();
        co_await going;
    } catch (const std::exception &error) {
        // Kept until after the try block, where the model is checked before the failure is
        // reported.
        failure = userDescription(error);
    }
    if (self && failure)
        self->fail(*failure);
}

QCoro::Task<> MenuBarModel::shuffleFlow(QPointer<MenuBarModel> self)
{
    QPointer<Shuffle> shuffle = self->m_shuffle;
    if (!shuffle)
        co_return;
    std::optional<QString> failure;
    try {
        auto shuffling = shuffle->shuffle(true);
        co_await shuffling;
    } catch (const Shuffle::NothingToShuffle &error) {
        // Caught ahead of the general case so that its own description is shown.
        failure = error.description();
    } catch (const std::exception &error) {
        failure = userDescription(error);
    }
    if (self && failure)
        self->fail(*failure);
}

QCoro::Task<> MenuBarModel::preloadFlow(QPointer<MenuBarModel> self, Platform::Cancellation cancellation)
{
    if (!self || !self->m_displays)
        co_return;
    // A copy, because the list of displays may change while a decode is awaited.
    const QList<Pelmora::Display> displays = self->m_displays->all();
    // One decode at a time, each pick read afresh.
    for (const Pelmora::Display &display : displays) {
        // Checked on each pass, since the model, the shuffle or the need for this preload may have
        // gone during the last decode.
        if (!self || cancellation.isCancelled() || !self->m_shuffle)
            co_return;
        const auto pick = self->m_shuffle->upNext().constFind(display.id);
        if (pick == self->m_shuffle->upNext().cend())
            continue;
        // The same steps tileURL() takes for a Next peek, so the art decoded is the art that peek
        // will ask for.
        const std::optional<QUrl> url = self->artURL(self->resolved(*pick), display);
        if (!url)
            continue;
        // Copied out of the model so that the callable outlives it if the model is destroyed
        // during the decode.
        auto preload = self->m_actions.preload;
        auto decoding = preload(*url, tilePixels, self->m_dark);
        co_await decoding;
    }
}

QCoro::Task<> MenuBarModel::clearFailureFlow(QPointer<MenuBarModel> self, Platform::Cancellation cancellation)
{
    const bool slept = co_await Platform::sleep(failureLifetime, cancellation);
    // An interrupted wait, a newer failure or a destroyed model ends the flow here, leaving any
    // newer message in place.
    if (!slept || cancellation.isCancelled() || !self)
        co_return;
    // Past the check above, this handle is still the flow's own, because setFailure() cancels the
    // old one before storing another.
    self->m_clearing.reset();
    if (self->m_failure) {
        self->m_failure.reset();
        emit self->failureChanged();
    }
}

// MARK: ShuffleBlockModel

ShuffleBlockModel::ShuffleBlockModel(Shuffle &shuffle, QObject *parent) : QObject(parent), m_shuffle(&shuffle)
{
    const auto refresh = [this] { update(); };
    connect(&shuffle, &Shuffle::isOnChanged, this, refresh);
    connect(&shuffle, &Shuffle::intervalChanged, this, refresh);
    connect(&shuffle, &Shuffle::sourceChanged, this, refresh);
    connect(&shuffle, &Shuffle::focusChanged, this, refresh);
    connect(&shuffle, &Shuffle::isPausedBySystemSettingsChanged, this, refresh);
    connect(&shuffle, &Shuffle::emptyReasonChanged, this, refresh);
    connect(&shuffle, &Shuffle::nextChangeChanged, this, refresh);
    update();
}

// The first reason that applies wins: a pause, then nothing to shuffle, then Focus, then the next
// change. A paused shuffle with a next change set therefore shows the pause. The calendar and time
// are passed in, so the text depends on the arguments alone.
QString ShuffleBlockModel::statusLine(const Inputs &inputs, const Shuffle::Calendar &calendar, const QDateTime &now)
{
    if (inputs.paused)
        return QStringLiteral("You chose a wallpaper in your desktop's settings.");
    if (inputs.emptyReason)
        return *inputs.emptyReason;
    if (inputs.focus)
        return QStringLiteral("Waiting while your Focus wallpaper is on.");
    if (inputs.nextChange)
        return QStringLiteral("Next change ") + Shuffle::nextChangeText(*inputs.nextChange, calendar, now);
    return QStringLiteral("Changes your wallpaper on a schedule");
}

bool ShuffleBlockModel::isOn() const
{
    return m_isOn;
}

// Writes to the shuffle and leaves m_isOn alone; update() copies the value back when the shuffle
// signals it.
void ShuffleBlockModel::setIsOn(bool on)
{
    if (m_shuffle)
        m_shuffle->setIsOn(on);
}

int ShuffleBlockModel::interval() const
{
    return m_interval;
}

// The index counts into Shuffle::allIntervals. One out of range, such as -1 for no selection, is
// ignored.
void ShuffleBlockModel::setInterval(int index)
{
    if (m_shuffle && index >= 0 && index < Shuffle::allIntervals.size())
        m_shuffle->setInterval(Shuffle::allIntervals[index]);
}

int ShuffleBlockModel::source() const
{
    return m_source;
}

void ShuffleBlockModel::setSource(int index)
{
    if (m_shuffle && index >= 0 && index < Shuffle::allSources.size())
        m_shuffle->setSource(Shuffle::allSources[index]);
}

// The position of a title is the index passed to setInterval(), so this order must follow
// Shuffle::allIntervals.
QStringList ShuffleBlockModel::intervalTitles()
{
    return {QStringLiteral("Every hour"), QStringLiteral("Every 6 hours"), QStringLiteral("Every day"),
            QStringLiteral("Every week")};
}

// Must follow the order of Shuffle::allSources, for the same reason.
QStringList ShuffleBlockModel::sourceTitles()
{
    return {QStringLiteral("All your packs"), QStringLiteral("Favourites")};
}

void ShuffleBlockModel::resume()
{
    // Passed to the coroutine as a parameter and not captured: parameters live in the coroutine's
    // own frame, while captures would be lost with the temporary lambda at its first suspension.
    QPointer<Shuffle> shuffle = m_shuffle;
    if (!shuffle)
        return;
    // Its outcome shows only through the shuffle itself.
    Platform::spawn([](QPointer<Shuffle> shuffle) -> QCoro::Task<> {
        try {
            auto shuffling = shuffle->shuffle(true);
            co_await shuffling;
        } catch (...) {
        }
    }(shuffle));
}

void ShuffleBlockModel::update()
{
    if (!m_shuffle)
        return;
    Inputs inputs{m_shuffle->isPausedBySystemSettings(), m_shuffle->emptyReason(), m_shuffle->hasFocusWallpaper(),
                  m_shuffle->nextChange()};
    const bool paused = inputs.paused;
    const QString status = statusLine(inputs, m_shuffle->calendar(), m_shuffle->now());
    const bool isOn = m_shuffle->isOn();
    // Turns the value into the index the setters and titles use; a value missing from the list
    // gives -1.
    const int interval = int(Shuffle::allIntervals.indexOf(m_shuffle->interval()));
    const int source = int(Shuffle::allSources.indexOf(m_shuffle->source()));
    // One signal serves all five values, so it is held back until at least one of them differs.
    if (paused == m_paused && status == m_status && isOn == m_isOn && interval == m_interval && source == m_source)
        return;
    // Stored before the signal, so that handlers read the new values.
    m_paused = paused;
    m_status = status;
    m_isOn = isOn;
    m_interval = interval;
    m_source = source;
    emit changed();
}
