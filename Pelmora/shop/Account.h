#pragma once

#include "Pelmora/shop/APIClient.h"
#include "Platform/Async.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <exception>
#include <functional>
#include <optional>

// The user's sentence for an error of the client, the fetcher or the network; the
// exception's own text for anything else.
QString userDescription(const std::exception &error);
// The same for a caught error; empty for one that is no std::exception.
QString userDescription(const std::exception_ptr &error);

// The shop sign-in of this machine: the device-code grant (RFC 8628), the session token
// in the keychain, sign-out with a queue of tokens the server hasn't yet confirmed
// revoked. One per process, on the main thread.
class Account : public QObject
{
    Q_OBJECT
    Q_PROPERTY(StateKind stateKind READ stateKind NOTIFY stateChanged)
    Q_PROPERTY(QString userCode READ userCode NOTIFY stateChanged)
    Q_PROPERTY(QString failureMessage READ failureMessage NOTIFY stateChanged)
    Q_PROPERTY(QString email READ emailText NOTIFY emailChanged)
    Q_PROPERTY(bool browserFailed READ browserFailed NOTIFY browserFailedChanged)
    Q_PROPERTY(QString lossNote READ lossNote NOTIFY lossNoteChanged)

public:
    enum class StateKind { signedOut, requesting, waiting, signedIn, failed };
    Q_ENUM(StateKind)

    struct State {
        using Kind = StateKind;
        Kind kind = Kind::signedOut;
        std::optional<APIClient::DeviceCode> code; // waiting only
        QString message;                           // failed only

        static State signedOut() { return {Kind::signedOut, {}, {}}; }
        static State requesting() { return {Kind::requesting, {}, {}}; }
        static State waiting(const APIClient::DeviceCode &code) { return {Kind::waiting, code, {}}; }
        static State signedIn() { return {Kind::signedIn, {}, {}}; }
        static State failed(const QString &message) { return {Kind::failed, {}, message}; }

        // waiting compares the whole device code, failed the sentence.
        bool operator==(const State &other) const;
    };

    // Makes a new client for each use; each one has a session of its own.
    using ClientFactory = std::function<APIClient()>;

    // Signed in when the keychain holds a session token (the server isn't asked).
    explicit Account(ClientFactory api, QObject *parent = nullptr);

    // Whether this computer was signed in when it last stored or dropped a token: a launch
    // that finds no token then says why the sign-in is gone.
    static inline const QString signedInKey = QStringLiteral("signedIn");
    // Why a sign-in this computer had is gone, and what to do; empty when nothing was lost.
    static QString rejectedNote();
    static QString missingNote();
    static QString unreadableNote();
    ~Account() override;

    const State &state() const { return m_state; }
    StateKind stateKind() const { return m_state.kind; }
    QString userCode() const { return m_state.code ? m_state.code->userCode : QString(); }
    QString failureMessage() const { return m_state.message; }
    const std::optional<QString> &email() const { return m_email; }
    QString emailText() const { return m_email.value_or(QString()); }
    // Written by the shop from each library reply.
    void setEmail(const std::optional<QString> &email);

    // Renewed whenever the stored session token is stored anew or removed.
    QUuid generation() const { return m_generation; }
    QUuid attempt() const { return m_attempt; }

    // Called after every sign-out, also a rejected token's.
    void setOnSignOut(std::function<void()> hook) { m_onSignOut = std::move(hook); }

    Q_INVOKABLE void signIn();
    Q_INVOKABLE void cancelSignIn();
    Q_INVOKABLE void signOut();
    // Opens the code's page in the browser, only when it is a page of the shop; false when
    // no browser took it.
    bool openVerificationPage(const APIClient::DeviceCode &code);
    // The address a person types to approve the pending code, when it is the shop's.
    QUrl addressToVisit() const;
    // The pending code's page could not be opened: the person must go there by hand.
    bool browserFailed() const { return m_browserFailed; }
    QString lossNote() const { return m_lossNote; }
    // The service answered a request made with `token` with 401.
    void tokenRejected(const QString &token);

    // Tokens waiting for their server sign-out, in queue order.
    static QStringList pendingRevocations();
    // Signs each token out at the server, one after the other, and keeps in the queue
    // only what wasn't confirmed (and whatever was queued meanwhile).
    QCoro::Task<> flushRevocations(QStringList tokens);

    // The wait between token requests for a code: its interval, at least 1 s; 5 s without one.
    static std::chrono::seconds pollInterval(const APIClient::DeviceCode &code);

signals:
    void stateChanged();
    void emailChanged();
    void browserFailedChanged();
    void lossNoteChanged();

private:
    static QCoro::Task<> signInFlow(QPointer<Account> self, QUuid attempt, Platform::Cancellation cancellation);
    // Throws NetworkError::cancelled when its sleep is interrupted.
    static QCoro::Task<> poll(QPointer<Account> self, APIClient::DeviceCode code, APIClient client, QUuid attempt,
                              Platform::Cancellation cancellation);
    static QCoro::Task<> flushFlow(ClientFactory api, QStringList tokens);
    void setBrowserFailed(bool failed);
    void setLossNote(const QString &note);
    static void rememberSignedIn(bool signedIn);
    static bool isCurrent(const QPointer<Account> &self, const QUuid &attempt,
                          const Platform::Cancellation &cancellation);

    void setState(const State &state);
    void stopPolling();
    void endSession();

    State m_state;
    std::optional<QString> m_email;
    std::function<void()> m_onSignOut = [] {};
    ClientFactory m_api;
    std::optional<Platform::Cancellation> m_polling;
    QUuid m_attempt = QUuid::createUuid();
    QUuid m_generation = QUuid::createUuid();
    bool m_browserFailed = false;
    QString m_lossNote;
};
