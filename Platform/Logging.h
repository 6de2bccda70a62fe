#pragma once

#include <QLoggingCategory>

// One category per component, named subsystem + "." + category. Messages are fixed
// texts; a token, a signed link or a secret never goes into one.
Q_DECLARE_LOGGING_CATEGORY(lcAccount)
Q_DECLARE_LOGGING_CATEGORY(lcKeychain)
Q_DECLARE_LOGGING_CATEGORY(lcLoginItem)
Q_DECLARE_LOGGING_CATEGORY(lcShop)
Q_DECLARE_LOGGING_CATEGORY(lcShuffle)
Q_DECLARE_LOGGING_CATEGORY(lcSpaces)
Q_DECLARE_LOGGING_CATEGORY(lcHelper)
Q_DECLARE_LOGGING_CATEGORY(lcUpdater)
Q_DECLARE_LOGGING_CATEGORY(lcPlatform)
