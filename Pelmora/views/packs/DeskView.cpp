/*
 * Works out everything the pack page shows from the shop, the displays and the favourites, and
 * carries out its commands. Nearly every value is computed afresh from those models and a little
 * page state: slug, target display, preview, edition, phase and hover. Commands and model signals
 * change that state or the models and then run update(), which recomputes the page, compares it
 * with what was last announced and signals only real differences. The colourway cells go through a
 * keyed list model so that their delegates survive a refresh, and the tile geometry comes from a
 * free layout function. Setting a wallpaper runs as a coroutine that may outlive the page.
 */
#include "Pelmora/views/packs/DeskView.h"

#include "Pelmora/shop/APIClient.h"
#include "Pelmora/shop/Account.h"
#include "Pelmora/views/ArtCache.h"
#include "Pelmora/views/ViewContext.h"
#include "Pelmora/views/packs/PacksView.h"
#include "Platform/Async.h"
#include "Platform/pictures/DynamicDesktop.h"
#include "Platform/session/DesktopPortal.h"
#include "Platform/session/UrlOpener.h"

#include <QRegularExpression>
#include <QTime>

#include <algorithm>
#include <limits>
#include <utility>

using Pelmora::Display;

QString phaseIDForHour(int hour)
{
    // The desktop's table, so the page and the desktop always show the same phase.
    return Platform::DynamicDesktop::phaseOfHour(hour);
}

QString currentPhaseID(const QDateTime &now)
{
    return phaseIDForHour(now.time().hour());
}

namespace DisplayArrangement {

// Scales the displays' common bounds to fit the area and centres them, adding a fixed gap wherever
// one display lies wholly to the right of another. Two 1920×1080 displays side by side in 786×334
// with a caption of 34 give one gap of 18 and a scale of min(300/1080, 768/3840) = 0.2. The tiles
// are 384×250 at x 0 and 402, both at y 42. Tiles come back in the order of the displays, which
// tiles() relies on.
QList<Tile> layout(const QList<Display> &displays, QSizeF area, qreal captionHeight)
{
    QRectF united;
    for (const Display &display : displays)
        united = united.isNull() ? display.frame : united.united(display.frame);
    QMap<QString, int> gaps;
    int most = 0;
    for (const Display &d : displays) {
        int count = 0;
        // Counts the displays that end at or before this one's left edge. Displays stacked above
        // one another don't count each other, so they share a gap number and stay aligned.
        for (const Display &e : displays) {
            if (e.frame.right() <= d.frame.left())
                ++count;
        }
        gaps.insert(d.id, count);
        most = std::max(most, count);
    }
    const qreal gapTotal = gapWidth * most;
    // The caption height and the gaps are taken off before dividing, as they don't scale. Bounds
    // without width or height give 0 rather than a division by zero, and so does an area too small
    // for the gaps or the caption, where the quotient would be negative.
    const qreal scale = united.isNull() || united.width() <= 0 || united.height() <= 0
                            ? 0
                            : std::max<qreal>(0, std::min((area.height() - captionHeight) / united.height(),
                                                          (area.width() - gapTotal) / united.width()));
    const qreal contentWidth = gapTotal + united.width() * scale;
    const qreal contentHeight = united.height() * scale;
    const qreal ox = (area.width() - contentWidth) / 2;
    const qreal oy = (area.height() - captionHeight - contentHeight) / 2;
    QList<Tile> tiles;
    for (const Display &d : displays) {
        // Moves the bounds' corner to the origin, since a display left of or above the main one
        // can have negative coordinates.
        const QRectF r = d.frame.translated(-united.left(), -united.top());
        const qreal w = r.width() * scale, h = r.height() * scale;
        const int g = gaps.value(d.id);
        // The centre is that of the whole tile, caption included, so half the caption height is
        // added here and taken off again when the frame is built.
        const QPointF centre(ox + r.left() * scale + g * gapWidth + w / 2, oy + r.top() * scale + (h + captionHeight) / 2);
        tiles.append({d.id, QRectF(centre.x() - w / 2, centre.y() - (h + captionHeight) / 2, w, h + captionHeight), g});
    }
    return tiles;
}

} // namespace DisplayArrangement

KeyedRowsModel::KeyedRowsModel(QString key, QStringList roles, QObject *parent)
    : QAbstractListModel(parent)
    , m_key(std::move(key))
    , m_roles(std::move(roles))
{
}

int KeyedRowsModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant KeyedRowsModel::data(const QModelIndex &index, int role) const
{
    // Undoes the numbering of roleNames(): the first role is Qt::UserRole + 1 and maps to column
    // 0. Built-in roles such as Qt::DisplayRole come out negative and give an empty value.
    const int column = role - Qt::UserRole - 1;
    if (!index.isValid() || index.row() >= m_rows.size() || column < 0 || column >= m_roles.size())
        return {};
    return m_rows[index.row()].value(m_roles[column]);
}

