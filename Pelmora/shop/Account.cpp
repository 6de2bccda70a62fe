/*
 * Runs the device-code sign-in and keeps the account's state in step with the keyring. A sign-in
 * passes from the request for a code, through the browser page, to repeated token requests, and
 * ends with a stored token, a failure sentence or a cancellation. The coroutines hold a weak
 * pointer to the account and the id of their attempt, and check both after a wait before they
 * change anything, so a superseded attempt falls silent. Signing out moves the token from its own
 * keyring item to a queue, which shrinks as the server confirms.
 */
#include "Pelmora/shop/Account.h"

#include "Pelmora/shop/FileFetcher.h"
#include "Pelmora/shop/JSONCoding.h"
#include "Pelmora/shop/Keychain.h"
#include "Platform/Logging.h"
#include "Platform/UserDefaults.h"
#include "Platform/session/ComputerName.h"
#include "Platform/session/UrlOpener.h"

#include <QSet>

#include <algorithm>

using Item = Keychain::Item;

namespace {

// Starting again cannot help until a keyring answers: the sentence says what to do instead.
const QString noKeyring = QStringLiteral(
    "No keyring answered, so this computer can't keep your sign-in. Start or unlock a keyring (GNOME Keyring, "
    "KeePassXC or another Secret Service), then start again.");
const QString couldNotReach = QStringLiteral("Couldn't reach the shop. Check your connection and try again.");
const QString codeExpired = QStringLiteral("That code expired.");
// The shop's waits are taken up to a day: longer ones are no sign-in anyone waits for,
// and unbounded ones would overflow the clock.
constexpr qint64 longestShopWait = 24 * 60 * 60;

// Tokens are joined with newlines, the form pendingRevocations() splits again; an empty queue
// removes the item instead of storing an empty text.
void saveQueue(const QStringList &tokens)
{
    if (tokens.isEmpty())
        Keychain::remove(Item::pendingRevocation);
    else
        (void)Keychain::save(tokens.join(QLatin1Char('\n')), Item::pendingRevocation);
}

// One server sign-out whose outcome nobody waits for.
QCoro::Task<> signOutUnverified(APIClient client, QString token)
{
    // Client and token were taken by value, so the coroutine still owns them after signOut() has
    // returned.
    try {
        auto sending = client.signOut(token);
        co_await sending;
    } catch (...) {
    }
}

} // namespace

QString userDescription(const std::exception &error)
{
    if (const auto *failure = dynamic_cast<const APIClient::Failure *>(&error))
        return failure->description();
    if (const auto *network = dynamic_cast<const Platform::NetworkError *>(&error))
        return network->description();
    if (const auto *fetch = dynamic_cast<const FileFetcher::Failure *>(&error))
        return fetch->description();
    if (const auto *file = dynamic_cast<const FileFetcher::FileError *>(&error))
        return file->description();
    if (const auto *decoding = dynamic_cast<const DecodingError *>(&error))
        return decoding->description();
    return QString::fromUtf8(error.what());
}

QString userDescription(const std::exception_ptr &error)
{
    // Rethrowing is how the held exception's type is recovered. The pointer must not be null,
    // since rethrowing a null one is undefined.
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &exception) {
        return userDescription(exception);
    } catch (...) {
        return QString();
    }
}

bool Account::State::operator==(const State &other) const
{
    // setState() drops a state equal to the current one, so this decides what counts as a change:
    // a second waiting state with another code does, a repeated failure with the same sentence
    // doesn't.
    if (kind != other.kind)
        return false;
    if (kind == Kind::waiting)
        return code == other.code;
    if (kind == Kind::failed)
        return message == other.message;
    return true;
}

Account::Account(ClientFactory api, QObject *parent)
    : QObject(parent)
    , m_api(std::move(api))
{
    const Keychain::Found found = Keychain::lookup(Item::sessionToken, nullptr);
    // A missing mark counts as not signed in, so a first launch without a token shows no loss
    // note.
    const bool wasSignedIn = Platform::UserDefaults::standard().boolValue(signedInKey).value_or(false);
    switch (found) {
    case Keychain::Found::yes:
        // Members are set directly here and in the cases below: nothing can be connected to the
        // signals during construction.
        m_state = State::signedIn();
        rememberSignedIn(true);
        break;
    case Keychain::Found::no:
        if (wasSignedIn) {
            qCWarning(lcAccount, "The stored sign-in is gone from the keyring");
            m_lossNote = missingNote();
            // Dropping the mark makes the note appear once: the next launch finds neither token
            // nor mark and stays silent.
            rememberSignedIn(false);
        }
        break;
    case Keychain::Found::noKeyring:
        // The token may still be there once a keyring answers: the mark stays.
        if (wasSignedIn) {
            qCWarning(lcAccount, "No keyring answered for the stored sign-in");
            m_lossNote = unreadableNote();
        }
        break;
    }
}

