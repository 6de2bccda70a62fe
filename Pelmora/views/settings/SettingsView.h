#pragma once

#include "Pelmora/desktop/LoginItem.h"

#include <QColor>
#include <QLocale>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <functional>

#include <optional>

class Account;
class Displays;
class Favourites;
class Shop;
class Shuffle;
class SpacesHelper;
namespace Platform {
class UserDefaults;
}

// MARK: Tabs

namespace SettingsTabs {
Q_NAMESPACE
QML_NAMED_ELEMENT(SettingsTab)

// The settings window's panes, in sidebar order; stored under "settingsTab" by raw value.
enum class SettingsTab { General, Account, Storage, About };
Q_ENUM_NS(SettingsTab)

inline constexpr char defaultsKey[] = "settingsTab";

// "general", "account", "storage", "about".
QString rawValue(SettingsTab tab);
// Only an exact raw value (letter case and blanks included) gives a tab.
std::optional<SettingsTab> fromRawValue(QStringView text);
const QList<SettingsTab> &all();
QString title(SettingsTab tab);
QString systemImage(SettingsTab tab);
QColor tint(SettingsTab tab);
// The stored tab; General when the key is missing or holds anything else.
SettingsTab stored(const Platform::UserDefaults &defaults);

inline size_t qHash(SettingsTab tab, size_t seed = 0) { return ::qHash(rawValue(tab), seed); }

} // namespace SettingsTabs

using SettingsTabs::SettingsTab;

// MARK: Settings view

// The settings window's root: the selected tab, read from and written to "settingsTab"
// at once, and following the key when another command writes it while the window is open.
class SettingsViewModel : public QObject
{
    Q_OBJECT
    QML_NAMED_ELEMENT(SettingsViewModel)
    Q_PROPERTY(int tab READ tabValue WRITE setTabValue NOTIFY tabChanged)
    // One sidebar group of every tab, in declaration order.
    Q_PROPERTY(QVariantList groups READ groups CONSTANT)
    // The About pane's links: { title, url }.
    Q_PROPERTY(QVariantList aboutLinks READ aboutLinks CONSTANT)

public:
    explicit SettingsViewModel(QObject *parent = nullptr);
    explicit SettingsViewModel(Platform::UserDefaults &defaults, QObject *parent = nullptr);

    SettingsTab tab() const { return m_tab; }
    void setTab(SettingsTab tab);
    int tabValue() const { return int(m_tab); }
    void setTabValue(int tab);

    static QVariantList groups();
    static QVariantList aboutLinks();
    // The credit line with the product page, then "Email Support" with a mailto link.
    struct Link {
        QString title;
        QUrl url;
    };
    static QList<Link> links();

    Q_INVOKABLE static QString title(int tab);
    Q_INVOKABLE static QString systemImage(int tab);
    Q_INVOKABLE static QColor tint(int tab);

signals:
    void tabChanged();

private:
    void storedChanged(const QString &key);

    Platform::UserDefaults &m_defaults;
    SettingsTab m_tab;
};

// Stores "about" under "settingsTab"; the About command does this before it shows the window.
void selectAboutTab(Platform::UserDefaults &defaults);

// MARK: Sizes

namespace ByteCount {
// A file size in decimal units (1 KB = 1,000 bytes): "Zero KB", "1 byte", "999 bytes",
// "2 KB", "1.5 MB", "1.23 GB"; KB without decimals, MB with one, larger units with two,
// trailing zeros dropped.
QString fileText(qint64 bytes, const QLocale &locale = QLocale());
} // namespace ByteCount

// MARK: General pane

// The General pane: its switches read and write the model objects and two settings,
// each only when the value changes, and the shuffle status line follows every value
// it reads.
class GeneralSettingsModel : public QObject
{
    Q_OBJECT
    QML_NAMED_ELEMENT(GeneralSettingsModel)
    Q_PROPERTY(bool opensAtLogin READ opensAtLogin WRITE setOpensAtLogin NOTIFY loginItemChanged)
    Q_PROPERTY(bool showsLoginApproval READ showsLoginApproval NOTIFY loginItemChanged)
    Q_PROPERTY(QString approvalTitle READ approvalTitle CONSTANT)
    Q_PROPERTY(bool shuffleIsOn READ shuffleIsOn WRITE setShuffleIsOn NOTIFY shuffleIsOnChanged)
    Q_PROPERTY(int interval READ interval WRITE setInterval NOTIFY intervalChanged)
    Q_PROPERTY(QStringList intervalTitles READ intervalTitles CONSTANT)
    Q_PROPERTY(int source READ source WRITE setSource NOTIFY sourceChanged)
    Q_PROPERTY(QStringList sourceTitles READ sourceTitles CONSTANT)
    Q_PROPERTY(bool showsDifferentOnEachDisplay READ showsDifferentOnEachDisplay NOTIFY
                   showsDifferentOnEachDisplayChanged)
    Q_PROPERTY(bool differentOnEachDisplay READ differentOnEachDisplay WRITE setDifferentOnEachDisplay NOTIFY
                   differentOnEachDisplayChanged)
    Q_PROPERTY(QString shuffleStatus READ shuffleStatus NOTIFY shuffleStatusChanged)
    Q_PROPERTY(bool useOnAllSpaces READ useOnAllSpaces WRITE setUseOnAllSpaces NOTIFY useOnAllSpacesChanged)
    Q_PROPERTY(bool showsHelperApproval READ showsHelperApproval NOTIFY showsHelperApprovalChanged)
    Q_PROPERTY(bool checksForNewFiles READ checksForNewFiles WRITE setChecksForNewFiles NOTIFY
                   checksForNewFilesChanged)
    Q_PROPERTY(bool playsSounds READ playsSounds WRITE setPlaysSounds NOTIFY playsSoundsChanged)

public:
    // The delegate's objects and the standard user defaults.
    explicit GeneralSettingsModel(QObject *parent = nullptr);
    GeneralSettingsModel(Displays &displays, SpacesHelper &helper, Shuffle &shuffle, Favourites &favourites,
                         Shop &shop, Platform::UserDefaults &defaults, QObject *parent = nullptr);