QHash<int, QByteArray> KeyedRowsModel::roleNames() const
{
    QHash<int, QByteArray> names;
    for (qsizetype i = 0; i < m_roles.size(); ++i)
        names.insert(Qt::UserRole + 1 + int(i), m_roles[i].toUtf8());
    return names;
}

// Replaces the rows with as little disturbance as possible. When the keys match one for one in the
// same order, only rows whose values differ are written and announced; an added, removed or moved
// key resets the whole model, and the view then rebuilds its delegates.
void KeyedRowsModel::setRows(const QVariantList &rows)
{
    QList<QVariantMap> next;
    next.reserve(rows.size());
    for (const QVariant &row : rows)
        next.append(row.toMap());
    bool sameKeys = next.size() == m_rows.size();
    for (qsizetype i = 0; sameKeys && i < next.size(); ++i)
        sameKeys = next[i].value(m_key) == m_rows[i].value(m_key);
    if (!sameKeys) {
        // Compared before the move, which empties `next`. The signal waits until the reset has
        // ended, so that a reader of `count` sees the new rows. A mere reordering resets without
        // it.
        const bool countChanges = next.size() != m_rows.size();
        beginResetModel();
        m_rows = std::move(next);
        endResetModel();
        if (countChanges)
            emit countChanged();
        return;
    }
    for (qsizetype i = 0; i < next.size(); ++i) {
        if (next[i] == m_rows[i])
            continue;
        m_rows[i] = next[i];
        // No roles are named, which tells the view that any of the row's values may have changed.
        emit dataChanged(index(int(i)), index(int(i)));
    }
}

namespace {

// Compares the scheme and the host with those of the shop's default base address. Both hosts are
// taken in their encoded form, so an international name compares equal however it was written.
bool isShopPage(const QUrl &url)
{
    const QUrl base = APIClient::defaultBase();
    return url.scheme() == QLatin1String("https") && url.host(QUrl::FullyEncoded) == base.host(QUrl::FullyEncoded);
}

// Text that names no known edition counts as automatic.
Edition editionFromText(const QString &text)
{
    return editionFromRawValue(text).value_or(Edition::automatic);
}

} // namespace

// The constructor QML uses. A ViewContext must be installed by then, because the result of
// installed() is dereferenced without a check. The services are bound to the real feedback,
// browser, desktop portal and clock.
DeskViewModel::DeskViewModel(QObject *parent)
    : DeskViewModel(ViewContext::installed()->shop(), ViewContext::installed()->displays(),
                    ViewContext::installed()->favourites(),
                    Services{[](CorvelKit::FeedbackEvent event) { CorvelKit::Feedback::play(event); },
                             [](const QUrl &url) { return Platform::UrlOpener::shared().open(url); },
                             [] { return Platform::DesktopPortal::shared().isDark(); },
                             [] { return QDateTime::currentDateTime(); }},
                    parent)
{
    // Connected only here, since the other constructor knows nothing of where isDark gets its
    // answer. A change of appearance alters thumbnails and the automatic preview.
    connect(&Platform::DesktopPortal::shared(), &Platform::DesktopPortal::darkChanged, this, &DeskViewModel::update);
}

DeskViewModel::DeskViewModel(Shop &shop, Displays &displays, Favourites &favourites, Services services,
                             QObject *parent)
    : QObject(parent)
    , m_shop(&shop)
    , m_displays(&displays)
    , m_favourites(&favourites)
    , m_services(std::move(services))
    , m_cellModel(QStringLiteral("slug"),
                  {QStringLiteral("slug"), QStringLiteral("name"), QStringLiteral("thumbnail"),
                   QStringLiteral("notDownloaded"), QStringLiteral("hasProgress"), QStringLiteral("progress"),
                   QStringLiteral("isOwned"), QStringLiteral("isFavourite"), QStringLiteral("showsHeart"),
                   QStringLiteral("isSelected"), QStringLiteral("favouriteText"), QStringLiteral("accessibleValue")})
{
    // The phase is taken from the clock here and when the slug changes. It doesn't follow the time
    // while a page stays open, so a phase the user picked isn't overwritten.
    m_phase = currentPhaseID(m_services.now ? m_services.now() : QDateTime::currentDateTime());
    connectModels();
    // Nothing has been announced yet, so this first call fills the cell model.
    update();
}

