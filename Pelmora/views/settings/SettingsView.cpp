/*
 * Holds the state and actions behind the settings window: the chosen tab, the general, account and
 * storage panes, and the links. SettingsViewModel keeps the tab in the user defaults and also
 * follows writes made to them elsewhere. The pane models read and write most settings through the
 * object that owns them and let its signals bring changes back. For derived values such as the
 * status line they keep a copy, work the value out anew on each related signal and emit only when
 * it differs. The panes' short constructors take their objects from ViewContext::installed(), so
 * that context has to be in place first.
 */
#include "Pelmora/views/settings/SettingsView.h"

#include "CorvelKit/Feedback.h"
#include "Pelmora/desktop/Displays.h"
#include "Pelmora/desktop/Favourites.h"
#include "Pelmora/desktop/Shuffle.h"
#include "Pelmora/desktop/SpacesHelper.h"
#include "Pelmora/shop/Account.h"
#include "Pelmora/shop/Notice.h"
#include "Pelmora/shop/Shop.h"
#include "Pelmora/views/ViewContext.h"
#include "Platform/BuildSettings.h"
#include "Platform/Files.h"
#include "Platform/UserDefaults.h"
#include "Platform/session/AutostartSettings.h"
#include "Platform/session/FileReveal.h"
#include "Platform/session/UrlOpener.h"

#include <QGuiApplication>

#include <cmath>

// MARK: Tabs

namespace SettingsTabs {

// These strings are what the user defaults hold. Changing one orphans the choices already saved,
// which stored() then reads as General.
QString rawValue(SettingsTab tab)
{
    // Without a default case, compilers can warn when a new tab is missing here.
    switch (tab) {
    case SettingsTab::General:
        return QStringLiteral("general");
    case SettingsTab::Account:
        return QStringLiteral("account");
    case SettingsTab::Storage:
        return QStringLiteral("storage");
    case SettingsTab::About:
        return QStringLiteral("about");
    }
    return {};
}

std::optional<SettingsTab> fromRawValue(QStringView text)
{
    // Compares with rawValue() itself, so the two directions can't drift apart. The match is
    // exact: "General" with a capital is no tab.
    for (SettingsTab tab : all())
        if (text == rawValue(tab))
            return tab;
    return std::nullopt;
}

// Besides giving the order of the tabs, its size is the limit for casting an int to a SettingsTab.
// That test holds only while the enumerators run from 0 without gaps and each one is listed here.
const QList<SettingsTab> &all()
{
    static const QList<SettingsTab> tabs{SettingsTab::General, SettingsTab::Account, SettingsTab::Storage,
                                         SettingsTab::About};
    return tabs;
}

QString title(SettingsTab tab)
{
    switch (tab) {
    case SettingsTab::General:
        return QStringLiteral("General");
    case SettingsTab::Account:
        return QStringLiteral("Account");
    case SettingsTab::Storage:
        return QStringLiteral("Storage");
    case SettingsTab::About:
        return QStringLiteral("About");
    }
    return {};
}

QString systemImage(SettingsTab tab)
{
    switch (tab) {
    case SettingsTab::General:
        return QStringLiteral("gearshape.fill");
    case SettingsTab::Account:
        return QStringLiteral("person.crop.circle.fill");
    case SettingsTab::Storage:
        return QStringLiteral("internaldrive.fill");
    case SettingsTab::About:
        return QStringLiteral("info.circle.fill");
    }
    return {};
}

QColor tint(SettingsTab tab)
{
    // The system's standard gray, blue and indigo.
    switch (tab) {
    case SettingsTab::Account:
        return QColor(0x00, 0x7a, 0xff);
    case SettingsTab::Storage:
        return QColor(0x58, 0x56, 0xd6);
    case SettingsTab::General:
    case SettingsTab::About:
        break;
    }
    // General and About share this gray, which also serves a number outside the enum.
    return QColor(0x8e, 0x8e, 0x93);
}

// A missing value and one that names no tab both give General. Nothing is written back from here.
SettingsTab stored(const Platform::UserDefaults &defaults)
{
    const std::optional<QString> text = defaults.stringValue(QLatin1String(defaultsKey));
    if (!text)
        return SettingsTab::General;
    return fromRawValue(*text).value_or(SettingsTab::General);
}

} // namespace SettingsTabs