QString Account::rejectedNote()
{
    return QStringLiteral("You've been signed out. Sign in again with the email address you bought your packs with.");
}

QString Account::missingNote()
{
    return QStringLiteral("Your sign-in is no longer in the keyring. Sign in again with the email address you bought "
                          "your packs with.");
}

QString Account::unreadableNote()
{
    return QStringLiteral("No keyring answered, so your sign-in couldn't be read. Start or unlock a keyring (GNOME "
                          "Keyring, KeePassXC or another Secret Service), then sign in again.");
}

void Account::rememberSignedIn(bool signedIn)
{
    Platform::UserDefaults &defaults = Platform::UserDefaults::standard();
    if (signedIn)
        defaults.setValue(signedInKey, true);
    else
        defaults.remove(signedInKey);
}

void Account::setLossNote(const QString &note)
{
    if (m_lossNote == note)
        return;
    m_lossNote = note;
    emit lossNoteChanged();
}

Account::~Account()
{
    // A flow still waiting is told to stop; when it resumes, its QPointer is null and isCurrent()
    // turns it away.
    stopPolling();
}

void Account::setState(const State &state)
{
    if (m_state == state)
        return;
    // What a browser did with one code says nothing about the next.
    if (state.kind != StateKind::waiting || m_state.code != state.code)
        setBrowserFailed(false);
    // Stored before the signal, so a slot that reads the state sees the new one.
    m_state = state;
    emit stateChanged();
}

void Account::setEmail(const std::optional<QString> &email)
{
    if (m_email == email)
        return;
    m_email = email;
    emit emailChanged();
}

void Account::stopPolling()
{
    if (m_polling)
        m_polling->cancel();
    m_polling.reset();
}

std::chrono::seconds Account::pollInterval(const APIClient::DeviceCode &code)
{
    if (!code.interval)
        return std::chrono::seconds(5);
    // An interval of 0 becomes 1 s, 5 stays 5 s, and 200000 is cut to 86400 s.
    return std::chrono::seconds(std::clamp<qint64>(*code.interval, 1, longestShopWait));
}

// The pointer is tested first because the attempt id is read through it. The id differs once
// signIn(), cancelSignIn() or signOut() has renewed it, which rules out a late answer to an
// earlier attempt.
bool Account::isCurrent(const QPointer<Account> &self, const QUuid &attempt,
                        const Platform::Cancellation &cancellation)
{
    return self && !cancellation.isCancelled() && self->m_attempt == attempt;
}

void Account::signIn()
{
    // The old flow is cancelled and its id replaced before the new one starts; otherwise a late
    // reply could overwrite the new attempt's state.
    stopPolling();
    m_attempt = QUuid::createUuid();
    setState(State::requesting());
    Platform::Cancellation cancellation;
    m_polling = cancellation;
    Platform::spawn(signInFlow(QPointer<Account>(this), m_attempt, cancellation));
}

QCoro::Task<> Account::signInFlow(QPointer<Account> self, QUuid attempt, Platform::Cancellation cancellation)
{
    // One client serves the whole attempt.
    const APIClient client = self->m_api();
    QString device = Platform::computerName();
    if (device.isEmpty())
        device = QStringLiteral("Mac");

    // Success and failure both leave the try block through these two variables, so a single
    // isCurrent() check covers them before the account is touched.
    std::optional<APIClient::DeviceCode> code;
    QString error;
    try {
        auto requesting = client.requestDeviceCode(device, cancellation);
        code = co_await requesting;
    } catch (const std::exception &failure) {
        error = userDescription(failure);
    }
    if (!isCurrent(self, attempt, cancellation))
        co_return;
    if (!code) {
        qCCritical(lcAccount, "Sign-in failed: %s", qUtf8Printable(error));
        // The cause goes to the log; the person gets the same sentence whether the network or the
        // service failed.
        self->setState(State::failed(couldNotReach));
        co_return;
    }

    // The state must change before the page is opened: entering the waiting state clears the
    // browser-failed flag, which would wipe out a failure reported by the opening.
    self->setState(State::waiting(*code));
    self->openVerificationPage(*code);
    try {
        auto polling = poll(self, *code, client, attempt, cancellation);
        co_await polling;
    } catch (const std::exception &failure) {
        error = userDescription(failure);
        // An interrupted sleep arrives here as a cancelled NetworkError. If the attempt was
        // replaced or cancelled, the state set by whoever did so must stand.
        if (!isCurrent(self, attempt, cancellation))
            co_return;
        qCCritical(lcAccount, "Sign-in failed: %s", qUtf8Printable(error));
        self->setState(State::failed(couldNotReach));
    }
}