void DeskViewModel::connectModels()
{
    // The loop over a braced list works because these signals share one type, a Shop member
    // without arguments. A signal with parameters needs a connect of its own.
    for (auto signal : {&Shop::packsChanged, &Shop::phasesChanged, &Shop::ownedChanged, &Shop::progressChanged,
                        &Shop::downloadedChanged, &Shop::boughtChanged, &Shop::freeChanged})
        connect(m_shop, signal, this, &DeskViewModel::update);
    connect(m_displays, &Displays::allChanged, this, &DeskViewModel::update);
    connect(m_displays, &Displays::fileChanged, this, &DeskViewModel::update);
    connect(m_favourites, &Favourites::keysChanged, this, &DeskViewModel::update);
}

// Without an isDark service the page counts as light.
bool DeskViewModel::isDark() const
{
    return m_services.isDark && m_services.isDark();
}

// The one place that announces page values. It gathers them in a fixed order, stops if nothing
// differs from the last time, and otherwise updates the cell model before emitting. Anything that
// alters page state has to end here, or the view keeps the old values.
void DeskViewModel::update()
{
    // Positions matter: 6 is cells(), 19 is switcher() and 20 is options(), all read by number
    // below. A new value belongs at the end, or those numbers must move with it. A property
    // notified by `changed` but left out of this list won't be announced when it alone changes.
    const QVariantList now{hasPack(), title(),       subtitle(),      note(),         noteNamesMenu(),   tiles(),
                           cells(),       showsPhaseStrip(), phaseChips(), phaseLabel(),      m_phase,
                           editionChoicesValue(), editionValue(), isPreviewing(), isOwned(),   setTitle(),
                           canSet(),      setsWithMenu(),  buyTitle(),     switcher(),        options(),
                           optionsTitle(), optionsHelp(),  m_hovered};
    if (now == m_announced)
        return;
    // Stored before any signal goes out, so a slot that leads back into update() compares with the
    // new values and stops instead of looping.
    const QVariantList was = std::exchange(m_announced, now);
    m_cellModel.setRows(now[6].toList());
    emit changed();
    // On the first run `was` is empty and value(19) gives an invalid variant, which differs from
    // even an empty list, so both menu signals are sent.
    if (was.value(19) != now[19])
        emit switcherChanged();
    if (was.value(20) != now[20])
        emit optionsChanged();
}

void DeskViewModel::setSlug(const QString &slug)
{
    if (m_slug == slug)
        return;
    // Another pack is a fresh page.
    m_slug = slug;
    // With no target stored, targetDisplay() gives the main display until appear() or select()
    // picks one.
    m_target.reset();
    m_preview.reset();
    m_edition = Edition::automatic;
    m_phase = currentPhaseID(m_services.now ? m_services.now() : QDateTime::currentDateTime());
    m_hovered.clear();
    emit slugChanged();
    update();
}

void DeskViewModel::setArrangementSize(QSizeF size)
{
    if (m_arrangementSize == size)
        return;
    m_arrangementSize = size;
    emit arrangementSizeChanged();
    update();
}

// Looks the pack up by slug on each call, so the page follows catalogue changes without keeping a
// copy. Having a pack also proves that the shop still exists, which is why callers use m_shop
// unchecked after testing the result.
std::optional<Pack> DeskViewModel::pack() const
{
    if (!m_shop || m_slug.isEmpty())
        return std::nullopt;
    return m_shop->pack(m_slug);
}

std::optional<Colourway> DeskViewModel::colourwayOf(const QString &slug) const
{
    const auto p = pack();
    if (!p)
        return std::nullopt;
    for (const Colourway &c : p->colourways) {
        if (c.slug == slug)
            return c;
    }
    return std::nullopt;
}

// The chosen display if it is still among the displays, else the main one. The stored id isn't
// cleared when its display goes, so the choice holds again if that id returns.
std::optional<Display> DeskViewModel::targetDisplay() const
{
    if (!m_displays)
        return std::nullopt;
    if (m_target) {
        for (const Display &d : m_displays->all()) {
            if (d.id == *m_target)
                return d;
        }
    }
    return m_displays->main();
}

// What the target display has now, if it comes from this page's pack. A placement from another
// pack, or of a colourway the pack no longer lists, counts as nothing shown. This is the baseline
// that edition changes and leaving the preview are measured against.
std::optional<DeskViewModel::Shown> DeskViewModel::shown() const
{
    const auto display = targetDisplay();
    const auto p = pack();
    if (!display || !p)
        return std::nullopt;
    const auto placement = m_displays->placement(*display);
    if (!placement || placement->pack != p->slug)
        return std::nullopt;
    const auto colourway = colourwayOf(placement->colourway);
    if (!colourway)
        return std::nullopt;
    return Shown{*colourway, editionFromText(placement->edition)};
}