    LoginItem loginItem() const { return m_loginItem; }
    bool opensAtLogin() const { return m_loginItem != LoginItem::off; }
    void setOpensAtLogin(bool opens);
    bool showsLoginApproval() const { return m_loginItem == LoginItem::needsApproval; }
    static QString approvalTitle();

    bool shuffleIsOn() const;
    void setShuffleIsOn(bool on);
    int interval() const;
    void setInterval(int interval);
    static QStringList intervalTitles();
    int source() const;
    void setSource(int source);
    static QStringList sourceTitles();
    bool showsDifferentOnEachDisplay() const;
    bool differentOnEachDisplay() const;
    void setDifferentOnEachDisplay(bool different);
    QString shuffleStatus() const { return m_status; }

    bool useOnAllSpaces() const;
    void setUseOnAllSpaces(bool use);
    bool showsHelperApproval() const;

    bool checksForNewFiles() const;
    void setChecksForNewFiles(bool checks);
    bool playsSounds() const;
    void setPlaysSounds(bool plays);

    // Reads the login item again, as when the application comes to the front.
    Q_INVOKABLE void refreshLoginItem();
    // "Open Startup Applications": the desktop's autostart settings.
    Q_INVOKABLE void openLoginItems();

    // The status line for the values as they are now.
    static QString statusText(const Shuffle &shuffle, const Favourites &favourites);

signals:
    void loginItemChanged();
    void shuffleIsOnChanged();
    void intervalChanged();
    void sourceChanged();
    void showsDifferentOnEachDisplayChanged();
    void differentOnEachDisplayChanged();
    void shuffleStatusChanged();
    void useOnAllSpacesChanged();
    void showsHelperApprovalChanged();
    void checksForNewFilesChanged();
    void playsSoundsChanged();

private:
    void setLoginItem(LoginItem item);
    void updateStatus();
    void updateDisplays();
    void updateHelper();
    void defaultsChanged(const QString &key);

    Displays &m_displays;
    SpacesHelper &m_helper;
    Shuffle &m_shuffle;
    Favourites &m_favourites;
    Platform::UserDefaults &m_defaults;
    LoginItem m_loginItem;
    QString m_status;
    bool m_showsDifferent = false;
    bool m_useOnAllSpaces = false;
    bool m_showsHelperApproval = false;
};

// MARK: Account pane

// The Account pane: signed in or not, the address to show, and the three actions.
class AccountSettingsModel : public QObject
{
    Q_OBJECT
    QML_NAMED_ELEMENT(AccountSettingsModel)
    Q_PROPERTY(bool isSignedIn READ isSignedIn NOTIFY isSignedInChanged)
    Q_PROPERTY(QString emailText READ emailText NOTIFY emailTextChanged)
    // Said under "Open Library" when no browser opened the page.
    Q_PROPERTY(QString browserNote READ browserNote NOTIFY browserNoteChanged)

public:
    explicit AccountSettingsModel(QObject *parent = nullptr);
    // `showSheet` brings the window that presents the sign-in sheet to the front.
    explicit AccountSettingsModel(Account &account, std::function<void()> showSheet = {}, QObject *parent = nullptr);

    bool isSignedIn() const { return m_signedIn; }
    // The address exactly as the shop gave it; "…" while the account holds none.
    QString emailText() const { return m_email; }
    QString browserNote() const { return m_browserNote; }

    // The shop's library page: the product page followed by /library.
    static QUrl libraryPage();

    Q_INVOKABLE void signIn();
    Q_INVOKABLE void signOut();
    Q_INVOKABLE void openLibrary();

signals:
    void isSignedInChanged();
    void emailTextChanged();
    void browserNoteChanged();

private:
    void update();

    QPointer<Account> m_account;
    std::function<void()> m_showSheet;
    QString m_browserNote;
    bool m_signedIn = false;
    QString m_email;
};

// MARK: Storage pane

// The Storage pane: the size of the downloaded files as last measured, and whether
// they can be removed now.
class StorageSettingsModel : public QObject
{
    Q_OBJECT
    QML_NAMED_ELEMENT(StorageSettingsModel)
    Q_PROPERTY(QString sizeText READ sizeText NOTIFY sizeTextChanged)
    Q_PROPERTY(bool canRemove READ canRemove NOTIFY canRemoveChanged)
    Q_PROPERTY(QString removeHelp READ removeHelp NOTIFY canRemoveChanged)

public:
    explicit StorageSettingsModel(QObject *parent = nullptr);
    explicit StorageSettingsModel(Shop &shop, QObject *parent = nullptr);

    std::optional<qint64> bytes() const { return m_bytes; }
    // "…" until measured, then the size.
    QString sizeText() const;
    // No download is running.
    bool canRemove() const { return m_canRemove; }
    QString removeHelp() const;

    // The downloaded-files folder.
    static QString folder();

    Q_INVOKABLE void measure();
    // Shows the folder (made first when missing) in the file manager.
    Q_INVOKABLE void showInFiles();
    // Removes every download no display needs, then measures again.
    Q_INVOKABLE void removeDownloads();

signals:
    void sizeTextChanged();
    void canRemoveChanged();

private:
    void updateProgress();

    QPointer<Shop> m_shop;
    std::optional<qint64> m_bytes;
    bool m_canRemove = true;
};
