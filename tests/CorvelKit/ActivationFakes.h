#pragma once

#include "CorvelKit/settings/SettingsWindow.h"

#include <QCoreApplication>

// The application as the activation policy sees it, with windows the test opens and closes.
class FakeHost final : public CorvelKit::AppActivationPolicy::Host
{
public:
    using Policy = CorvelKit::AppActivationPolicy::Policy;
    bool agent = true;
    Policy current = Policy::Accessory;
    bool hidden = false;
    int activations = 0;
    int policySets = 0;
    QList<Window> list;

    bool isAgent() const override { return agent; }
    Policy policy() const override { return current; }
    void setPolicy(Policy policy) override
    {
        current = policy;
        ++policySets;
    }
    void activate() override { ++activations; }
    bool isHidden() const override { return hidden; }
    QList<Window> windows() const override { return list; }
};

// Runs the checks the policy queued.
inline void runQueuedChecks()
{
    QCoreApplication::sendPostedEvents();
}
