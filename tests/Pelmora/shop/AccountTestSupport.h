#pragma once

// Helpers shared by the tests that drive a sign-in.

#include "Pelmora/shop/Account.h"

#include "support/RefusingPort.h"

#include <QTest>

// Clients of a shop address where nothing listens.
inline Account::ClientFactory unreachableClients()
{
    const QUrl base(QStringLiteral("https://127.0.0.1:%1/api/app/v1").arg(refusingPort()));
    return [base] { return APIClient(base, APIClient::makeSession()); };
}

inline bool waitForState(const Account &account, Account::StateKind kind)
{
    return QTest::qWaitFor([&] { return account.stateKind() == kind; }, 15000);
}