// MARK: Settings view

SettingsViewModel::SettingsViewModel(QObject *parent)
    : SettingsViewModel(Platform::UserDefaults::standard(), parent)
{
}

SettingsViewModel::SettingsViewModel(Platform::UserDefaults &defaults, QObject *parent)
    : QObject(parent)
    , m_defaults(defaults)
    , m_tab(SettingsTabs::stored(defaults))
{
    // m_tab has been read by now, so this connection only has to report later changes.
    connect(&defaults, &Platform::UserDefaults::changed, this, &SettingsViewModel::storedChanged);
}

void SettingsViewModel::setTab(SettingsTab tab)
{
    // Every choice is written, even the tab shown: a stored value that isn't a tab
    // gets replaced only when the user picks one.
    m_defaults.setValue(QLatin1String(SettingsTabs::defaultsKey), SettingsTabs::rawValue(tab));
    // If the write above reports back at once, storedChanged() has already set m_tab and sent the
    // signal; this test then keeps it from going out twice.
    if (m_tab == tab)
        return;
    m_tab = tab;
    emit tabChanged();
}

void SettingsViewModel::setTabValue(int tab)
{
    // A number that is no tab must not be cast, as it would match no case in the switches and
    // store an empty text.
    if (tab < 0 || tab >= SettingsTabs::all().size())
        return;
    setTab(SettingsTab(tab));
}

// Follows writes made elsewhere, such as the one in selectAboutTab(). Unknown text arriving while
// General is shown changes nothing, since it reads as General too.
void SettingsViewModel::storedChanged(const QString &key)
{
    if (key != QLatin1String(SettingsTabs::defaultsKey))
        return;
    const SettingsTab now = SettingsTabs::stored(m_defaults);
    if (now == m_tab)
        return;
    m_tab = now;
    emit tabChanged();
}

QVariantList SettingsViewModel::groups()
{
    QVariantList group;
    for (SettingsTab tab : SettingsTabs::all())
        group.append(int(tab));
    // The explicit QVariant makes the group one entry of the outer list, where bare braces might
    // be taken for a copy of it.
    return {QVariant(group)};
}

QList<SettingsViewModel::Link> SettingsViewModel::links()
{
    // A mailto URL has no host, so the address goes in as its path.
    QUrl mail;
    mail.setScheme(QStringLiteral("mailto"));
    mail.setPath(Platform::BuildSettings::contactAddress());
    return {{Platform::BuildSettings::creditLine(), Platform::BuildSettings::productPage()},
            {QStringLiteral("Email Support"), mail}};
}

// Turns links() into maps, so that QML can read each link's title and url by name.
QVariantList SettingsViewModel::aboutLinks()
{
    QVariantList list;
    for (const Link &link : links())
        list.append(QVariantMap{{QStringLiteral("title"), link.title}, {QStringLiteral("url"), link.url}});
    return list;
}

QString SettingsViewModel::title(int tab)
{
    // A number that is no tab is turned away before the cast. It gives an empty title here, an
    // empty image name in systemImage() and Qt's own gray in tint().
    return tab >= 0 && tab < SettingsTabs::all().size() ? SettingsTabs::title(SettingsTab(tab)) : QString();
}

QString SettingsViewModel::systemImage(int tab)
{
    return tab >= 0 && tab < SettingsTabs::all().size() ? SettingsTabs::systemImage(SettingsTab(tab)) : QString();
}

QColor SettingsViewModel::tint(int tab)
{
    return tab >= 0 && tab < SettingsTabs::all().size() ? SettingsTabs::tint(SettingsTab(tab)) : QColor(Qt::gray);
}