QCoro::Task<> Account::poll(QPointer<Account> self, APIClient::DeviceCode code, APIClient client, QUuid attempt,
                            Platform::Cancellation cancellation)
{
    using Kind = APIClient::Poll::Kind;
    Platform::Clock &clock = Platform::Clock::shared();
    std::chrono::seconds interval = pollInterval(code);
    // An expiresIn of 900 gives a deadline 900 s from now, 100000 is cut to 86400 s, and zero or
    // less ends the loop at its first check, before any request.
    const Platform::Clock::Duration deadline =
        clock.now() + std::chrono::seconds(std::min<qint64>(code.expiresIn, longestShopWait));

    for (;;) {
        // Checked before the sleep, not after it, so the last request may fall past the deadline.
        // With a lifetime of 12 s, an interval of 5 s and instant replies, requests go out at 5,
        // 10 and 15 s, and then the code counts as expired.
        if (clock.now() >= deadline) {
            if (isCurrent(self, attempt, cancellation))
                self->setState(State::failed(codeExpired));
            co_return;
        }
        const bool slept = co_await Platform::sleep(interval, cancellation);
        if (!slept)
            throw Platform::NetworkError(Platform::NetworkError::Kind::cancelled);

        std::optional<APIClient::Poll> outcome;
        QString error;
        try {
            auto asking = client.pollToken(code.deviceCode, cancellation);
            outcome = co_await asking;
        } catch (const std::exception &failure) {
            error = userDescription(failure);
        }
        if (!isCurrent(self, attempt, cancellation))
            co_return;
        // A failed request settles nothing about the code, so polling goes on at the same interval
        // until the deadline.
        if (!outcome) {
            qCInfo(lcAccount, "Polling failed, trying again: %s", qUtf8Printable(error));
            continue;
        }

        switch (outcome->kind) {
        case Kind::pending:
            continue;
        case Kind::slowDown:
            // The longer wait holds for the rest of the attempt: from 5 s, two such answers lead
            // to 10 s and then 15 s.
            interval = std::min(interval + std::chrono::seconds(5), std::chrono::seconds(longestShopWait));
            continue;
        case Kind::denied:
            self->setState(State::failed(QStringLiteral("Sign-in was cancelled in the browser.")));
            co_return;
        case Kind::expired:
            self->setState(State::failed(codeExpired));
            co_return;
        case Kind::failed:
            self->setState(State::failed(QStringLiteral("That code didn't work. Start again.")));
            co_return;
        case Kind::token:
            // The account counts as signed in only once the keyring has taken the token, because
            // signOut() and tokenRejected() read it back from there.
            switch (Keychain::store(outcome->token, Item::sessionToken)) {
            case Keychain::Saved::yes:
                // Renewed before the state changes, so slots on stateChanged already see the new
                // generation.
                self->m_generation = QUuid::createUuid();
                rememberSignedIn(true);
                self->setLossNote({});
                self->setState(State::signedIn());
                break;
            case Keychain::Saved::noKeyring:
                self->setState(State::failed(noKeyring));
                break;
            case Keychain::Saved::refused:
                self->setState(State::failed(QStringLiteral("Couldn't save your sign-in on this computer. Try again.")));
                break;
            }
            co_return;
        }
    }
}

bool Account::openVerificationPage(const APIClient::DeviceCode &code)
{
    const QUrl page = code.verificationURIComplete.value_or(code.verificationURI);
    // The address comes from a service reply, so it must be an https page on the shop's host
    // before the desktop is asked to open it. A refused page leaves the browser-failed flag as it
    // was.
    if (!m_api().isShopPage(page)) {
        qCCritical(lcAccount, "Ignored a verification page that isn't the shop's");
        return false;
    }
    const bool opened = Platform::UrlOpener::shared().open(page);
    if (!opened)
        qCWarning(lcAccount, "No browser opened the verification page");
    setBrowserFailed(!opened);
    return opened;
}

