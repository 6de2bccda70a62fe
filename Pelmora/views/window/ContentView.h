#pragma once

#include "Pelmora/desktop/Displays.h"
#include "Pelmora/shop/Account.h"
#include "Pelmora/shop/Shop.h"

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

#include <functional>

// The main window's content: which page the shop's state shows, the navigation path
// (never deeper than one pack), the sound of a completed sign-in, and the one automatic opening of the main display's pack.
class ContentViewModel : public QObject
{
    Q_OBJECT
    QML_NAMED_ELEMENT(ContentViewModel)
    Q_PROPERTY(Page page READ page NOTIFY pageChanged)
    Q_PROPERTY(QStringList path READ path NOTIFY pathChanged)

public:
    enum class Page { Loading, Failed, Ready };
    Q_ENUM(Page)

    // Over the application's own objects.
    explicit ContentViewModel(QObject *parent = nullptr);
    ContentViewModel(Shop &shop, Account &account, Displays &displays, std::function<void()> playSuccess,
                     QObject *parent = nullptr);

    Page page() const;
    QStringList path() const { return m_path; }

    // Both the packs list and a pack's page open a pack this way.
    Q_INVOKABLE void open(const QString &packSlug);
    Q_INVOKABLE void goBack();
    // "Try Again": a refresh of its own each press.
    Q_INVOKABLE void tryAgain();

signals:
    void pageChanged();
    void pathChanged();

private:
    void accountChanged();
    void packsChanged();
    void setPath(const QStringList &path);

    QPointer<Shop> m_shop;
    QPointer<Account> m_account;
    QPointer<Displays> m_displays;
    std::function<void()> m_playSuccess;
    QStringList m_path;
    Page m_page = Page::Loading;
    Account::StateKind m_accountState = Account::StateKind::signedOut;
    QList<Pack> m_packs;
    bool m_openedFromLaunch = false;
};