// Writes only the stored choice. A live SettingsViewModel on the same defaults takes it up in
// storedChanged(), and a later one reads it in its constructor.
void selectAboutTab(Platform::UserDefaults &defaults)
{
    defaults.setValue(QLatin1String(SettingsTabs::defaultsKey), SettingsTabs::rawValue(SettingsTab::About));
}

// MARK: Sizes

namespace ByteCount {

// Counts in steps of 1000, not 1024, and drops trailing zeros: in an English locale 1,500,000
// gives "1.5 MB" and 2,000,000 gives "2 MB".
QString fileText(qint64 bytes, const QLocale &locale)
{
    if (bytes == 0)
        return QStringLiteral("Zero KB");
    // The sign is set aside and put back at the end, so that the unit and the rounding depend on
    // the size alone: -1,500 becomes 1.5, rounds to 2 and reads "-2 KB".
    const QString sign = bytes < 0 ? locale.negativeSign() : QString();
    // The magnitude of the smallest value still fits once it is unsigned.
    const quint64 magnitude = bytes < 0 ? quint64(-(bytes + 1)) + 1 : quint64(bytes);
    // Exact below 1000, with the singular for 1 alone: "1 byte", "999 bytes".
    if (magnitude < 1000)
        return sign + locale.toString(qulonglong(magnitude)) + (magnitude == 1 ? QStringLiteral(" byte") : QStringLiteral(" bytes"));

    static const char *const units[] = {"KB", "MB", "GB", "TB", "PB", "EB"};
    constexpr int lastUnit = 5;
    // KB are whole, MB get one decimal and larger units two, so 1,234,567,890 bytes read "1.23
    // GB".
    const auto decimals = [](int unit) { return unit == 0 ? 0 : unit == 1 ? 1 : 2; };
    const auto rounded = [](double value, int places) {
        const double scale = std::pow(10.0, places);
        return std::round(value * scale) / scale;
    };
    int unit = 0;
    double value = double(magnitude) / 1000.0;
    // Stopping at lastUnit keeps the index inside the table. A 64-bit count ends a little above
    // 9.2 EB, so no larger unit is needed.
    while (unit < lastUnit && value >= 1000.0) {
        value /= 1000.0;
        ++unit;
    }
    double shown = rounded(value, decimals(unit));
    // 999,999 bytes rounds to 1,000 KB: that is 1 MB.
    if (shown >= 1000.0 && unit < lastUnit) {
        // Divides the unrounded value, so that rounding is done once from full precision: 999.999
        // becomes 0.999999, which at one decimal is 1.
        value /= 1000.0;
        ++unit;
        shown = rounded(value, decimals(unit));
    }
    // Works on a copy so that the other number options of the caller's locale stay in force. The
    // shortest form below writes 2.0 as "2".
    QLocale plain = locale;
    plain.setNumberOptions(locale.numberOptions() | QLocale::OmitGroupSeparator);
    return sign + plain.toString(shown, 'f', QLocale::FloatingPointShortest) + u' ' + QLatin1String(units[unit]);
}

} // namespace ByteCount

// MARK: General pane

GeneralSettingsModel::GeneralSettingsModel(QObject *parent)
    : GeneralSettingsModel(ViewContext::installed()->displays(), ViewContext::installed()->helper(),
                           ViewContext::installed()->shuffle(), ViewContext::installed()->favourites(),
                           ViewContext::installed()->shop(), Platform::UserDefaults::standard(), parent)
{
}

