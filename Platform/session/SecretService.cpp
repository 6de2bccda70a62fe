/*
 * Keeps secrets as items of a Secret Service collection, matched by service and account, and
 * implements the in-memory fake used in its place. SecretServiceStore holds no collection or item
 * between calls: each call opens the collection anew, then read, update and remove go through
 * find, while add creates an item directly. What libsecret hands out goes into small owners that
 * release it on each return path.
 */
#include "Platform/session/SecretService.h"

#include "Platform/BuildSettings.h"

// GLib's headers use Qt's `signals` keyword as a field name.
#pragma push_macro("signals")
#undef signals
#include <libsecret/secret.h>
#pragma pop_macro("signals")

#include <memory>

namespace Platform {

namespace {

const SecretSchema *schema()
{
    // Items match on service and account alone, whoever created them.
    static const SecretSchema value = {
        "com.corvelquillmarsh.Pelmora.Secret",
        SECRET_SCHEMA_DONT_MATCH_NAME,
        {
            {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    };
    // The schema is static, so this pointer outlives the call.
    return &value;
}

struct GObjectDeleter {
    void operator()(gpointer object) const
    {
        if (object)
            g_object_unref(object);
    }
};
template<typename T>
using GPtr = std::unique_ptr<T, GObjectDeleter>;

// Owns the error a GLib call may leave. GLib wants the slot null when a call starts, so a second
// call may share a holder only if the first one succeeded, as in openCollection.
struct ErrorHolder {
    GError *error = nullptr;
    ~ErrorHolder() { g_clear_error(&error); }
    GError **out() { return &error; }
};

struct HashTableDeleter {
    void operator()(GHashTable *table) const { g_hash_table_unref(table); }
};

struct ValueDeleter {
    void operator()(SecretValue *value) const
    {
        if (value)
            secret_value_unref(value);
    }
};
using ValuePtr = std::unique_ptr<SecretValue, ValueDeleter>;

std::unique_ptr<GHashTable, HashTableDeleter> attributes(const QString &service, const QString &account)
{
    // Named locals, because the pointers from constData() must last until the table is built. The
    // argument list is pairs of name and value, ended by a null.
    const QByteArray serviceText = service.toUtf8();
    const QByteArray accountText = account.toUtf8();
    return std::unique_ptr<GHashTable, HashTableDeleter>(
        secret_attributes_build(schema(), "service", serviceText.constData(), "account", accountText.constData(), nullptr));
}

// The collection, or none when the service doesn't answer or has no such collection.
GPtr<SecretCollection> openCollection(SecretServiceStore::Collection which)
{
    ErrorHolder error;
    GPtr<SecretService> service(secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, error.out()));
    if (!service)
        return nullptr;
    const char *alias = which == SecretServiceStore::Collection::login ? SECRET_COLLECTION_DEFAULT : SECRET_COLLECTION_SESSION;
    // An alias without a collection gives null and no error, a failed call gives null and an
    // error. Callers answer unavailable to both, so the error is dropped here.
    return GPtr<SecretCollection>(
        secret_collection_for_alias_sync(service.get(), alias, SECRET_COLLECTION_NONE, nullptr, error.out()));
}

ValuePtr textValue(const QByteArray &data)
{
    // The explicit length lets the secret contain NUL bytes. libsecret copies them, so `data` need
    // not outlive the value.
    return ValuePtr(secret_value_new(data.constData(), data.size(), "text/plain"));
}

} // namespace

// Owns the list and a reference to each item in it; a null list is an empty result. The pointer
// from first() is borrowed and must not be used after the ItemList is gone.
struct SecretServiceStore::ItemList {
    GList *list = nullptr;
    ~ItemList() { g_list_free_full(list, g_object_unref); }
    SecretItem *first() const { return list ? static_cast<SecretItem *>(list->data) : nullptr; }
};

SecretServiceStore::SecretServiceStore(QString service, Collection collection)
    : m_service(std::move(service)), m_collection(collection)
{
}

// The account's items in the collection: unavailable without the collection, failed
// when the search fails, notFound when there are none.
SecretStatus SecretServiceStore::find(const QString &account, int flags, ItemList &items) const
{
    const auto collection = openCollection(m_collection);
    if (!collection)
        return SecretStatus::unavailable();
    const auto query = attributes(m_service, account);
    ErrorHolder error;
    // Unlocking is added to whatever flags the caller gives, so any search may block on a prompt
    // to the user. Without SECRET_SEARCH_ALL at most one match comes back.
    items.list = secret_collection_search_sync(collection.get(), schema(), query.get(),
                                               SecretSearchFlags(flags | SECRET_SEARCH_UNLOCK), nullptr, error.out());
    // Checked before the list, since a failed search also leaves it null and would otherwise pass
    // for notFound.
    if (error.error)
        return SecretStatus::failed(error.error->code);
    return items.first() ? SecretStatus::success() : SecretStatus::notFound();
}

SecretStatus SecretServiceStore::read(const QString &account, QByteArray *data)
{
    ItemList items;
    if (const SecretStatus found = find(account, SECRET_SEARCH_LOAD_SECRETS, items); found != SecretStatus::success())
        return found;
    // Returns what the search loaded, without asking the service again. It is null when the secret
    // wasn't loaded, as for an item that stayed locked, hence the code that isLocked recognises.
    const ValuePtr value(secret_item_get_secret(items.first()));
    if (!value)
        return SecretStatus::failed(SECRET_ERROR_IS_LOCKED);
    gsize length = 0;
    const gchar *bytes = secret_value_get(value.get(), &length);
    *data = QByteArray(bytes, qsizetype(length));
    return SecretStatus::success();
}

SecretStatus SecretServiceStore::update(const QString &account, const QByteArray &data)
{
    ItemList items;
    // The old secret isn't loaded, as it is about to be replaced. A missing item comes back as
    // notFound and nothing is created.
    if (const SecretStatus found = find(account, SECRET_SEARCH_NONE, items); found != SecretStatus::success())
        return found;
    const ValuePtr value = textValue(data);
    ErrorHolder error;
    // The code is -1 when the call fails without leaving an error.
    if (!secret_item_set_secret_sync(items.first(), value.get(), nullptr, error.out()))
        return SecretStatus::failed(error.error ? error.error->code : -1);
    return SecretStatus::success();
}

SecretStatus SecretServiceStore::add(const QString &account, const QByteArray &data)
{
    const auto collection = openCollection(m_collection);
    if (!collection)
        return SecretStatus::unavailable();
    const auto query = attributes(m_service, account);
    // For people looking through their keyring; searches go by the attributes, not by this label.
    const QByteArray label = (BuildSettings::displayName() + QLatin1Char(' ') + account).toUtf8();
    const ValuePtr value = textValue(data);
    ErrorHolder error;
    // Without the replace flag an existing item with the same attributes stays, and a second one
    // is made beside it. To change a stored secret, call update.
    const GPtr<SecretItem> item(secret_item_create_sync(collection.get(), schema(), query.get(), label.constData(),
                                                        value.get(), SECRET_ITEM_CREATE_NONE, nullptr, error.out()));
    if (!item)
        return SecretStatus::failed(error.error ? error.error->code : -1);
    return SecretStatus::success();
}

void SecretServiceStore::remove(const QString &account)
{
    ItemList items;
    // Asks for all matches, because several items can carry the same attributes and one left
    // behind would be found by the next read.
    if (find(account, SECRET_SEARCH_ALL, items) != SecretStatus::success())
        return;
    for (GList *node = items.list; node; node = node->next) {
        // A new holder for each item keeps the slot null, and a failed deletion doesn't stop the
        // others.
        ErrorHolder ignored;
        secret_item_delete_sync(static_cast<SecretItem *>(node->data), nullptr, ignored.out());
    }
}

bool SecretStatus::isLocked() const
{
    return kind == Kind::failed && code == SECRET_ERROR_IS_LOCKED;
}

SecretStatus SecretStatus::locked()
{
    // Defined here so that the header needs nothing from libsecret.
    return failed(SECRET_ERROR_IS_LOCKED);
}

// MARK: Fake

void FakeSecretStore::makeUnavailable() { m_unavailable = true; }

std::optional<SecretStatus> FakeSecretStore::scripted(const char *call, const QString &account,
                                                     const std::optional<SecretStatus> &answer)
{
    // Noted before the answer is chosen, so refused calls are in the list too. Unavailability
    // outranks a scripted answer, and nullopt tells the caller to work on `items`.
    calls.append(QLatin1String(call) + QLatin1Char(' ') + account);
    if (m_unavailable)
        return SecretStatus::unavailable();
    return answer;
}

SecretStatus FakeSecretStore::read(const QString &account, QByteArray *data)
{
    if (const auto answer = scripted("read", account, readAnswer))
        return *answer;
    const auto found = items.constFind(account);
    if (found == items.constEnd())
        return SecretStatus::notFound();
    *data = *found;
    return SecretStatus::success();
}

SecretStatus FakeSecretStore::update(const QString &account, const QByteArray &data)
{
    if (const auto answer = scripted("update", account, updateAnswer))
        return *answer;
    // Needed because operator[] below would insert a missing account, turning an update into an
    // add.
    if (!items.contains(account))
        return SecretStatus::notFound();
    items[account] = data;
    return SecretStatus::success();
}

SecretStatus FakeSecretStore::add(const QString &account, const QByteArray &data)
{
    if (const auto answer = scripted("add", account, addAnswer))
        return *answer;
    // An existing account keeps its bytes; only update replaces them.
    if (items.contains(account))
        return SecretStatus::failed(1);
    items.insert(account, data);
    return SecretStatus::success();
}

void FakeSecretStore::remove(const QString &account)
{
    // There is no scripted answer for removal, so only an unavailable store keeps the item.
    if (!scripted("remove", account, std::nullopt))
        items.remove(account);
}

} // namespace Platform