// Gives the plain address even when the reply had a complete one, which openVerificationPage()
// prefers. Outside the waiting state the result is an empty URL.
QUrl Account::addressToVisit() const
{
    if (m_state.kind != StateKind::waiting || !m_state.code || !m_api().isShopPage(m_state.code->verificationURI))
        return {};
    return m_state.code->verificationURI;
}

void Account::setBrowserFailed(bool failed)
{
    if (m_browserFailed == failed)
        return;
    m_browserFailed = failed;
    emit browserFailedChanged();
}

void Account::cancelSignIn()
{
    // Cancelling must not act as a sign-out: the state would say signed out while the token stayed
    // in the keyring. From a failed state this leads back to signed out.
    if (m_state == State::signedIn())
        return;
    stopPolling();
    m_attempt = QUuid::createUuid();
    setState(State::signedOut());
}

void Account::signOut()
{
    m_attempt = QUuid::createUuid();
    stopPolling();
    rememberSignedIn(false);
    setLossNote({});

    // The token is queued before its own item is removed, so an interruption between the two steps
    // doesn't lose a token the server still has to revoke.
    if (const std::optional<QString> token = Keychain::read(Item::sessionToken)) {
        QStringList queue = pendingRevocations();
        queue.append(*token);
        const bool queued = Keychain::save(queue.join(QLatin1Char('\n')), Item::pendingRevocation);
        Keychain::remove(Item::sessionToken);
        // Without a saved queue nothing would remember the token for a later try, so one request
        // is sent at once.
        if (!queued)
            Platform::spawn(signOutUnverified(m_api(), *token));
    }
    endSession();

    // Read back after the append, so tokens left from earlier sign-outs are tried again along with
    // this one.
    const QStringList pending = pendingRevocations();
    if (!pending.isEmpty())
        Platform::spawn(flushRevocations(pending));
}

// Callers deal with the stored token first. The hook runs last, when the generation, email and
// state already show the signed-out account.
void Account::endSession()
{
    m_generation = QUuid::createUuid();
    setEmail(std::nullopt);
    setState(State::signedOut());
    m_onSignOut();
}

// With no token stored the comparison fails too, so a second 401 for the same token does nothing.
void Account::tokenRejected(const QString &token)
{
    // A late rejection of an older token never signs a newer sign-in out.
    if (Keychain::read(Item::sessionToken) != token)
        return;
    // Unlike in signOut(), the token isn't queued for revocation: the server has already refused
    // it.
    Keychain::remove(Item::sessionToken);
    rememberSignedIn(false);
    setLossNote(rejectedNote());
    endSession();
}

QStringList Account::pendingRevocations()
{
    // Skipping empty parts turns a missing queue into an empty list; otherwise the split would
    // yield one empty token.
    return Keychain::read(Item::pendingRevocation)
        .value_or(QString())
        .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

QCoro::Task<> Account::flushRevocations(QStringList tokens)
{
    // Needs nothing of the account but its client factory, so it may outlive it.
    return flushFlow(m_api, std::move(tokens));
}

QCoro::Task<> Account::flushFlow(ClientFactory api, QStringList tokens)
{
    QSet<QString> confirmed;
    for (const QString &token : tokens) {
        const APIClient client = api();
        bool accepted = false;
        try {
            auto sending = client.session()->send(client.signOutRequest(token));
            const Platform::HTTPReply reply = co_await sending;
            // Throws for an answer outside 200 to 299, so the token is then not marked as accepted
            // and stays queued.
            APIClient::checkStatus(reply.response, reply.body);
            accepted = true;
        } catch (...) {
        }
        if (accepted)
            confirmed.insert(token);
        else
            qCInfo(lcAccount, "Sign-out not confirmed yet; will retry at the next launch");
    }

    // Read again: tokens queued while this ran stay.
    QStringList left;
    // If A and B were sent, A was confirmed and C was queued meanwhile, the stored A, B, C becomes
    // B, C. There is no co_await between this read and the save, so no other main-thread code can
    // change the queue in between.
    for (const QString &token : pendingRevocations()) {
        if (!confirmed.contains(token))
            left.append(token);
    }
    saveQueue(left);
}