// The Mac archive of an owned pack for which the shop reports no files of its own. A pack with
// files gives nothing here, even if it has such an archive, so the note and the menu offer it only
// as a substitute.
std::optional<Archive> DeskViewModel::macArchive() const
{
    const auto p = pack();
    if (!p || !m_shop->hasNoFiles(*p))
        return std::nullopt;
    const auto owned = m_shop->owned().find(p->slug);
    if (owned == m_shop->owned().cend())
        return std::nullopt;
    for (const Archive &archive : owned->archives) {
        if (archive.device == QLatin1String("mac"))
            return archive;
    }
    return std::nullopt;
}

// The picture for the previewed colourway in the chosen edition. Automatic follows the desktop's
// light or dark appearance, and time of day uses the selected phase.
std::optional<QUrl> DeskViewModel::previewArt() const
{
    if (!m_preview)
        return std::nullopt;
    switch (m_edition) {
    case Edition::automatic:
        return catalogueArt(m_preview->art(isDark() ? Appearance::dark : Appearance::light));
    case Edition::light:
        return catalogueArt(m_preview->art(Appearance::light));
    case Edition::dark:
        return catalogueArt(m_preview->art(Appearance::dark));
    case Edition::timeOfDay:
        // A colourway without art for this phase falls back to its dark picture.
        if (const auto phase = m_preview->phases.find(m_phase); phase != m_preview->phases.cend())
            return catalogueArt(std::optional(QUrl(*phase)));
        return catalogueArt(m_preview->art(Appearance::dark));
    }
    return std::nullopt;
}

// The preview's name comes first, but only on the target display. Other displays are described by
// their placement, which may belong to any pack the shop knows, as "Pack, Colourway". Nothing is
// returned when the pack or the colourway can't be found.
std::optional<QString> DeskViewModel::caption(const Display &display) const
{
    const auto target = targetDisplay();
    if (target && target->id == display.id && m_preview)
        return QStringLiteral("Previewing ") + m_preview->name;
    const auto placement = m_displays->placement(display);
    if (!placement)
        return std::nullopt;
    const auto placed = m_shop->pack(placement->pack);
    if (!placed)
        return std::nullopt;
    for (const Colourway &c : placed->colourways) {
        if (c.slug == placement->colourway)
            return placed->name + QStringLiteral(", ") + c.name;
    }
    return std::nullopt;
}

// Offers the editions the shop has files for, judged by one colourway: the previewed one, else the
// one on the target display, else the pack's first. With no pack or no colourway to judge by, all
// editions are listed.
QList<Edition> DeskViewModel::editionChoices() const
{
    const auto p = pack();
    if (!p)
        return {allEditions.begin(), allEditions.end()};
    std::optional<Colourway> colourway = m_preview;
    if (!colourway) {
        if (const auto s = shown())
            colourway = s->colourway;
    }
    if (!colourway && !p->colourways.isEmpty())
        colourway = p->colourways.first();
    if (!colourway)
        return {allEditions.begin(), allEditions.end()};
    return m_shop->files(*colourway, *p);
}

// True only during a preview, when the shop has no file for that colourway in the chosen edition.
// It turns the set button off and changes its title.
bool DeskViewModel::isUnavailable() const
{
    const auto p = pack();
    return m_preview && p && !m_shop->file(*m_preview, *p, m_edition);
}

QString DeskViewModel::title() const
{
    const auto p = pack();
    return p ? p->name : QString();
}

QString DeskViewModel::subtitle() const
{
    const auto p = pack();
    return !p || m_shop->isOwned(*p) ? QString() : p->line;
}

QString DeskViewModel::note() const
{
    const auto p = pack();
    if (!p || !m_shop->hasNoFiles(*p))
        return {};
    // The menu's symbol stands between the two halves in the view.
    if (macArchive())
        return QStringLiteral("These can't be set from the app yet. Save the Mac files from the \u2026 menu to use them now.");
    return QStringLiteral("Being prepared. Check back soon.");
}

bool DeskViewModel::noteNamesMenu() const
{
    return macArchive().has_value();
}