GeneralSettingsModel::GeneralSettingsModel(Displays &displays, SpacesHelper &helper, Shuffle &shuffle,
                                           Favourites &favourites, Shop &shop, Platform::UserDefaults &defaults,
                                           QObject *parent)
    : QObject(parent)
    , m_displays(displays)
    , m_helper(helper)
    , m_shuffle(shuffle)
    , m_favourites(favourites)
    , m_defaults(defaults)
    , m_loginItem(LoginItems::current())
{
    // These four settings are not copied: the getters ask the shuffle, and its signals are passed
    // straight on as this model's own.
    connect(&shuffle, &Shuffle::isOnChanged, this, &GeneralSettingsModel::shuffleIsOnChanged);
    connect(&shuffle, &Shuffle::intervalChanged, this, &GeneralSettingsModel::intervalChanged);
    connect(&shuffle, &Shuffle::sourceChanged, this, &GeneralSettingsModel::sourceChanged);
    connect(&shuffle, &Shuffle::differentOnEachDisplayChanged, this,
            &GeneralSettingsModel::differentOnEachDisplayChanged);

    // Everything the status line reads.
    for (auto signal : {&Shuffle::isOnChanged, &Shuffle::intervalChanged, &Shuffle::sourceChanged,
                        &Shuffle::anchorChanged, &Shuffle::focusChanged})
        connect(&shuffle, signal, this, &GeneralSettingsModel::updateStatus);
    connect(&favourites, &Favourites::keysChanged, this, &GeneralSettingsModel::updateStatus);
    // The shop is only listened to and not kept, as statusText() asks the shuffle and the
    // favourites.
    for (auto signal : {&Shop::stateChanged, &Shop::ownedChanged, &Shop::packsChanged})
        connect(&shop, signal, this, &GeneralSettingsModel::updateStatus);
    connect(&displays, &Displays::allChanged, this, &GeneralSettingsModel::updateStatus);
    connect(&displays, &Displays::fileChanged, this, &GeneralSettingsModel::updateStatus);

    connect(&displays, &Displays::allChanged, this, &GeneralSettingsModel::updateDisplays);
    connect(&displays, &Displays::fileChanged, this, &GeneralSettingsModel::updateDisplays);
    connect(&helper, &SpacesHelper::statusChanged, this, &GeneralSettingsModel::updateHelper);
    connect(&defaults, &Platform::UserDefaults::changed, this, &GeneralSettingsModel::defaultsChanged);
    // Approving the item in the desktop's settings and coming back shows the new state.
    connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        // Each return to the app asks for the state again, but setLoginItem() signals only if it
        // has changed.
        if (state == Qt::ApplicationActive)
            refreshLoginItem();
    });

    // Set directly and without signals, since nothing can have connected to this object yet. The
    // rules must be the same as in the update methods, or the first update would report a change
    // that never happened.
    m_status = statusText(shuffle, favourites);
    m_showsDifferent = displays.all().size() >= 2;
    m_useOnAllSpaces = displays.useOnAllSpaces();
    m_showsHelperApproval = helper.status() == SpacesHelper::Status::RequiresApproval;
}

void GeneralSettingsModel::setLoginItem(LoginItem item)
{
    if (m_loginItem == item)
        return;
    m_loginItem = item;
    emit loginItemChanged();
}

void GeneralSettingsModel::setOpensAtLogin(bool opens)
{
    if (opens == opensAtLogin())
        return;
    // Stores what LoginItems::set() returns and not what was asked for, so the outcome can differ
    // from the wish.
    setLoginItem(LoginItems::set(opens));
}

void GeneralSettingsModel::refreshLoginItem() { setLoginItem(LoginItems::current()); }

QString GeneralSettingsModel::approvalTitle()
{
    return QStringLiteral("Allow ") + Platform::BuildSettings::displayName() + QStringLiteral(" in Startup Applications");
}

void GeneralSettingsModel::openLoginItems() { Platform::AutostartSettings::open(); }

bool GeneralSettingsModel::shuffleIsOn() const { return m_shuffle.isOn(); }

void GeneralSettingsModel::setShuffleIsOn(bool on)
{
    // Nothing is emitted here; the shuffle's isOnChanged, connected in the constructor, tells the
    // view.
    if (on != m_shuffle.isOn())
        m_shuffle.setIsOn(on);
}

// The number is a position in Shuffle::allIntervals. A view that pairs it with intervalTitles()
// needs both in the same order.
int GeneralSettingsModel::interval() const { return int(Shuffle::allIntervals.indexOf(m_shuffle.interval())); }

