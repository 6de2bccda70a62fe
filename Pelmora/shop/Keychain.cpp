/*
 * Keeps secrets as UTF-8 bytes in two stores tried in a fixed order, and can read some of them
 * early on a second thread. The early answers and the test stores are shared state without a lock.
 * Each public call that uses the stores therefore first waits for a running early read, through
 * takeAhead(), dropAhead() or a wait of its own.
 */
#include "Pelmora/shop/Keychain.h"

#include "Platform/BuildSettings.h"
#include "Platform/Logging.h"
#include "Platform/session/SecretService.h"

#include <QHash>
#include <QStringDecoder>

#include <array>
#include <future>
#include <optional>

namespace Keychain {

namespace {

using Platform::SecretStatus;
using Platform::SecretStore;

// Take effect only as a pair: with one of them null, stores() goes back to the Secret Service. Not
// owned.
std::array<SecretStore *, 2> testStores{};

std::array<SecretStore *, 2> serviceStores()
{
    using Platform::SecretServiceStore;
    static SecretServiceStore login(Platform::BuildSettings::bundleIdentifier(), SecretServiceStore::Collection::login);
    static SecretServiceStore session(Platform::BuildSettings::bundleIdentifier(), SecretServiceStore::Collection::session);
    return {&login, &session};
}

std::array<SecretStore *, 2> stores()
{
    if (testStores[0] && testStores[1])
        return testStores;
    return serviceStores();
}

std::optional<QString> decodeUTF8(const QByteArray &data)
{
    // Stateless makes a sequence cut off at the end an error instead of input to be continued: a
    // lone byte C3 gives nothing. ConvertInitialBom keeps a leading byte order mark as part of the
    // text.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    QString text = decoder.decode(data);
    // Counts only now, since the conversion runs when the decoder's result becomes a QString
    // above.
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

struct Answer {
    Found found = Found::noKeyring;
    QString value;
};

// The first store that has the item ends the search. Otherwise both answers are weighed: notFound
// with unavailable gives no, while notFound with failed, or unavailable twice, gives noKeyring.
// The stores come as an argument so that the reading thread never looks at testStores.
Answer lookupIn(const std::array<SecretStore *, 2> &chosen, Item item)
{
    const QString name = account(item);
    bool answered = false;
    bool refused = false;
    for (SecretStore *store : chosen) {
        QByteArray data;
        const SecretStatus status = store->read(name, &data);
        switch (status.kind) {
        case SecretStatus::Kind::success:
            if (const std::optional<QString> text = decodeUTF8(data))
                return {Found::yes, *text};
            // Bytes that aren't UTF-8 count as no item, and the second store isn't asked.
            return {Found::no, {}};
        case SecretStatus::Kind::notFound:
            answered = true;
            break;
        case SecretStatus::Kind::unavailable:
            break;
        case SecretStatus::Kind::failed:
            refused = true;
            break;
        }
    }
    // A store that refused may be the one that holds it.
    return {answered && !refused ? Found::no : Found::noKeyring, {}};
}

// What readAhead() is reading, and which of its items no call has taken yet.
struct Ahead {
    std::shared_future<QHash<Item, Answer>> answers;
    QList<Item> untaken;
};

std::optional<Ahead> &ahead()
{
    // Made after the stores, so at exit it goes first, waiting for a read still running.
    (void)serviceStores();
    static std::optional<Ahead> value;
    return value;
}

// The item's answer from the read ahead, once; nothing when none waits for it. Every call
// waits for the read to end, so the stores are never used from two threads at once.
std::optional<Answer> takeAhead(Item item)
{
    std::optional<Ahead> &current = ahead();
    if (!current)
        return std::nullopt;
    // Blocks until the read has ended. The reference points into the future's shared state, so the
    // answer is copied out before current.reset() below can free it.
    const QHash<Item, Answer> &answers = current->answers.get();
    std::optional<Answer> answer;
    if (current->untaken.removeOne(item))
        answer = answers.value(item);
    if (current->untaken.isEmpty())
        current.reset();
    return answer;
}

// A write makes what was read of the item stale.
void dropAhead(Item item)
{
    std::optional<Ahead> &current = ahead();
    if (!current)
        return;
    current->answers.wait();
    current->untaken.removeOne(item);
    if (current->untaken.isEmpty())
        current.reset();
}

} // namespace

void readAhead(const QList<Item> &items)
{
    std::optional<Ahead> &current = ahead();
    // The assignment below happens after the new thread has started, so without this wait two
    // reads could use the stores at once. Answers of the earlier read that nobody took are thrown
    // away.
    if (current)
        current->answers.wait();
    const std::array<SecretStore *, 2> chosen = stores();
    // The async policy forces a thread; the default one may put the work off until the first
    // get().
    current = Ahead{std::async(std::launch::async,
                               [chosen, items] {
                                   QHash<Item, Answer> answers;
                                   for (Item item : items)
                                       answers.insert(item, lookupIn(chosen, item));
                                   return answers;
                               })
                        .share(),
                    items};
}

QString account(Item item)
{
    switch (item) {
    case Item::sessionToken:
        return QStringLiteral("session-token");
    case Item::pendingRevocation:
        break;
    }
    return QStringLiteral("pending-revocation");
}

std::optional<QString> read(Item item)
{
    if (const std::optional<Answer> answer = takeAhead(item))
        return answer->found == Found::yes ? std::optional(answer->value) : std::nullopt;
    const QString name = account(item);
    for (SecretStore *store : stores()) {
        QByteArray data;
        // Any status but success moves on to the next store; only lookup() tells the reasons
        // apart.
        if (store->read(name, &data).kind == SecretStatus::Kind::success)
            return decodeUTF8(data);
    }
    return std::nullopt;
}

Found lookup(Item item, QString *value)
{
    const std::optional<Answer> early = takeAhead(item);
    const Answer answer = early ? *early : lookupIn(stores(), item);
    // The caller's text stays untouched unless the item was found.
    if (answer.found == Found::yes && value)
        *value = answer.value;
    return answer.found;
}

Saved store(const QString &value, Item item)
{
    dropAhead(item);
    const QString name = account(item);
    const QByteArray data = value.toUtf8();
    std::optional<SecretStatus> outcome;
    // Only an unavailable store passes the value on to the next one. Any other failed update leads
    // to add() in the same store, and the result of that add is final: if the login collection
    // refuses it, the session collection isn't tried.
    for (SecretStore *store : stores()) {
        const SecretStatus updated = store->update(name, data);
        if (updated.kind == SecretStatus::Kind::unavailable)
            continue;
        if (updated.kind == SecretStatus::Kind::success)
            return Saved::yes;
        const SecretStatus added = store->add(name, data);
        if (added.kind == SecretStatus::Kind::unavailable)
            continue;
        outcome = added;
        break;
    }
    // Still empty only when both stores were unavailable.
    if (!outcome)
        return Saved::noKeyring;
    if (outcome->kind == SecretStatus::Kind::success)
        return Saved::yes;
    qCCritical(lcKeychain, "Couldn't save %s: %d", qUtf8Printable(name), outcome->code);
    return outcome->isLocked() ? Saved::noKeyring : Saved::refused;
}

void remove(Item item)
{
    dropAhead(item);
    const QString name = account(item);
    // Both are cleared because store() may have written to either, depending on which was
    // available at the time.
    for (SecretStore *store : stores())
        store->remove(name);
}

void setStores(SecretStore *first, SecretStore *second)
{
    // The reading thread may still be using the old stores, which their owner may delete once this
    // returns; and their answers must not be served for the new ones.
    if (std::optional<Ahead> &current = ahead()) {
        current->answers.wait();
        current.reset();
    }
    testStores = {first, second};
}

} // namespace Keychain
