#pragma once

#include <QtQml/qqmlregistration.h>

#include "Pelmora/shop/Account.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <optional>

// The sign-in sheet: what it shows for the account's state and which account call each
// of its buttons makes. It keeps no state of its own beyond what the account says.
class SignInSheetModel : public QObject
{
    Q_OBJECT
    QML_NAMED_ELEMENT(SignInSheetModel)
    Q_PROPERTY(Account *account READ account WRITE setAccount NOTIFY accountChanged)
    // The presenter shows the sheet while a sign-in is requested, waiting or failed.
    Q_PROPERTY(bool isPresented READ isPresented NOTIFY isPresentedChanged)
    Q_PROPERTY(Content content READ content NOTIFY contentChanged)
    // Changes with every new state, a new code included, so the content's swap can animate.
    Q_PROPERTY(int revision READ revision NOTIFY revisionChanged)
    Q_PROPERTY(QString title READ title NOTIFY titleChanged)
    Q_PROPERTY(QString message READ message NOTIFY messageChanged)
    Q_PROPERTY(QString code READ code NOTIFY codeChanged)
    Q_PROPERTY(QString codeAccessibleName READ codeAccessibleName NOTIFY codeChanged)
    // Where to approve the code by hand, shown beside it whether or not a browser opened.
    Q_PROPERTY(QString address READ address NOTIFY addressChanged)
    Q_PROPERTY(QString addressNote READ addressNote NOTIFY addressChanged)
    Q_PROPERTY(QString secondaryButtonText READ secondaryButtonText NOTIFY secondaryButtonTextChanged)
    // Return presses it: true for "Start Again" only.
    Q_PROPERTY(bool secondaryButtonIsDefault READ secondaryButtonIsDefault NOTIFY secondaryButtonTextChanged)
    Q_PROPERTY(QString waitingText READ waitingText CONSTANT)
    Q_PROPERTY(QString cancelText READ cancelText CONSTANT)

public:
    enum class Content { None, Requesting, Waiting, Failed };
    Q_ENUM(Content)

    explicit SignInSheetModel(QObject *parent = nullptr);

    Account *account() const { return m_account; }
    void setAccount(Account *account);

    bool isPresented() const { return m_content != Content::None; }
    Content content() const { return m_content; }
    int revision() const { return m_revision; }
    QString title() const { return m_title; }
    QString message() const { return m_message; }
    QString code() const { return m_code; }
    QString codeAccessibleName() const { return spelledOut(m_code); }
    QString address() const { return m_address; }
    QString addressNote() const { return m_addressNote; }
    static QString addressNoteFor(bool browserFailed);
    QString secondaryButtonText() const { return m_secondary; }
    bool secondaryButtonIsDefault() const { return m_content == Content::Failed; }
    static QString waitingText() { return QStringLiteral("Waiting for approval…"); }
    static QString cancelText() { return QStringLiteral("Cancel"); }

    // "Cancel", while a code is requested, waiting or failed.
    Q_INVOKABLE void cancel();
    // The second button: opens the pending code's page again, or starts a new sign-in.
    Q_INVOKABLE void activateSecondary();
    Q_INVOKABLE void openBrowserAgain();
    Q_INVOKABLE void startAgain();
    // The presenter's own dismissal; the account keeps a finished sign-in.
    Q_INVOKABLE void dismissed();

    static Content contentFor(const Account::State &state);
    static QString titleFor(const Account::State &state);
    static QString messageFor(const Account::State &state);
    static QString secondaryButtonFor(const Account::State &state);
    // Each user-perceived character of the code on its own, joined by single spaces.
    static QString spelledOut(const QString &code);

signals:
    void accountChanged();
    void isPresentedChanged();
    void contentChanged();
    void revisionChanged();
    void titleChanged();
    void messageChanged();
    void codeChanged();
    void addressChanged();
    void secondaryButtonTextChanged();

private:
    void update();

    QPointer<Account> m_account;
    QMetaObject::Connection m_connection;
    QMetaObject::Connection m_browserConnection;
    std::optional<Account::State> m_state;
    Content m_content = Content::None;
    int m_revision = 0;
    QString m_title;
    QString m_message;
    QString m_code;
    QString m_address;
    QString m_addressNote;
    QString m_secondary;
};

// The banner at the top of the packs page: the same row and button whatever the state.
class SignInBannerModel : public QObject
{
    Q_OBJECT
    QML_NAMED_ELEMENT(SignInBannerModel)
    Q_PROPERTY(Account *account READ account WRITE setAccount NOTIFY accountChanged)
    Q_PROPERTY(QString title READ title CONSTANT)
    // Says why, when a sign-in this computer had is gone.
    Q_PROPERTY(QString detail READ detail NOTIFY detailChanged)
    Q_PROPERTY(QString buttonText READ buttonText CONSTANT)

public:
    using QObject::QObject;

    Account *account() const { return m_account; }
    void setAccount(Account *account);

    static QString title() { return QStringLiteral("Sign in to use the packs you've bought"); }
    static QString invitation() { return QStringLiteral("With the email address you bought them with."); }
    QString detail() const;
    static QString buttonText() { return QStringLiteral("Sign In…"); }

    Q_INVOKABLE void signIn();

signals:
    void accountChanged();
    void detailChanged();

private:
    QPointer<Account> m_account;
    QMetaObject::Connection m_noteConnection;
};
