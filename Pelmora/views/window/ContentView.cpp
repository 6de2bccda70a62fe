/*
 * Turns shop and account signals into the state the window's QML reads. Each handler compares the
 * new value with a stored copy, so a signal that changes nothing relevant goes no further. The
 * copies are filled at construction, so only later changes count. User navigation and the
 * automatic opening both end in setPath, which announces the path.
 */
#include "Pelmora/views/window/ContentView.h"

#include "CorvelKit/Feedback.h"
#include "Pelmora/views/ViewContext.h"
#include "Platform/Async.h"

namespace {

ContentViewModel::Page pageOf(Shop::StateKind state)
{
    switch (state) {
    case Shop::StateKind::loading:
        return ContentViewModel::Page::Loading;
    case Shop::StateKind::failed:
        return ContentViewModel::Page::Failed;
    case Shop::StateKind::ready:
        break;
    }
    return ContentViewModel::Page::Ready;
}

} // namespace

ContentViewModel::ContentViewModel(QObject *parent)
    : ContentViewModel(ViewContext::installed()->shop(), ViewContext::installed()->account(), ViewContext::installed()->displays(),
                       [] { CorvelKit::Feedback::play(CorvelKit::FeedbackEvent::Success); }, parent)
{
}

ContentViewModel::ContentViewModel(Shop &shop, Account &account, Displays &displays, std::function<void()> playSuccess,
                                   QObject *parent)
    : QObject(parent)
    , m_shop(&shop)
    , m_account(&account)
    , m_displays(&displays)
    , m_playSuccess(std::move(playSuccess))
    , m_page(pageOf(shop.stateKind()))
    , m_accountState(account.stateKind())
    , m_packs(shop.packs())
{
    // Several shop states could follow one another on the same page, so pages are compared, not
    // states.
    connect(&shop, &Shop::stateChanged, this, [this] {
        const Page now = pageOf(m_shop->stateKind());
        if (now != m_page) {
            m_page = now;
            emit pageChanged();
        }
    });
    connect(&shop, &Shop::packsChanged, this, &ContentViewModel::packsChanged);
    connect(&account, &Account::stateChanged, this, &ContentViewModel::accountChanged);
}

ContentViewModel::Page ContentViewModel::page() const
{
    return m_page;
}

void ContentViewModel::open(const QString &packSlug)
{
    setPath({packSlug});
}

void ContentViewModel::goBack()
{
    setPath({});
}

void ContentViewModel::tryAgain()
{
    if (m_shop)
        Platform::spawn(m_shop->refresh());
}

void ContentViewModel::setPath(const QStringList &path)
{
    // Opening the pack already shown emits nothing.
    if (path == m_path)
        return;
    m_path = path;
    emit pathChanged();
}

void ContentViewModel::accountChanged()
{
    const Account::StateKind now = m_account->stateKind();
    const Account::StateKind before = m_accountState;
    // Stored before the test, so each transition is judged once: waiting then signedIn plays the
    // sound, while signedOut straight to signedIn stays silent.
    m_accountState = now;
    if (before == Account::StateKind::waiting && now == Account::StateKind::signedIn && m_playSuccess)
        m_playSuccess();
}

void ContentViewModel::packsChanged()
{
    const QList<Pack> packs = m_shop->packs();
    if (packs == m_packs)
        return;
    m_packs = packs;
    // An empty list leaves the one attempt unused for a later, filled one.
    if (m_openedFromLaunch || packs.isEmpty())
        return;
    // Spent before the lookups: with no main display or placement, later list changes won't
    // navigate either.
    m_openedFromLaunch = true;
    const std::optional<Pelmora::Display> main = m_displays->main();
    if (!main)
        return;
    const std::optional<Placement> placement = m_displays->placement(*main);
    if (!placement)
        return;
    // A placement may name a pack the shop doesn't have; the path then stays as it is.
    if (m_shop->pack(placement->pack))
        setPath({placement->pack});
}
