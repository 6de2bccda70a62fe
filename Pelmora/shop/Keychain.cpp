#include "Pelmora/shop/Keychain.h"

#include "Platform/BuildSettings.h"
#include "Platform/Logging.h"
#include "Platform/session/SecretService.h"

#include <QStringDecoder>

#include <array>

namespace Keychain {

namespace {

using Platform::SecretStatus;
using Platform::SecretStore;

std::array<SecretStore *, 2> testStores{};

std::array<SecretStore *, 2> stores()
{
    if (testStores[0] && testStores[1])
        return testStores;
    using Platform::SecretServiceStore;
    static SecretServiceStore login(Platform::BuildSettings::bundleIdentifier(), SecretServiceStore::Collection::login);
    static SecretServiceStore session(Platform::BuildSettings::bundleIdentifier(), SecretServiceStore::Collection::session);
    return {&login, &session};
}

std::optional<QString> decodeUTF8(const QByteArray &data)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    QString text = decoder.decode(data);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

} // namespace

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
    const QString name = account(item);
    for (SecretStore *store : stores()) {
        QByteArray data;
        if (store->read(name, &data).kind == SecretStatus::Kind::success)
            return decodeUTF8(data);
    }
    return std::nullopt;
}

Found lookup(Item item, QString *value)
{
    const QString name = account(item);
    bool answered = false;
    bool refused = false;
    for (SecretStore *store : stores()) {
        QByteArray data;
        const SecretStatus status = store->read(name, &data);
        switch (status.kind) {
        case SecretStatus::Kind::success:
            if (const std::optional<QString> text = decodeUTF8(data)) {
                if (value)
                    *value = *text;
                return Found::yes;
            }
            return Found::no;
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
    return answered && !refused ? Found::no : Found::noKeyring;
}

Saved store(const QString &value, Item item)
{
    const QString name = account(item);
    const QByteArray data = value.toUtf8();
    std::optional<SecretStatus> outcome;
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
    if (!outcome)
        return Saved::noKeyring;
    if (outcome->kind == SecretStatus::Kind::success)
        return Saved::yes;
    qCCritical(lcKeychain, "Couldn't save %s: %d", qUtf8Printable(name), outcome->code);
    return outcome->isLocked() ? Saved::noKeyring : Saved::refused;
}

void remove(Item item)
{
    const QString name = account(item);
    for (SecretStore *store : stores())
        store->remove(name);
}

void setStores(SecretStore *first, SecretStore *second)
{
    testStores = {first, second};
}

} // namespace Keychain