// Joins each display with its place in the arrangement, its picture and its caption.
QVariantList DeskViewModel::tiles() const
{
    QVariantList result;
    if (!m_displays)
        return result;
    const QList<Display> all = m_displays->all();
    const auto target = targetDisplay();
    const auto art = previewArt();
    const QList<DisplayArrangement::Tile> placed = DisplayArrangement::layout(all, m_arrangementSize, 34);
    for (qsizetype i = 0; i < all.size(); ++i) {
        const Display &d = all[i];
        const bool isTargetID = target && target->id == d.id;
        // Without art the target keeps showing its present wallpaper, though caption() still says
        // that it is being previewed.
        const bool previewing = isTargetID && m_preview.has_value() && art.has_value();
        const auto text = caption(d);
        // Tile and display are matched by index, as layout() keeps their order.
        const QRectF frame = placed.value(i).frame;
        result.append(QVariantMap{
            {QStringLiteral("id"), d.id},
            {QStringLiteral("name"), d.name},
            {QStringLiteral("x"), frame.x()},
            {QStringLiteral("y"), frame.y()},
            {QStringLiteral("width"), frame.width()},
            {QStringLiteral("height"), frame.height()},
            {QStringLiteral("isTarget"), isTargetID && all.size() >= 2},
            {QStringLiteral("isPreviewing"), previewing},
            {QStringLiteral("image"), previewing ? *art : d.wallpaperURL()},
            {QStringLiteral("caption"), text.value_or(QString())},
            {QStringLiteral("hasCaption"), text.has_value()},
        });
    }
    return result;
}

// One map for each colourway of the pack. Ownership is asked of the pack as a whole, but the
// download state is asked for each colourway.
QVariantList DeskViewModel::cells() const
{
    QVariantList result;
    const auto p = pack();
    if (!p)
        return result;
    const bool owned = m_shop->isOwned(*p);
    const QStringList favourites = m_favourites ? m_favourites->keys() : QStringList();
    for (const Colourway &c : p->colourways) {
        const bool notDownloaded = m_shop->ownsColourway(c, *p) && !m_shop->isDownloaded(c, *p);
        const auto progress = m_shop->downloadProgress(c, *p);
        // Favourites are keyed "pack/colourway", so equal colourway slugs in two packs stay apart.
        const bool favourite = favourites.contains(p->slug + QLatin1Char('/') + c.slug);
        result.append(QVariantMap{
            {QStringLiteral("slug"), c.slug},
            {QStringLiteral("name"), c.name},
            {QStringLiteral("thumbnail"),
             PackPoster::thumbnail(c, isDark() ? Appearance::dark : Appearance::light).value_or(QUrl())},
            {QStringLiteral("notDownloaded"), notDownloaded},
            {QStringLiteral("hasProgress"), progress.has_value()},
            {QStringLiteral("progress"), progress.value_or(0)},
            {QStringLiteral("isOwned"), owned},
            {QStringLiteral("isFavourite"), favourite},
            {QStringLiteral("showsHeart"), owned && (favourite || m_hovered == c.slug)},
            {QStringLiteral("isSelected"), m_preview && *m_preview == c},
            {QStringLiteral("favouriteText"),
             favourite ? QStringLiteral("Remove from Favourites") : QStringLiteral("Add to Favourites")},
            {QStringLiteral("accessibleValue"), notDownloaded ? QStringLiteral("Not downloaded") : QString()},
        });
    }
    return result;
}

bool DeskViewModel::showsPhaseStrip() const
{
    return m_edition == Edition::timeOfDay && m_preview && !m_preview->phases.isEmpty();
}

// Follows the order of the shop's phases, not that of the colourway's art, and leaves out phases
// the colourway has no picture for.
QVariantList DeskViewModel::phaseChips() const
{
    QVariantList result;
    if (!m_preview || !m_shop)
        return result;
    for (const Phase &phase : m_shop->phases()) {
        const auto art = m_preview->phases.find(phase.id);
        if (art == m_preview->phases.cend())
            continue;
        result.append(QVariantMap{{QStringLiteral("id"), phase.id},
                                  {QStringLiteral("label"), phase.label},
                                  {QStringLiteral("url"), catalogueArt(*art)},
                                  {QStringLiteral("isSelected"), phase.id == m_phase}});
    }
    return result;
}

QString DeskViewModel::phaseLabel() const
{
    if (!m_shop)
        return {};
    for (const Phase &phase : m_shop->phases()) {
        if (phase.id == m_phase)
            return phase.label;
    }
    return {};
}

// Takes any id as it is. One the shop doesn't know gives an empty label and selects no chip.
void DeskViewModel::setPhase(const QString &phase)
{
    if (m_phase == phase)
        return;
    m_phase = phase;
    update();
}

QString DeskViewModel::editionTitle(Edition edition)
{
    switch (edition) {
    case Edition::automatic:
        return QStringLiteral("Automatic");
    case Edition::timeOfDay:
        return QStringLiteral("Time of day");
    case Edition::light:
        return QStringLiteral("Light");
    case Edition::dark:
        return QStringLiteral("Dark");
    }
    return {};
}

