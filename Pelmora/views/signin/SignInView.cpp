/*
 * Turns an account's sign-in state into what a sign-in sheet shows, and the sheet's button presses
 * back into calls on that account. The sheet model holds a copy of each shown value. Its update()
 * runs when an account is set and on the account's state and browser signals, and static functions
 * map the state to layout and texts. The banner model keeps no copy of its text and works it out
 * from the account at each read.
 */
#include "Pelmora/views/signin/SignInView.h"

#include <QTextBoundaryFinder>

using Kind = Account::StateKind;

// MARK: SignInSheetModel

SignInSheetModel::SignInSheetModel(QObject *parent) : QObject(parent) {}

void SignInSheetModel::setAccount(Account *account)
{
    if (m_account == account)
        return;
    // Both connections go before the pointer changes; otherwise the former account would keep
    // triggering update(), which reads only the current one.
    disconnect(m_connection);
    disconnect(m_browserConnection);
    m_account = account;
    if (account) {
        m_connection = connect(account, &Account::stateChanged, this, &SignInSheetModel::update);
        m_browserConnection = connect(account, &Account::browserFailedChanged, this, &SignInSheetModel::update);
    }
    // The values are refreshed first, so a handler of accountChanged already reads those of the
    // new account, or empty ones after null.
    update();
    emit accountChanged();
}

SignInSheetModel::Content SignInSheetModel::contentFor(const Account::State &state)
{
    switch (state.kind) {
    case Kind::requesting:
        return Content::Requesting;
    case Kind::waiting:
        return Content::Waiting;
    case Kind::failed:
        return Content::Failed;
    // Named rather than left to a default, so the compiler can warn when a new kind has no layout.
    case Kind::signedOut:
    case Kind::signedIn:
        break;
    }
    return Content::None;
}

QString SignInSheetModel::titleFor(const Account::State &state)
{
    switch (state.kind) {
    case Kind::waiting:
        return QStringLiteral("Approve this computer in your browser");
    case Kind::failed:
        return QStringLiteral("Not signed in");
    default:
        return {};
    }
}

QString SignInSheetModel::messageFor(const Account::State &state)
{
    switch (state.kind) {
    case Kind::waiting:
        return QStringLiteral("Check the code there matches this one.");
    case Kind::failed:
        return state.message;
    default:
        return {};
    }
}

QString SignInSheetModel::secondaryButtonFor(const Account::State &state)
{
    switch (state.kind) {
    case Kind::waiting:
        return QStringLiteral("Open Browser Again");
    case Kind::failed:
        return QStringLiteral("Start Again");
    default:
        return {};
    }
}

QString SignInSheetModel::addressNoteFor(bool browserFailed)
{
    return browserFailed ? QStringLiteral("Your browser didn't open. Go to this address on any device and enter the code:")
                         : QStringLiteral("Or go to this address on any device and enter the code:");
}

// Puts a space between user-visible characters, not between code units, so a letter and its
// combining accent stay together. "AB1" has boundaries at 1, 2 and 3 and gives "A B 1"; an empty
// code gives an empty string.
QString SignInSheetModel::spelledOut(const QString &code)
{
    QStringList characters;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, code);
    qsizetype start = 0;
    while (finder.toNextBoundary() != -1) {
        const qsizetype end = finder.position();
        characters.append(code.mid(start, end - start));
        start = end;
    }
    return characters.join(u' ');
}

// Works in three steps: compute every new value, swap them all in, then emit. A handler that reads
// a different property therefore never sees a mix of old and new values.
void SignInSheetModel::update()
{
    // Without an account there is nothing to sign in with: the sheet stays closed.
    const std::optional<Account::State> state =
        m_account ? std::optional(m_account->state()) : std::nullopt;
    const Account::State shown = state.value_or(Account::State::signedOut());
    // Must be read before the swap below, for comparison with the result after it.
    const bool wasPresented = isPresented();
    const Content content = contentFor(shown);
    const QString title = titleFor(shown);
    const QString message = messageFor(shown);
    const QString code = shown.kind == Kind::waiting && shown.code ? shown.code->userCode : QString();
    const QString secondary = secondaryButtonFor(shown);
    const QUrl page = m_account ? m_account->addressToVisit() : QUrl();
    const QString address = page.toDisplayString();
    // A non-empty page implies an account, since the page is empty without one; the pointer is
    // used here on that basis.
    const QString addressNote = page.isEmpty() ? QString() : addressNoteFor(m_account->browserFailed());
    // Compares the optional, not the signed-out substitute, so going from no account to a
    // signed-out one counts as a new state though the texts stay the same. A browser failure with
    // an equal state does not raise the revision.
    const bool newState = state != m_state;
    m_state = state;

    const Content oldContent = std::exchange(m_content, content);
    const QString oldTitle = std::exchange(m_title, title);
    const QString oldMessage = std::exchange(m_message, message);
    const QString oldCode = std::exchange(m_code, code);
    const QString oldSecondary = std::exchange(m_secondary, secondary);
    const QString oldAddress = std::exchange(m_address, address);
    const QString oldAddressNote = std::exchange(m_addressNote, addressNote);
    if (newState) {
        ++m_revision;
        emit revisionChanged();
    }
    if (isPresented() != wasPresented)
        emit isPresentedChanged();
    if (content != oldContent)
        emit contentChanged();
    if (title != oldTitle)
        emit titleChanged();
    if (message != oldMessage)
        emit messageChanged();
    if (code != oldCode)
        emit codeChanged();
    if (secondary != oldSecondary)
        emit secondaryButtonTextChanged();
    // One signal covers both values: when the browser fails, the note can change while the address
    // stays.
    if (address != oldAddress || addressNote != oldAddressNote)
        emit addressChanged();
}

void SignInSheetModel::cancel()
{
    if (m_account && m_content != Content::None)
        m_account->cancelSignIn();
}

// Chooses by the layout last computed; the two functions called then check the account's own state
// again before they act.
void SignInSheetModel::activateSecondary()
{
    if (m_content == Content::Waiting)
        openBrowserAgain();
    else if (m_content == Content::Failed)
        startAgain();
}

void SignInSheetModel::openBrowserAgain()
{
    // The code is optional even while waiting, and it is dereferenced below.
    if (!m_account || m_account->stateKind() != Kind::waiting || !m_account->state().code)
        return;
    m_account->openVerificationPage(*m_account->state().code);
}

void SignInSheetModel::startAgain()
{
    // Only the failed layout has this button; a late Return press elsewhere does nothing.
    if (m_account && m_account->stateKind() == Kind::failed)
        m_account->signIn();
}

// Unlike cancel(), does not look at the layout, so the account is told even when the content is
// already None.
void SignInSheetModel::dismissed()
{
    if (m_account)
        m_account->cancelSignIn();
}

// MARK: SignInBannerModel

void SignInBannerModel::setAccount(Account *account)
{
    if (m_account == account)
        return;
    // Taken while the old account is still set, so detailChanged is emitted only if the swap
    // alters the text.
    const QString was = detail();
    disconnect(m_noteConnection);
    m_account = account;
    if (account)
        m_noteConnection = connect(account, &Account::lossNoteChanged, this, &SignInBannerModel::detailChanged);
    emit accountChanged();
    if (detail() != was)
        emit detailChanged();
}

// An empty loss note, or no account, falls back to the invitation.
QString SignInBannerModel::detail() const
{
    const QString note = m_account ? m_account->lossNote() : QString();
    return note.isEmpty() ? invitation() : note;
}

void SignInBannerModel::signIn()
{
    if (m_account)
        m_account->signIn();
}
