#pragma once

#include <QList>
#include <QString>

#include <optional>

namespace Platform {
class SecretStore;
}

// The two secrets sign-in leaves on this machine, in the desktop's Secret Service. Every
// call tries the login collection first, then the session collection; a value is never
// written anywhere else. Main thread only; the calls block on the service (but for what
// readAhead() reads on a thread of its own).
namespace Keychain {

enum class Item {
    sessionToken,
    pendingRevocation, // tokens joined by "\n"
};

// The item's account name: "session-token" or "pending-revocation".
QString account(Item item);

// The item's text, or nothing when neither store has it or its bytes aren't UTF-8.
std::optional<QString> read(Item item);
enum class Found {
    yes,
    no,        // the keyring answered without it
    noKeyring, // no Secret Service answered, or one refused (a locked collection)
};
// Like read(), and says why nothing came back.
Found lookup(Item item, QString *value);
enum class Saved {
    yes,
    noKeyring, // no Secret Service answered, or its collection is locked
    refused,   // the service answered with another error
};
// Stores the text, creating the item when needed, and says how that went.
Saved store(const QString &value, Item item);
// Stores the text; false when it couldn't be stored.
inline bool save(const QString &value, Item item) { return store(value, item) == Saved::yes; }
// Removes the item from both stores.
void remove(Item item);

// Starts reading the items on a thread of its own, so that the launch's first reads find
// their answers in, or wait only for what is left of them. The next lookup() or read() of
// each item takes its answer (once: later calls ask the stores again); a store() or
// remove() of the item first drops it.
void readAhead(const QList<Item> &items);

// Puts two stores of a test in place of the Secret Service; nullptrs put it back. Drops
// what was read ahead. The caller keeps ownership.
void setStores(Platform::SecretStore *first, Platform::SecretStore *second);

} // namespace Keychain
