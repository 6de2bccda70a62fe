/*
 * Works out what the packs page shows and keeps it current as the store, the displays, the search
 * text and the locale change. PacksViewModel sends changes from those sources into recompute(),
 * which filters three lists of packs, builds a PackPoster for each match and hands the rows to
 * three PackSection objects. Each section passes them to its PackListModel, which edits its list
 * in place so that views get row-level signals. recompute() signals only values that differ from
 * the stored ones, so running it again without a change is silent.
 */
#include "Pelmora/views/packs/PacksView.h"

#include "Pelmora/views/ArtCache.h"

#include "Pelmora/desktop/Displays.h"
#include "Pelmora/shop/Account.h"
#include "Pelmora/shop/Shop.h"

namespace {

QVariant urlList(const QList<QUrl> &urls)
{
    return QVariant::fromValue(urls);
}

// Separator_Space covers the no-break space and its Unicode relatives. A tab is a control
// character there, so it needs its own test. Line feeds and carriage returns match neither.
bool isSpaceOrTab(QChar c)
{
    return c == u'\t' || c.category() == QChar::Separator_Space;
}

} // namespace

// MARK: PackPoster

std::optional<PackPoster::Badge> PackPoster::badgeFor(bool isShowing, qint64 newColourways)
{
    if (isShowing)
        return Badge{QStringLiteral("On your desk"), true};
    if (newColourways > 0)
        return Badge{QString::number(newColourways) + QStringLiteral(" new"), false};
    return std::nullopt;
}

QString PackPoster::subtitleFor(const Pack &pack)
{
    QString text = QString::number(pack.colourways.size()) + QStringLiteral(" colourways");
    if (pack.hasPhases())
        text += QStringLiteral(" · Time of day");
    return text;
}

QString PackPoster::accessibilityHintFor(bool isOwned)
{
    return isOwned ? QStringLiteral("Opens the pack") : QStringLiteral("Previews the pack");
}

std::optional<QUrl> PackPoster::thumbnail(const Colourway &colourway, Appearance appearance)
{
    const Appearance other = appearance == Appearance::dark ? Appearance::light : Appearance::dark;
    // A rejected address only ends this pass of the loop: a dark entry that catalogueArt() turns
    // down still leaves the light one to be tried.
    for (const Appearance candidate : {appearance, other}) {
        const auto found = colourway.thumbnails.constFind(candidate);
        // An address that is no art of the catalogue counts as none.
        if (found != colourway.thumbnails.cend()) {
            if (auto art = catalogueArt(std::optional(QUrl(*found))))
                return art;
        }
    }
    return std::nullopt;
}

// Index 2 of 3 gives (2 + 1) % 3 = 0, and a stale 7 of 3 gives 8 % 3 = 2. A negative index counts
// as 0, so 1 follows. The sum is made in 64 bits so that the largest int can't overflow.
int PackPoster::nextIndex(bool hovering, int index, int count)
{
    // Ending the hover returns to the first colourway. Stopping below two also keeps a count of
    // zero away from the modulo.
    if (!hovering || count < 2)
        return 0;
    // An index left over from a longer pack starts again within this one.
    return int((qint64(qMax(index, 0)) + 1) % count);
}

// The poster is a snapshot of the shop at this moment and follows nothing by itself, so it has to
// be made again when the shop or its displays change.
PackPoster PackPoster::make(const Pack &pack, const Shop &shop)
{
    PackPoster poster;
    poster.name = pack.name;
    poster.isOwned = shop.isOwned(pack);
    poster.badge = badgeFor(shop.displays().isShowing(pack), shop.newColourways(pack));
    // For an owned pack the price stays unset, not empty, because ShowsPriceRole reports whether a
    // value is there.
    if (!poster.isOwned)
        poster.price = pack.price;
    poster.subtitle = subtitleFor(pack);
    poster.accessibilityHint = accessibilityHintFor(poster.isOwned);
    // Both lists grow by one in each pass, so an index means the same colourway in either. With
    // light art only, thumbnail() falls back and the same URL lands in both.
    for (const Colourway &colourway : pack.colourways) {
        poster.lightThumbnails.append(thumbnail(colourway, Appearance::light).value_or(QUrl()));
        poster.darkThumbnails.append(thumbnail(colourway, Appearance::dark).value_or(QUrl()));
    }
    // An unowned pack "Dunes" with 2 new colourways out of 5 and a price of "€3" is spoken as
    // "Dunes, 2 new, €3, 5 colourways".
    QStringList spoken{poster.name};
    if (poster.badge)
        spoken.append(poster.badge->text);
    // A price that is set but empty would leave two commas in a row in the joined text.
    if (poster.price && !poster.price->isEmpty())
        spoken.append(*poster.price);
    spoken.append(poster.subtitle);
    poster.accessibleName = spoken.join(QStringLiteral(", "));
    return poster;
}

