#pragma once

#include "Platform/UserDefaults.h"

#include <QString>

#include <optional>

namespace CorvelKit::WelcomeLaunch {

inline constexpr char pendingKey[] = "welcomePending";
inline constexpr char versionKey[] = "welcomeVersion";
// The key the update framework stores once it has run; a fresh installation may hold it.
inline constexpr char updaterLaunchedKey[] = "updaterHasLaunchedBefore";
// The prefix of the keys a status item's position and visibility are kept under.
inline constexpr char statusItemPrefix[] = "NSStatusItem";

// Whether this is a fresh installation: nothing but the keys a first run may already
// hold. The first answer for a domain holds for the rest of the process. The domain's
// stored settings are the keys of `defaults`, the application's own store.
bool isFreshInstall(const Platform::UserDefaults &defaults, const std::optional<QString> &domain);
// Whether the owed welcome was owed to another version than `version`.
bool isStale(const Platform::UserDefaults &defaults, const QString &version);
void expireIfStale(Platform::UserDefaults &defaults, const QString &version);
// Whether a first-run welcome is owed now, with its bookkeeping.
bool isPending(Platform::UserDefaults &defaults, const std::optional<QString> &domain);
void finish(Platform::UserDefaults &defaults);

// Forgets the cached verdicts, as a new process would.
void resetForTesting();

} // namespace CorvelKit::WelcomeLaunch