void GeneralSettingsModel::setInterval(int interval)
{
    if (interval < 0 || interval >= Shuffle::allIntervals.size())
        return;
    const Shuffle::Interval value = Shuffle::allIntervals.at(interval);
    if (value != m_shuffle.interval())
        m_shuffle.setInterval(value);
}

// An interval added to Shuffle::allIntervals calls for a title here, at the same position.
QStringList GeneralSettingsModel::intervalTitles()
{
    return {QStringLiteral("Every hour"), QStringLiteral("Every 6 hours"), QStringLiteral("Every day"),
            QStringLiteral("Every week")};
}

int GeneralSettingsModel::source() const { return int(Shuffle::allSources.indexOf(m_shuffle.source())); }

void GeneralSettingsModel::setSource(int source)
{
    // Works as for the interval: a position outside Shuffle::allSources is ignored, and the
    // shuffle's own signal reports the change.
    if (source < 0 || source >= Shuffle::allSources.size())
        return;
    const Shuffle::Source value = Shuffle::allSources.at(source);
    if (value != m_shuffle.source())
        m_shuffle.setSource(value);
}

QStringList GeneralSettingsModel::sourceTitles() { return {QStringLiteral("All your packs"), QStringLiteral("Favourites")}; }

bool GeneralSettingsModel::showsDifferentOnEachDisplay() const { return m_showsDifferent; }
bool GeneralSettingsModel::differentOnEachDisplay() const { return m_shuffle.differentOnEachDisplay(); }

void GeneralSettingsModel::setDifferentOnEachDisplay(bool different)
{
    if (different != m_shuffle.differentOnEachDisplay())
        m_shuffle.setDifferentOnEachDisplay(different);
}

bool GeneralSettingsModel::useOnAllSpaces() const { return m_useOnAllSpaces; }

void GeneralSettingsModel::setUseOnAllSpaces(bool use)
{
    // Asks the displays themselves, because m_useOnAllSpaces is a copy that is brought in line
    // only afterwards.
    if (use == m_displays.useOnAllSpaces())
        return;
    m_displays.setUseOnAllSpaces(use);
    // Wanted even before any wallpaper is placed: the switch says so.
    m_helper.setWanted(use);
    // Makes sure the view hears of the change even if the displays send no signal. If they did,
    // the copy already agrees and nothing goes out twice.
    updateDisplays();
}

bool GeneralSettingsModel::showsHelperApproval() const { return m_showsHelperApproval; }

bool GeneralSettingsModel::checksForNewFiles() const
{
    // A setting that was never stored counts as on.
    return m_defaults.boolValue(Shop::checksForNewFilesKey).value_or(true);
}

void GeneralSettingsModel::setChecksForNewFiles(bool checks)
{
    // Because an unset value reads as true, choosing true while nothing is stored writes nothing.
    if (checks != checksForNewFiles())
        m_defaults.setValue(Shop::checksForNewFilesKey, checks);
}

bool GeneralSettingsModel::playsSounds() const
{
    // Unset counts as on here too, so the sounds play until someone turns them off.
    return m_defaults.boolValue(QLatin1String(CorvelKit::Feedback::playsSoundsKey)).value_or(true);
}

void GeneralSettingsModel::setPlaysSounds(bool plays)
{
    if (plays != playsSounds())
        m_defaults.setValue(QLatin1String(CorvelKit::Feedback::playsSoundsKey), plays);
}

// The two setters leave signalling to this method. It goes by the key that changed, so writes from
// elsewhere reach the view as well.
void GeneralSettingsModel::defaultsChanged(const QString &key)
{
    if (key == Shop::checksForNewFilesKey)
        emit checksForNewFilesChanged();
    else if (key == QLatin1String(CorvelKit::Feedback::playsSoundsKey))
        emit playsSoundsChanged();
}