// MARK: PackListModel

int PackListModel::rowCount(const QModelIndex &parent) const
{
    // The list is flat, so a valid parent, which would be one of its rows, has no children.
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant PackListModel::data(const QModelIndex &index, int role) const
{
    // Turns away invalid indexes, those of another model and rows past the end, so m_rows.at()
    // below gets a row that exists.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const Row &row = m_rows.at(index.row());
    const PackPoster &poster = row.poster;
    switch (role) {
    case Qt::DisplayRole:
    case NameRole:
        return poster.name;
    case SlugRole:
        return row.pack.slug;
    case BadgeTextRole:
        return poster.badge ? poster.badge->text : QString();
    case BadgeProminentRole:
        return poster.badge && poster.badge->prominent;
    case PriceRole:
        return poster.price.value_or(QString());
    case ShowsPriceRole:
        return poster.price.has_value();
    case SubtitleRole:
        return poster.subtitle;
    case AccessibleNameRole:
        return poster.accessibleName;
    case AccessibilityHintRole:
        return poster.accessibilityHint;
    case LightThumbnailsRole:
        return urlList(poster.lightThumbnails);
    case DarkThumbnailsRole:
        return urlList(poster.darkThumbnails);
    case ColourwayCountRole:
        return int(row.pack.colourways.size());
    case IsOwnedRole:
        return poster.isOwned;
    default:
        return {};
    }
}

QHash<int, QByteArray> PackListModel::roleNames() const
{
    // Delegates reach a role by its name here, so a new Role needs a line in this table as well as
    // a case in data().
    return {
        {SlugRole, "slug"},
        {NameRole, "name"},
        {BadgeTextRole, "badgeText"},
        {BadgeProminentRole, "badgeProminent"},
        {PriceRole, "price"},
        {ShowsPriceRole, "showsPrice"},
        {SubtitleRole, "subtitle"},
        {AccessibleNameRole, "accessibleName"},
        {AccessibilityHintRole, "accessibilityHint"},
        {LightThumbnailsRole, "lightThumbnails"},
        {DarkThumbnailsRole, "darkThumbnails"},
        {ColourwayCountRole, "colourwayCount"},
        {IsOwnedRole, "isOwned"},
    };
}

std::optional<Pack> PackListModel::pack(const QString &slug) const
{
    for (const Row &row : m_rows) {
        if (row.pack.slug == slug)
            return row.pack;
    }
    return std::nullopt;
}

// Works in three passes: drop the rows whose slug is gone, walk the new list so that after step i
// the first i + 1 rows match it, then cut what is left. From A B C D to C A E, D and B are
// removed, C moves ahead of A, and E is inserted. Views follow the announced steps, so each edit
// of m_rows must agree with the begin and end calls around it.
void PackListModel::setRows(const QList<Row> &rows)
{
    // Kept so that countChanged goes out once at the end, and not at all when removals and
    // insertions cancel out.
    const qsizetype before = m_rows.size();
    QSet<QString> wanted;
    for (const Row &row : rows)
        wanted.insert(row.pack.slug);

    // Rows whose pack is gone, from the end so the indexes ahead stay valid.
    for (qsizetype i = m_rows.size() - 1; i >= 0; --i) {
        if (wanted.contains(m_rows.at(i).pack.slug))
            continue;
        // Stretches the run downwards so that neighbours go in one step. With rows 2 to 4
        // unwanted, i is 4, first ends at 2, and the loop then goes on at row 1.
        qsizetype first = i;
        while (first > 0 && !wanted.contains(m_rows.at(first - 1).pack.slug))
            --first;
        beginRemoveRows({}, int(first), int(i));
        m_rows.remove(first, i - first + 1);
        endRemoveRows();
        i = first;
    }

    for (qsizetype i = 0; i < rows.size(); ++i) {
        const Row &row = rows.at(i);
        if (i < m_rows.size() && m_rows.at(i).pack.slug == row.pack.slug) {
            if (m_rows.at(i) != row) {
                m_rows[i] = row;
                emit dataChanged(index(int(i)), index(int(i)));
            }
            continue;
        }
        qsizetype from = -1;
        // Rows before i are settled and row i was just compared, so the search starts after it.
        for (qsizetype j = i + 1; j < m_rows.size(); ++j) {
            if (m_rows.at(j).pack.slug == row.pack.slug) {
                from = j;
                break;
            }
        }
        if (from < 0) {
            beginInsertRows({}, int(i), int(i));
            m_rows.insert(i, row);
            endInsertRows();
            continue;
        }
        // The row only ever moves up, as from is greater than i. Qt wants the row to land in front
        // of, which for a move up is i itself; a move down would need one more.
        beginMoveRows({}, int(from), int(from), {}, int(i));
        m_rows.move(from, i);
        endMoveRows();
        // Compared after the move, so that dataChanged names the row's new position.
        if (m_rows.at(i) != row) {
            m_rows[i] = row;
            emit dataChanged(index(int(i)), index(int(i)));
        }
    }

    // Left over only when the old list held a slug twice.
    if (m_rows.size() > rows.size()) {
        // From A A to A, the first pass keeps both rows, the second settles row 0, and row 1 is
        // cut here.
        beginRemoveRows({}, int(rows.size()), int(m_rows.size() - 1));
        m_rows.resize(rows.size());
        endRemoveRows();
    }
    if (m_rows.size() != before)
        emit countChanged();
}

// MARK: PackSection

PackSection::PackSection(QString title, QObject *parent) : QObject(parent), m_title(std::move(title))
{
    // Gives the first update() something to compare with, so a locale that writes zero with other
    // digits is signalled even while the section is empty.
    m_countText = QLocale().toString(0);
}

void PackSection::update(const QList<PackListModel::Row> &rows, const QLocale &locale)
{
    // count() and isShown() read straight from the model, so the old values have to be taken
    // before setRows().
    const int oldCount = count();
    const bool wasShown = isShown();
    m_packs.setRows(rows);
    // The text is compared apart from the count, since a new locale alone can turn "1,200" into
    // "1.200".
    const QString text = locale.toString(count());
    if (count() != oldCount)
        emit countChanged();
    if (text != m_countText) {
        m_countText = text;
        emit countTextChanged();
    }
    if (isShown() != wasShown)
        emit isShownChanged();
}

// MARK: PacksViewModel

PacksViewModel::PacksViewModel(QObject *parent)
    : QObject(parent)
    , m_yours(QStringLiteral("Yours"))
    , m_free(QStringLiteral("Free"))
    , m_inShop(QStringLiteral("In the shop"))
{
}

void PacksViewModel::setShop(Shop *shop)
{
    if (m_shop == shop)
        return;
    // The former shop and its displays must go quiet first, or they would keep triggering
    // recompute() for a page that no longer shows them.
    for (const QMetaObject::Connection &connection : std::as_const(m_shopConnections))
        disconnect(connection);
    m_shopConnections.clear();
    m_shop = shop;
    if (shop) {
        // Everything sections and posters read of the store and of its displays.
        for (const auto signal : {&Shop::packsChanged, &Shop::boughtChanged, &Shop::ownedChanged, &Shop::freeChanged,
                                  &Shop::seenChanged, &Shop::showsUnreleasedChanged})
            m_shopConnections.append(connect(shop, signal, this, &PacksViewModel::recompute));
        for (const auto signal : {&Displays::allChanged, &Displays::fileChanged})
            m_shopConnections.append(connect(&shop->displays(), signal, this, &PacksViewModel::recompute));
        // Qt clears a QPointer before it emits destroyed(), so m_shop is already null here and
        // recompute() empties the sections. The displays are a sender of their own, which is why
        // their connections are cut as well.
        m_shopConnections.append(connect(shop, &QObject::destroyed, this, [this] {
            for (const QMetaObject::Connection &connection : std::as_const(m_shopConnections))
                disconnect(connection);
            m_shopConnections.clear();
            recompute();
            emit shopChanged();
        }));
    }
    // Runs before shopChanged, so that a listener reading the sections finds the new shop's packs.
    recompute();
    emit shopChanged();
}

void PacksViewModel::setAccount(Account *account)
{
    if (m_account == account)
        return;
    disconnect(m_accountConnection);
    m_account = account;
    if (account)
        m_accountConnection = connect(account, &Account::stateChanged, this, &PacksViewModel::updateBanner);
    updateBanner();
    emit accountChanged();
}

void PacksViewModel::setQuery(const QString &query)
{
    if (m_query == query)
        return;
    m_query = query;
    recompute();
    emit queryChanged();
}

void PacksViewModel::setLocale(const QLocale &locale)
{
    if (m_locale == locale)
        return;
    m_locale = locale;
    // The locale decides the case rules of the search as well as the digits of the counts, so the
    // packs are filtered again.
    recompute();
    emit localeChanged();
}

// Without an account there is no banner. setAccount() calls this itself, because stateChanged
// tells only of changes made after connecting.
void PacksViewModel::updateBanner()
{
    // Every state but signed in invites a sign-in, also while one is under way.
    const bool shows = m_account && m_account->stateKind() != Account::StateKind::signedIn;
    if (shows == m_showsSignInBanner)
        return;
    m_showsSignInBanner = shows;
    emit showsSignInBannerChanged();
}

// Relies on recompute() having tested m_shop and trimmed the needle. An empty needle keeps the
// whole list, in the shop's order.
QList<PackListModel::Row> PacksViewModel::rows(const QList<Pack> &packs, const QString &needle) const
{
    QList<PackListModel::Row> rows;
    for (const Pack &pack : packs) {
        if (needle.isEmpty() || matches(pack, needle, m_locale))
            rows.append({pack, PackPoster::make(pack, *m_shop)});
    }
    return rows;
}

void PacksViewModel::recompute()
{
    const QString needle = trimmedQuery(m_query);
    // These stay empty without a shop, which hides all three sections.
    QList<PackListModel::Row> yourRows, freeRows, shopRows;
    if (m_shop) {
        yourRows = rows(m_shop->yourPacks(), needle);
        freeRows = rows(m_shop->freePacks(), needle);
        shopRows = rows(m_shop->shopPacks(), needle);
    }
    m_yours.update(yourRows, m_locale);
    m_free.update(freeRows, m_locale);
    m_inShop.update(shopRows, m_locale);

    // Collected after all three updates, because isShown() depends on the new rows. The sections
    // are members with fixed addresses, so the lists differ only when a section appears or goes.
    QList<QObject *> sections;
    for (PackSection *section : {&m_yours, &m_free, &m_inShop}) {
        if (section->isShown())
            sections.append(section);
    }
    if (sections != m_sections) {
        m_sections = sections;
        emit sectionsChanged();
    }

    // The untrimmed query decides: spaces alone show it only over an empty page.
    const bool noResults = !m_query.isEmpty() && yourRows.isEmpty() && freeRows.isEmpty() && shopRows.isEmpty();
    // Carries the query as typed, so while nothing matches, each edit changes the title but not
    // showsNoResults.
    const QString title = noResults ? QStringLiteral("No Results for “%1”").arg(m_query) : QString();
    if (noResults != m_showsNoResults) {
        m_showsNoResults = noResults;
        emit showsNoResultsChanged();
    }
    if (title != m_noResultsTitle) {
        m_noResultsTitle = title;
        emit noResultsTitleChanged();
    }
}

void PacksViewModel::open(const QString &slug)
{
    // Looks only at rows that passed the search. If two sections held the slug, the earlier one on
    // the page would win.
    for (const PackSection *section : {&m_yours, &m_free, &m_inShop}) {
        if (const std::optional<Pack> pack = section->packList().pack(slug)) {
            if (m_open)
                m_open(*pack);
            // Sent with or without an open action, and after it. The pack is a copy, so an action
            // that changes the rows can't pull it away.
            emit packOpened(pack->slug);
            return;
        }
    }
}

QString PacksViewModel::trimmedQuery(const QString &query)
{
    qsizetype start = 0;
    qsizetype end = query.size();
    while (start < end && isSpaceOrTab(query.at(start)))
        ++start;
    while (end > start && isSpaceOrTab(query.at(end - 1)))
        --end;
    // Inner spaces stay: "  blue moon " becomes "blue moon". For a query of blanks start has met
    // end, and the result is empty.
    return query.mid(start, end - start);
}

// "Éclair" is lower-cased to "éclair", decomposed into e and a combining accent, and comes out as
// "eclair".
QString PacksViewModel::folded(const QString &text, const QLocale &locale)
{
    // Lower-casing first keeps the locale's own letters (Turkish dotted I) apart from
    // the marks stripped after decomposition.
    const QString decomposed = locale.toLower(text).normalized(QString::NormalizationForm_D);
    QString stripped;
    stripped.reserve(decomposed.size());
    // Goes by whole code points, because the two halves of a surrogate pair would not show the
    // category of the character they form.
    for (const char32_t c : decomposed.toUcs4()) {
        const QChar::Category category = QChar::category(c);
        if (category != QChar::Mark_NonSpacing && category != QChar::Mark_Enclosing)
            stripped.append(QChar::fromUcs4(c));
    }
    // Folding evens out what lower-casing leaves apart, such as the Greek final sigma ς and σ.
    return stripped.toCaseFolded();
}

bool PacksViewModel::matches(const Pack &pack, const QString &query, const QLocale &locale)
{
    // Both sides must be folded with the same locale to be comparable. Each name is searched by
    // itself, so a query that runs from the pack's name into a colourway's finds nothing.
    const QString needle = folded(query, locale);
    if (folded(pack.name, locale).contains(needle))
        return true;
    for (const Colourway &colourway : pack.colourways) {
        if (folded(colourway.name, locale).contains(needle))
            return true;
    }
    return false;
}

// The same test as in rows(), but without a shop or posters; the order of the packs is kept.
QList<Pack> PacksViewModel::filter(const QList<Pack> &packs, const QString &query, const QLocale &locale)
{
    const QString needle = trimmedQuery(query);
    if (needle.isEmpty())
        return packs;
    QList<Pack> kept;
    for (const Pack &pack : packs) {
        if (matches(pack, needle, locale))
            kept.append(pack);
    }
    return kept;
}
