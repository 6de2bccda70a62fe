#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>

#include <optional>

namespace Platform {

// The answer of a secret store to one call.
struct SecretStatus {
    enum class Kind {
        success,
        notFound,
        unavailable, // this store can't be used here; the next one may be
        failed,      // the store answered with an error; `code` says which
    };
    Kind kind = Kind::success;
    int code = 0;

    static SecretStatus success() { return {}; }
    static SecretStatus notFound() { return {Kind::notFound, 0}; }
    static SecretStatus unavailable() { return {Kind::unavailable, 0}; }
    static SecretStatus failed(int code) { return {Kind::failed, code}; }

    bool operator==(const SecretStatus &) const = default;
    // The service refused because the collection is locked (or stayed locked at its prompt).
    bool isLocked() const;
    static SecretStatus locked();
};

// A place that keeps secrets by account name, for one service. Calls are synchronous.
class SecretStore
{
public:
    virtual ~SecretStore() = default;
    // On success `data` holds the item's bytes.
    virtual SecretStatus read(const QString &account, QByteArray *data) = 0;
    // Replaces the bytes of an existing item; notFound when there is none.
    virtual SecretStatus update(const QString &account, const QByteArray &data) = 0;
    virtual SecretStatus add(const QString &account, const QByteArray &data) = 0;
    // Removes the item if there is one; reports nothing.
    virtual void remove(const QString &account) = 0;
};

// Items of one collection of the desktop's Secret Service, through libsecret's synchronous
// calls; attributes "service" and "account". A collection the service doesn't have, or a
// service that doesn't answer, makes every call `unavailable`: nothing is ever kept in
// the clear instead.
class SecretServiceStore final : public SecretStore
{
public:
    enum class Collection {
        login,   // the "default" alias: kept on disk, encrypted, across sessions
        session, // the "session" alias: kept in memory until the user logs out
    };

    SecretServiceStore(QString service, Collection collection);

    SecretStatus read(const QString &account, QByteArray *data) override;
    SecretStatus update(const QString &account, const QByteArray &data) override;
    SecretStatus add(const QString &account, const QByteArray &data) override;
    void remove(const QString &account) override;

private:
    struct ItemList;
    SecretStatus find(const QString &account, int flags, ItemList &items) const;

    QString m_service;
    Collection m_collection;
};

// Items in memory, for tests; each kind of call can be made to give a fixed answer.
class FakeSecretStore final : public SecretStore
{
public:
    QHash<QString, QByteArray> items;
    std::optional<SecretStatus> readAnswer;
    std::optional<SecretStatus> updateAnswer;
    std::optional<SecretStatus> addAnswer;
    // Every call in order, as "read session-token", "update …", "add …", "remove …".
    QStringList calls;

    // Every call answers `unavailable`, as a store the platform refuses.
    void makeUnavailable();

    SecretStatus read(const QString &account, QByteArray *data) override;
    SecretStatus update(const QString &account, const QByteArray &data) override;
    SecretStatus add(const QString &account, const QByteArray &data) override;
    void remove(const QString &account) override;

private:
    // Notes the call; the answer it must give, if it is scripted or unavailable.
    std::optional<SecretStatus> scripted(const char *call, const QString &account,
                                         const std::optional<SecretStatus> &answer);
    bool m_unavailable = false;
};

} // namespace Platform