// Maps the numbers QML sees to the shop's editions, with choiceOf() as the inverse. A new edition
// needs a case in both and a title, and the upper bound in chooseEdition() must grow with it.
Edition DeskViewModel::editionOf(EditionChoice choice)
{
    switch (choice) {
    case EditionChoice::Automatic:
        return Edition::automatic;
    case EditionChoice::TimeOfDay:
        return Edition::timeOfDay;
    case EditionChoice::Light:
        return Edition::light;
    case EditionChoice::Dark:
        return Edition::dark;
    }
    return Edition::automatic;
}

DeskViewModel::EditionChoice DeskViewModel::choiceOf(Edition edition)
{
    switch (edition) {
    case Edition::automatic:
        return EditionChoice::Automatic;
    case Edition::timeOfDay:
        return EditionChoice::TimeOfDay;
    case Edition::light:
        return EditionChoice::Light;
    case Edition::dark:
        return EditionChoice::Dark;
    }
    return EditionChoice::Automatic;
}

QVariantList DeskViewModel::editionChoicesValue() const
{
    QVariantList result;
    for (Edition edition : editionChoices())
        result.append(QVariantMap{{QStringLiteral("edition"), int(choiceOf(edition))},
                                  {QStringLiteral("title"), editionTitle(edition)}});
    return result;
}

int DeskViewModel::editionValue() const
{
    return int(choiceOf(m_edition));
}

bool DeskViewModel::isOwned() const
{
    const auto p = pack();
    return p && m_shop->isOwned(*p);
}

// "Desk Screen (2)" becomes "Set on Desk Screen", the space before the bracket going too. The
// pattern is tied to the end, so "Left (HDMI) Screen" stays whole.
QString DeskViewModel::setOnTitle(const std::optional<QString> &displayName)
{
    if (!displayName)
        return QStringLiteral("Set on Display");
    static const QRegularExpression ending(QStringLiteral("\\s*\\([^)]*\\)$"));
    QString name = *displayName;
    name.remove(ending);
    return QStringLiteral("Set on ") + name;
}

QString DeskViewModel::setTitle() const
{
    // A running operation comes before availability, so the title holds still until it ends.
    if (m_setting)
        return QStringLiteral("Setting\u2026");
    if (isUnavailable())
        return QStringLiteral("Not Available Yet");
    const auto target = targetDisplay();
    return setOnTitle(target ? std::optional(target->name) : std::nullopt);
}

bool DeskViewModel::canSet() const
{
    return m_preview && !m_setting && !isUnavailable();
}

bool DeskViewModel::setsWithMenu() const
{
    return m_displays && m_displays->all().size() >= 2;
}

QString DeskViewModel::buyTitle() const
{
    const auto p = pack();
    return p ? QStringLiteral("Buy ") + p->name + QStringLiteral(" \u00b7 ") + p->price : QString();
}

// The user's own packs come first, then the free ones. The open pack stays in the list but is
// disabled, which keeps the order the same from page to page.
QVariantList DeskViewModel::switcher() const
{
    QVariantList result;
    if (!m_shop)
        return result;
    for (const QList<Pack> &list : {m_shop->yourPacks(), m_shop->freePacks()}) {
        for (const Pack &p : list)
            result.append(QVariantMap{{QStringLiteral("slug"), p.slug},
                                      {QStringLiteral("name"), p.name},
                                      {QStringLiteral("enabled"), p.slug != m_slug}});
    }
    return result;
}

