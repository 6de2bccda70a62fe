#pragma once

#include <QtQml/qqmlregistration.h>

#include "Pelmora/shop/Account.h"
#include "Pelmora/shop/Models.h"
#include "Pelmora/shop/Shop.h"

#include <QAbstractListModel>
#include <QList>
#include <QLocale>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

// What one pack's tile shows, worked out from the pack and the store.
struct PackPoster {
    struct Badge {
        QString text;
        bool prominent = false;
        bool operator==(const Badge &) const = default;
    };

    QString name;
    std::optional<Badge> badge;
    std::optional<QString> price; // only for packs the user doesn't own
    QString subtitle;
    QString accessibleName;
    QString accessibilityHint;
    // One entry per colourway in catalogue order; an empty URL where it has no thumbnail.
    QList<QUrl> lightThumbnails;
    QList<QUrl> darkThumbnails;
    bool isOwned = false;

    bool operator==(const PackPoster &) const = default;

    static constexpr int thumbnailPixels = 640;
    static constexpr int slideshowStepMs = 850;
    static constexpr int crossfadeMs = 350;
    static constexpr int reducedCrossfadeMs = 150;

    static PackPoster make(const Pack &pack, const Shop &shop);

    // On a display beats new colourways; nothing when neither applies.
    static std::optional<Badge> badgeFor(bool isShowing, qint64 newColourways);
    // "3 colourways", then " · Time of day" when some colourway has phase art.
    static QString subtitleFor(const Pack &pack);
    static QString accessibilityHintFor(bool isOwned);
    // The appearance's own thumbnail, else the other one's; none without either.
    static std::optional<QUrl> thumbnail(const Colourway &colourway, Appearance appearance);
    // The slideshow's next position: cycles only while hovered with two or more colourways.
    static int nextIndex(bool hovering, int index, int count);
};

// One section's packs, one row per pack, identified by slug. Rows are inserted, moved,
// removed and changed in place, never reset, so the grid keeps its cells.
class PackListModel : public QAbstractListModel
{
    Q_OBJECT
    QML_ANONYMOUS
    Q_PROPERTY(int count READ rowCountValue NOTIFY countChanged)

public:
    enum Role {
        SlugRole = Qt::UserRole + 1,
        NameRole,
        BadgeTextRole, // empty without a badge
        BadgeProminentRole,
        PriceRole, // empty for an owned pack
        ShowsPriceRole,
        SubtitleRole,
        AccessibleNameRole,
        AccessibilityHintRole,
        LightThumbnailsRole,
        DarkThumbnailsRole,
        ColourwayCountRole,
        IsOwnedRole,
    };
    Q_ENUM(Role)

    struct Row {
        Pack pack;
        PackPoster poster;
        bool operator==(const Row &) const = default;
    };

    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    const QList<Row> &rows() const { return m_rows; }
    int rowCountValue() const { return int(m_rows.size()); }
    std::optional<Pack> pack(const QString &slug) const;

    // Brings the rows to `rows` with the fewest structural changes it can see.
    void setRows(const QList<Row> &rows);

signals:
    void countChanged();

private:
    QList<Row> m_rows;
};

// One of the page's three sections: its title, its filtered packs and their count.
class PackSection : public QObject
{
    Q_OBJECT
    QML_ANONYMOUS
    Q_PROPERTY(QString title READ title CONSTANT)
    Q_PROPERTY(PackListModel *packs READ packs CONSTANT)
    Q_PROPERTY(int count READ count NOTIFY countChanged)
    Q_PROPERTY(QString countText READ countText NOTIFY countTextChanged)
    Q_PROPERTY(bool isShown READ isShown NOTIFY isShownChanged)

public:
    explicit PackSection(QString title, QObject *parent = nullptr);

    QString title() const { return m_title; }
    PackListModel *packs() { return &m_packs; }
    const PackListModel &packList() const { return m_packs; }
    int count() const { return m_packs.rowCountValue(); }
    QString countText() const { return m_countText; }
    // A section with nothing left after the search is left out, header and all.
    bool isShown() const { return count() > 0; }

    void update(const QList<PackListModel::Row> &rows, const QLocale &locale);

signals:
    void countChanged();
    void countTextChanged();
    void isShownChanged();

private:
    QString m_title;
    PackListModel m_packs;
    QString m_countText;
};

