/*
 * Gives the updater tests a window that only records and an updater that runs from a script.
 * Constructing RecordingWindowHost registers it with UpdateWindow and destroying it clears that
 * registration, so one host may live at a time. ScriptedFixture puts an Updater on top of it; a
 * test calls the fixture's driver with the blocks BlockLog hands out, then reads the counters of
 * both.
 */
#pragma once

#include "CorvelKitUpdates/ScriptedUpdater.h"
#include "CorvelKitUpdates/UpdateWindow.h"
#include "CorvelKitUpdates/Updater.h"
#include "Platform/Async.h"

#include <QList>
#include <QPointer>
#include <QScopedValueRollback>

#include <memory>

using namespace CorvelKitUpdates;

// Stands in for the update window: records what was asked and closes on demand, calling
// the on-close action as a closing window does.
class RecordingWindowHost final : public WindowHost
{
public:
    RecordingWindowHost() { UpdateWindow::setHost(this); }
    ~RecordingWindowHost() override
    {
        UpdateWindow::setHost(nullptr);
        delete m_content;
    }

    void present(bool activate, const QUrl &qml, std::function<void()> onClose, Content content) override
    {
        // Presenting over an open window closes that one first, so its on-close action runs before
        // the new action replaces it.
        if (isOpen())
            close();
        ++presented;
        lastActivate = activate;
        lastQml = qml;
        m_onClose = std::move(onClose);
        m_open = true;
        // The content outlives close() and goes only here or in the destructor. The QPointer is
        // null if something else deleted it already, which makes the delete harmless.
        delete m_content;
        m_content = content([this] { close(); });
    }
    void bringToFront() override { ++broughtToFront; }

    bool isOpen() const { return m_open; }
    void close()
    {
        if (!m_open)
            return;
        // Cleared before the action runs, so an action that calls close() again returns at the
        // check above and the close counts once.
        m_open = false;
        ++closed;
        // The exchange empties the member first, so an action that presents a new window doesn't
        // lose the one stored for it.
        if (auto onClose = std::exchange(m_onClose, {}))
            onClose();
    }
    QObject *content() const { return m_content; }

    int presented = 0;
    int broughtToFront = 0;
    int closed = 0;
    bool lastActivate = false;
    QUrl lastQml;

private:
    bool m_open = false;
    std::function<void()> m_onClose;
    QPointer<QObject> m_content;
};

// Blocks handed to the driver that record how they were used.
struct BlockLog {
    QList<Choice> replies;
    int cancellations = 0;
    int acknowledgements = 0;
    int retries = 0;
    int droppedReplies = 0;

    Reply reply()
    {
        return Reply([this](Choice choice) { replies.append(choice); }, [this] { ++droppedReplies; });
    }
    Action cancellation()
    {
        return Action([this] { ++cancellations; });
    }
    Action acknowledgement()
    {
        return Action([this] { ++acknowledgements; });
    }
    Action retry()
    {
        return Action::repeating([this] { ++retries; });
    }
};

// An updater over the scripted backend with a recording window.
struct ScriptedFixture {
    // Declared before the updater so that it is registered before the updater is made and outlives
    // it.
    RecordingWindowHost host;
    ScriptedUpdater *backend = nullptr;
    std::unique_ptr<Updater> updater;
    BlockLog log;

    explicit ScriptedFixture(std::optional<UpdateError> startError = std::nullopt,
                             std::optional<QDateTime> lastCheck = std::nullopt)
    {
        updater = std::make_unique<Updater>(
            Updater::Configuration{ScriptedUpdater::factory(&backend, startError, lastCheck), std::nullopt,
                                   QStringLiteral("Pelmora")});
    }
    UpdateDriver &driver() { return updater->driver(); }

    static UpdateItem item(const QString &version, bool critical = false, bool informationOnly = false,
                           const QUrl &info = {})
    {
        UpdateItem item;
        item.displayVersionString = version;
        item.isCritical = critical;
        item.isInformationOnly = informationOnly;
        item.infoURL = info;
        return item;
    }
};