// Builds the menu as flat rows of items, headers and dividers. Each item's action is a word that
// trigger() matches, so the two have to change together. A pack that isn't owned gets only "View
// in Shop".
QVariantList DeskViewModel::options() const
{
    QVariantList result;
    const auto p = pack();
    if (!p)
        return result;
    auto item = [](const QString &text, bool enabled, const QString &action, const QString &archive = {}) {
        return QVariantMap{{QStringLiteral("kind"), QStringLiteral("item")},
                           {QStringLiteral("text"), text},
                           {QStringLiteral("enabled"), enabled},
                           {QStringLiteral("action"), action},
                           {QStringLiteral("archive"), archive}};
    };
    auto divider = [] { return QVariantMap{{QStringLiteral("kind"), QStringLiteral("divider")}}; };
    const auto owned = m_shop->owned().find(p->slug);
    if (owned != m_shop->owned().cend()) {
        const QSet<QString> downloaded = m_shop->downloaded();
        const QList<WallpaperFile> files = owned->allFiles();
        // With no files at all, all_of is true and any_of is false, so both "Download All" and
        // "Remove Downloads" are disabled.
        const bool all = std::all_of(files.cbegin(), files.cend(),
                                     [&](const WallpaperFile &f) { return downloaded.contains(f.id); });
        const bool any = std::any_of(files.cbegin(), files.cend(),
                                     [&](const WallpaperFile &f) { return downloaded.contains(f.id); });
        result.append(item(QStringLiteral("Download All"), !all, QStringLiteral("downloadAll")));
        if (const auto mac = macArchive())
            result.append(item(QStringLiteral("Save Mac Files to Downloads"), !m_shop->isTransferring(mac->id),
                               QStringLiteral("saveArchive"), mac->id));
        QVariantList others;
        for (const Archive &archive : owned->archives) {
            // The Mac archive is never listed among other devices; it appears above, and only when
            // macArchive() gives one.
            if (archive.device == QLatin1String("mac"))
                continue;
            others.append(item(QStringLiteral("Save ") + archive.deviceLabel() + QStringLiteral(" Files to Downloads"),
                               !m_shop->isTransferring(archive.id), QStringLiteral("saveArchive"), archive.id));
        }
        if (!others.isEmpty()) {
            result.append(QVariantMap{{QStringLiteral("kind"), QStringLiteral("header")},
                                      {QStringLiteral("text"), QStringLiteral("For other devices")}});
            // Appends the entries one by one rather than as a nested list, so the menu stays flat.
            result.append(others);
        }
        result.append(divider());
        result.append(item(QStringLiteral("Remove Downloads"), any, QStringLiteral("removeDownloads")));
        result.append(divider());
    }
    result.append(item(QStringLiteral("View in Shop"), true, QStringLiteral("viewInShop")));
    return result;
}

QString DeskViewModel::optionsTitle() const
{
    return title() + QStringLiteral(" Options");
}

QString DeskViewModel::optionsHelp() const
{
    return QStringLiteral("Downloads and more for ") + title();
}

// Only stores the value. Callers run update() themselves once the rest of their state is settled,
// so the view doesn't see a half-made change.
void DeskViewModel::setEdition(Edition edition)
{
    m_edition = edition;
}

// Fixes the target to the present main display, so a later change of main display doesn't move it.
// That has to come before shown(), which reads the target to find the edition in use.
void DeskViewModel::appear()
{
    if (!m_target && m_displays) {
        if (const auto main = m_displays->main())
            m_target = main->id;
    }
    if (const auto s = shown())
        setEdition(s->edition);
    if (const auto p = pack(); p && m_shop->isOwned(*p))
        m_shop->markSeen(p->slug);
    update();
}

void DeskViewModel::select(const QString &displayID)
{
    const bool changedTarget = m_target != displayID;
    m_target = displayID;
    // Without a preview the edition follows what the new target shows. During one it is kept, so
    // the same choice can be tried on several displays.
    if (changedTarget && !m_preview) {
        if (const auto s = shown())
            setEdition(s->edition);
    }
    update();
}

// Starts or changes the preview; a slug the pack doesn't have is ignored.
void DeskViewModel::choose(const QString &colourwaySlug)
{
    const auto colourway = colourwayOf(colourwaySlug);
    const auto p = pack();
    if (!colourway || !p)
        return;
    m_preview = colourway;
    const QList<Edition> editions = m_shop->files(*colourway, *p);
    // Keeps the current edition if this colourway has it, else takes the first on offer. With Dark
    // chosen and only Automatic and Light available, the page moves to Automatic.
    if (!editions.isEmpty() && !editions.contains(m_edition))
        setEdition(editions.first());
    update();
}

void DeskViewModel::chooseEdition(int value)
{
    // Clamped before the cast, so 7 becomes 3 (Dark) and -1 becomes 0 (Automatic) instead of a
    // value outside the enum.
    const Edition edition = editionOf(EditionChoice(std::clamp(value, 0, 3)));
    setEdition(edition);
    const auto s = shown();
    // A preview means a difference from the desktop. With Light in place and no preview, choosing
    // Dark starts one of the same colourway, and going back to Light ends it. When the target
    // shows nothing of this pack, only the edition changes.
    if (s) {
        if (!m_preview) {
            if (edition != s->edition)
                m_preview = s->colourway;
        } else if (*m_preview == s->colourway && edition == s->edition) {
            m_preview.reset();
        }
    }
    update();
}

// Drops the preview and returns to the edition in place on the target. If nothing of this pack is
// there, the chosen edition stays.
void DeskViewModel::exitCommand()
{
    m_preview.reset();
    if (const auto s = shown())
        setEdition(s->edition);
    update();
}

void DeskViewModel::setOnTarget()
{
    if (const auto target = targetDisplay())
        set({target->id});
}

void DeskViewModel::setOnAllDisplays()
{
    QStringList ids;
    for (const Display &d : m_displays->all())
        ids.append(d.id);
    set(ids);
}