// The first reason that applies wins, so the order of the tests is the order of importance: a
// pause hides all other states, and the time of the next change appears only when nothing stands
// in its way.
QString GeneralSettingsModel::statusText(const Shuffle &shuffle, const Favourites &favourites)
{
    if (shuffle.isPausedBySystemSettings())
        return QStringLiteral("Paused while you use a wallpaper chosen in your desktop's settings.");
    // Tested before emptyReason(), so that with no favourites the hint on how to add some wins
    // over any reason the shuffle gives.
    if (shuffle.source() == Shuffle::Source::favourites && favourites.keys().isEmpty())
        return QStringLiteral("Add favourites with the heart on a colourway to shuffle from them.");
    if (const std::optional<QString> reason = shuffle.emptyReason())
        return *reason;
    if (shuffle.focus())
        return QStringLiteral("Waiting while your Focus wallpaper is on.");
    // No time for the next change is an ordinary answer and gets a general sentence instead.
    const std::optional<QDateTime> next = shuffle.nextChange();
    if (!next)
        return QStringLiteral("Changes to another of your wallpapers on a schedule.");
    // nextChangeText() supplies the middle of the sentence, and the full stop is added here.
    // Calendar and clock come from the shuffle, so the wording goes by the same time as the
    // shuffle does.
    return QStringLiteral("Next change ") + Shuffle::nextChangeText(*next, shuffle.calendar(), shuffle.now())
        + u'.';
}

// Many signals lead here and one action may set off several, so the text is compared and the view
// hears only of new wording.
void GeneralSettingsModel::updateStatus()
{
    const QString status = statusText(m_shuffle, m_favourites);
    if (status == m_status)
        return;
    m_status = status;
    emit shuffleStatusChanged();
}

void GeneralSettingsModel::updateDisplays()
{
    // With a single display there is nothing to tell apart, so the choice is hidden. Going from
    // two displays to one leaves the shuffle's setting as it was. The constructor uses the same
    // limit.
    const bool shows = m_displays.all().size() >= 2;
    if (shows != m_showsDifferent) {
        m_showsDifferent = shows;
        emit showsDifferentOnEachDisplayChanged();
    }
    const bool use = m_displays.useOnAllSpaces();
    if (use != m_useOnAllSpaces) {
        m_useOnAllSpaces = use;
        emit useOnAllSpacesChanged();
    }
}

void GeneralSettingsModel::updateHelper()
{
    // Only this one status asks for the user's approval; any other takes the request away.
    const bool shows = m_helper.status() == SpacesHelper::Status::RequiresApproval;
    if (shows == m_showsHelperApproval)
        return;
    m_showsHelperApproval = shows;
    emit showsHelperApprovalChanged();
}

// MARK: Account pane

AccountSettingsModel::AccountSettingsModel(QObject *parent)
    : AccountSettingsModel(ViewContext::installed()->account(),
                           [] {
                               // The sheet is the main window's: it comes to the front with it.
                               if (ViewContext *context = ViewContext::installed())
                                   context->openMainWindow();
                           },
                           parent)
{
}

AccountSettingsModel::AccountSettingsModel(Account &account, std::function<void()> showSheet, QObject *parent)
    : QObject(parent)
    , m_account(&account)
    , m_showSheet(std::move(showSheet))
{
    connect(&account, &Account::stateChanged, this, &AccountSettingsModel::update);
    connect(&account, &Account::emailChanged, this, &AccountSettingsModel::update);
    m_signedIn = account.stateKind() == Account::StateKind::signedIn;
    // The ellipsis stands in while the account has no address. update() uses the same one, so a
    // missing address doesn't count as a change.
    m_email = account.email().value_or(QStringLiteral("…"));
}

// Serves both account signals. Each value is compared by itself, so a new address while signed in
// sends emailTextChanged alone.
void AccountSettingsModel::update()
{
    if (!m_account)
        return;
    const bool signedIn = m_account->stateKind() == Account::StateKind::signedIn;
    const QString email = m_account->email().value_or(QStringLiteral("…"));
    if (signedIn != m_signedIn) {
        m_signedIn = signedIn;
        emit isSignedInChanged();
    }
    if (email != m_email) {
        m_email = email;
        emit emailTextChanged();
    }
}