// The packs page: the sign-in banner's place, the sections "Yours", "Free" and
// "In the shop" filtered by the search text, and the no-results state.
class PacksViewModel : public QObject
{
    Q_OBJECT
    QML_NAMED_ELEMENT(PacksViewModel)
    Q_PROPERTY(Shop *shop READ shop WRITE setShop NOTIFY shopChanged)
    Q_PROPERTY(Account *account READ account WRITE setAccount NOTIFY accountChanged)
    Q_PROPERTY(QString query READ query WRITE setQuery NOTIFY queryChanged)
    Q_PROPERTY(QLocale locale READ locale WRITE setLocale NOTIFY localeChanged)
    Q_PROPERTY(QString title READ title CONSTANT)
    Q_PROPERTY(QString searchPrompt READ searchPrompt CONSTANT)
    Q_PROPERTY(PackSection *yours READ yours CONSTANT)
    Q_PROPERTY(PackSection *free READ free CONSTANT)
    Q_PROPERTY(PackSection *inShop READ inShop CONSTANT)
    Q_PROPERTY(QList<QObject *> sections READ sections NOTIFY sectionsChanged)
    Q_PROPERTY(bool showsSignInBanner READ showsSignInBanner NOTIFY showsSignInBannerChanged)
    Q_PROPERTY(bool showsNoResults READ showsNoResults NOTIFY showsNoResultsChanged)
    Q_PROPERTY(QString noResultsTitle READ noResultsTitle NOTIFY noResultsTitleChanged)
    Q_PROPERTY(QString noResultsDetail READ noResultsDetail CONSTANT)
    Q_PROPERTY(int posterThumbnailPixels READ posterThumbnailPixels CONSTANT)
    Q_PROPERTY(int posterSlideshowStepMs READ posterSlideshowStepMs CONSTANT)
    Q_PROPERTY(int posterCrossfadeMs READ posterCrossfadeMs CONSTANT)
    Q_PROPERTY(int posterReducedCrossfadeMs READ posterReducedCrossfadeMs CONSTANT)

public:
    using OpenAction = std::function<void(const Pack &)>;

    explicit PacksViewModel(QObject *parent = nullptr);

    Shop *shop() const { return m_shop; }
    void setShop(Shop *shop);
    Account *account() const { return m_account; }
    void setAccount(Account *account);
    QString query() const { return m_query; }
    void setQuery(const QString &query);
    QLocale locale() const { return m_locale; }
    void setLocale(const QLocale &locale);
    // Called once per chosen poster with the pack it shows.
    void setOpenAction(OpenAction action) { m_open = std::move(action); }

    static QString title() { return QStringLiteral("Packs"); }
    static QString searchPrompt() { return QStringLiteral("Search"); }
    static QString noResultsDetail() { return QStringLiteral("Check the spelling or try a new search."); }

    static int posterThumbnailPixels() { return PackPoster::thumbnailPixels; }
    static int posterSlideshowStepMs() { return PackPoster::slideshowStepMs; }
    static int posterCrossfadeMs() { return PackPoster::crossfadeMs; }
    static int posterReducedCrossfadeMs() { return PackPoster::reducedCrossfadeMs; }
    // For a poster's slideshow step: the colourway shown next.
    Q_INVOKABLE static int nextPosterIndex(bool hovering, int index, int count)
    {
        return PackPoster::nextIndex(hovering, index, count);
    }

    PackSection *yours() { return &m_yours; }
    PackSection *free() { return &m_free; }
    PackSection *inShop() { return &m_inShop; }
    // The sections shown, in page order.
    QList<QObject *> sections() const { return m_sections; }
    bool showsSignInBanner() const { return m_showsSignInBanner; }
    bool showsNoResults() const { return m_showsNoResults; }
    QString noResultsTitle() const { return m_noResultsTitle; }

    // The chosen poster's pack goes to the open action; a slug no section shows does nothing.
    Q_INVOKABLE void open(const QString &slug);

    // Trimmed of spaces and tabs, never of line breaks.
    static QString trimmedQuery(const QString &query);
    // Case and diacritics folded away, for the locale's own case rules.
    static QString folded(const QString &text, const QLocale &locale);
    // A pack whose name, or one of whose colourway names, contains the query.
    static bool matches(const Pack &pack, const QString &query, const QLocale &locale = QLocale());
    static QList<Pack> filter(const QList<Pack> &packs, const QString &query, const QLocale &locale = QLocale());

signals:
    void shopChanged();
    void accountChanged();
    void queryChanged();
    void localeChanged();
    void sectionsChanged();
    void showsSignInBannerChanged();
    void showsNoResultsChanged();
    void noResultsTitleChanged();
    // The chosen pack's slug, for a view that navigates by it.
    void packOpened(const QString &slug);

private:
    void recompute();
    void updateBanner();
    QList<PackListModel::Row> rows(const QList<Pack> &packs, const QString &needle) const;

    QPointer<Shop> m_shop;
    QPointer<Account> m_account;
    QList<QMetaObject::Connection> m_shopConnections;
    QMetaObject::Connection m_accountConnection;
    QString m_query;
    QLocale m_locale;
    OpenAction m_open;
    PackSection m_yours;
    PackSection m_free;
    PackSection m_inShop;
    QList<QObject *> m_sections;
    bool m_showsSignInBanner = false;
    bool m_showsNoResults = false;
    QString m_noResultsTitle;
};