// Puts the previewed colourway on the given displays, and does nothing without a preview. The flag
// and update() come first, so the button reads "Setting…" and is disabled before the work starts.
void DeskViewModel::set(const QStringList &displayIDs)
{
    const auto p = pack();
    if (!m_preview || !p || !m_shop)
        return;
    m_setting = true;
    update();
    // The lambda captures nothing and takes all it needs as parameters. A coroutine keeps its
    // parameters in its own frame, while captures would die with the lambda at the end of this
    // statement. The page and the shop are held weakly, because either may be gone when the work
    // resumes.
    Platform::spawn([](QPointer<DeskViewModel> self, QPointer<Shop> shop, Colourway colourway, Pack pack,
                       Edition edition, QStringList ids,
                       std::function<void(CorvelKit::FeedbackEvent)> play) -> QCoro::Task<> {
        std::optional<Shop::Placements> placed;
        std::optional<QString> failure;
        try {
            std::function<QCoro::Task<Shop::Placements>(Shop::Change)> body = [shop, colourway, pack,
                                                                             edition](Shop::Change change) {
                return shop->set(colourway, pack, edition, change, true);
            };
            placed = co_await shop->withChange<Shop::Placements>(ids, false, std::move(body));
        } catch (const std::exception &error) {
            failure = userDescription(error);
        }
        // There are three outcomes. A failure plays the error sound and shows a notice, leaving
        // the preview up for another try. Placements that aren't empty play the success sound and
        // end the preview. An empty result does neither, and the preview stays. The sound is a
        // copied function, so it doesn't need the page to be alive.
        if (failure) {
            if (play)
                play(CorvelKit::FeedbackEvent::Error);
            if (shop)
                shop->show(Notice::failed(QStringLiteral("Couldn't set ") + colourway.name + QStringLiteral(". ")
                                          + *failure));
        } else if (placed && !placed->isEmpty()) {
            if (play)
                play(CorvelKit::FeedbackEvent::Success);
            if (self)
                self->m_preview.reset();
        }
        // Reached after each of those outcomes; without it the button would stay at "Setting…".
        if (self) {
            self->m_setting = false;
            self->update();
        }
    }(QPointer<DeskViewModel>(this), m_shop, *m_preview, *p, m_edition, displayIDs, m_services.play));
}

// The notice appears only when opening was tried and failed. An address outside the shop, or no
// openURL service, ends quietly.
void DeskViewModel::openShopPage()
{
    const auto p = pack();
    // Only the shop's own pages open from here.
    if (p && isShopPage(p->url) && m_services.openURL && !m_services.openURL(p->url))
        m_shop->show(Notice::noBrowser(p->url));
}

// There is no update() here, because keysChanged is connected to it.
void DeskViewModel::toggleFavourite(const QString &colourwaySlug)
{
    if (m_favourites && !m_slug.isEmpty())
        m_favourites->toggle(m_slug, colourwaySlug);
}

void DeskViewModel::hoverEnter(const QString &colourwaySlug)
{
    m_hovered = colourwaySlug;
    update();
}

void DeskViewModel::hoverLeave(const QString &colourwaySlug)
{
    // Another cell may already have taken the hover.
    if (m_hovered == colourwaySlug)
        m_hovered.clear();
    update();
}

// Runs the menu entry whose action word options() supplied. Downloads and saves are started and
// not waited for; their progress reaches the page through the shop's signals. An unknown word
// changes nothing.
void DeskViewModel::trigger(const QString &action, const QString &archiveID)
{
    const auto p = pack();
    if (!p || !m_shop)
        return;
    if (action == QLatin1String("downloadAll")) {
        Platform::spawn(m_shop->downloadAll(*p));
    } else if (action == QLatin1String("saveArchive")) {
        // The menu carries only the archive's id, so the archive is looked up again among those
        // owned now. An id that has since gone starts nothing.
        const auto owned = m_shop->owned().find(p->slug);
        if (owned == m_shop->owned().cend())
            return;
        for (const Archive &archive : owned->archives) {
            if (archive.id == archiveID) {
                Platform::spawn(m_shop->saveArchive(archive));
                break;
            }
        }
    } else if (action == QLatin1String("removeDownloads")) {
        m_shop->removeDownloads(*p);
    } else if (action == QLatin1String("viewInShop")) {
        openShopPage();
    }
    update();
}

// Only asks: the slug stays as it is until whoever handles the signal sets a new one. The open
// pack is ignored.
void DeskViewModel::switchTo(const QString &packSlug)
{
    if (packSlug != m_slug)
        emit switchRequested(packSlug);
}