// Gives an empty URL unless the product page is a valid https address; openLibrary() takes that as
// nothing to open.
QUrl AccountSettingsModel::libraryPage()
{
    QUrl page = Platform::BuildSettings::productPage();
    if (!page.isValid() || page.scheme() != QLatin1String("https"))
        return {};
    QString path = page.path();
    // All trailing slashes go, so that the join has exactly one: "/app", "/app/" and "/app//" each
    // give "/app/library", and an empty path gives "/library".
    while (path.endsWith(u'/'))
        path.chop(1);
    page.setPath(path + QStringLiteral("/library"));
    return page;
}

void AccountSettingsModel::signIn()
{
    if (!m_account)
        return;
    // Comes before the sheet, which thus opens on an account that has already been asked to sign
    // in.
    m_account->signIn();
    // The callback may be empty, and calling an empty std::function throws.
    if (m_showSheet)
        m_showSheet();
}

void AccountSettingsModel::signOut()
{
    if (m_account)
        m_account->signOut();
}

void AccountSettingsModel::openLibrary()
{
    const QUrl page = libraryPage();
    if (!page.isValid())
        return;
    // Success gives an empty note, which also clears the one left by an earlier failure.
    const QString note = Platform::UrlOpener::shared().open(page) ? QString() : Notice::noBrowserText(page);
    if (note != m_browserNote) {
        m_browserNote = note;
        emit browserNoteChanged();
    }
}

// MARK: Storage pane

StorageSettingsModel::StorageSettingsModel(QObject *parent)
    : StorageSettingsModel(ViewContext::installed()->shop(), parent)
{
}

StorageSettingsModel::StorageSettingsModel(Shop &shop, QObject *parent)
    : QObject(parent)
    , m_shop(&shop)
    , m_canRemove(shop.progress().isEmpty())
{
    // The constructor has read the starting value, and from here on updateProgress() follows the
    // downloads.
    connect(&shop, &Shop::progressChanged, this, &StorageSettingsModel::updateProgress);
}

QString StorageSettingsModel::sizeText() const
{
    // m_bytes has no value until measure() has run, so the ellipsis means not measured yet, while
    // a true zero reads "Zero KB".
    return m_bytes ? ByteCount::fileText(*m_bytes) : QStringLiteral("…");
}

QString StorageSettingsModel::removeHelp() const
{
    // The explanation is there only while removal is held back.
    return m_canRemove ? QString() : QStringLiteral("Available once downloads finish");
}

QString StorageSettingsModel::folder()
{
    // Joined as a plain path, so supportDirectory() has to be a file URL: toLocalFile() is empty
    // for any other kind.
    return Shop::supportDirectory().toLocalFile() + QStringLiteral("/Wallpapers");
}

// No signal is connected to this, so apart from removeDownloads() the size is as fresh as the
// caller's last request.
void StorageSettingsModel::measure()
{
    if (!m_shop)
        return;
    const qint64 bytes = m_shop->storageSize();
    // An optional without a value equals no number, so a first result of 0 still counts as a
    // change.
    if (m_bytes == bytes)
        return;
    m_bytes = bytes;
    emit sizeTextChanged();
}

void StorageSettingsModel::showInFiles()
{
    // The folder is created before it is revealed, so that there is something to show even if it
    // didn't exist.
    const QString path = folder();
    Platform::Files::ensureDirectory(path); // a failure is ignored: the file manager is asked all the same
    Platform::FileReveal::reveal(QUrl::fromLocalFile(path));
}

void StorageSettingsModel::removeDownloads()
{
    // Tested here too and not left to the view, so a call during a download does nothing.
    if (!m_shop || !m_canRemove)
        return;
    m_shop->removeDownloads();
    // Measured again right after the call, because nothing else here would refresh the size shown.
    measure();
}

// Progress can change many times during a download, but canRemoveChanged goes out only when the
// list becomes empty or stops being so. Without a shop, removal is off.
void StorageSettingsModel::updateProgress()
{
    const bool can = m_shop && m_shop->progress().isEmpty();
    if (can == m_canRemove)
        return;
    m_canRemove = can;
    emit canRemoveChanged();
}
