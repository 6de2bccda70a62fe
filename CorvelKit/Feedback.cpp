/*
 * Acknowledges user actions with a haptic, a sound or both, and offers this to C++ and QML. An
 * event's raw value is the key that ties everything together: it names the wav file, indexes the
 * sound table and is what the player is asked for. One player, made on first use, serves the whole
 * process and sits behind a mutex with its factory. The QML singleton and the trigger object both
 * end in Feedback::play, after checking that the event is a known one.
 */
#include "CorvelKit/Feedback.h"

#include "CorvelKit/resource_bundle_accessor.h"
#include "Platform/UserDefaults.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <mutex>

namespace CorvelKit {

namespace {
const QList<FeedbackEvent> events = {FeedbackEvent::Start, FeedbackEvent::Stop,      FeedbackEvent::Success,
                                     FeedbackEvent::Error, FeedbackEvent::Snap,      FeedbackEvent::Selection,
                                     FeedbackEvent::Celebrate};

// The lock guards the other three fields.
struct SharedPlayer {
    std::mutex lock;
    Feedback::PlayerFactory factory = [] { return SoundPlayer::createDefault(); };
    std::unique_ptr<SoundPlayer> player;
    bool cleanupRegistered = false;
};

SharedPlayer &shared()
{
    static SharedPlayer state;
    return state;
}

// The player's thread and audio objects go while the application object still exists.
void dropSharedPlayer()
{
    // Declared outside the locked block so that the player is destroyed after the mutex is
    // released; its destructor may take time or call back into this code.
    std::unique_ptr<SoundPlayer> player;
    {
        std::lock_guard guard(shared().lock);
        player = std::move(shared().player);
    }
}

// Creates the player under the lock, so two callers cannot make two. The factory must not call
// back into this state, as the mutex is not recursive. If it returns null, the next call tries
// again. The pointer handed out stays valid only until the player is dropped or the factory
// replaced.
SoundPlayer *sharedPlayer()
{
    SharedPlayer &state = shared();
    std::lock_guard guard(state.lock);
    if (!state.player && state.factory) {
        state.player = state.factory();
        // Qt keeps each routine it is given, so a player remade after a factory change must not
        // register a second time.
        if (!state.cleanupRegistered) {
            qAddPostRoutine(dropSharedPlayer);
            state.cleanupRegistered = true;
        }
    }
    return state.player.get();
}
} // namespace

QString rawValue(FeedbackEvent event)
{
    switch (event) {
    case FeedbackEvent::Start:
        return QStringLiteral("start");
    case FeedbackEvent::Stop:
        return QStringLiteral("stop");
    case FeedbackEvent::Success:
        return QStringLiteral("success");
    case FeedbackEvent::Error:
        return QStringLiteral("error");
    case FeedbackEvent::Snap:
        return QStringLiteral("snap");
    case FeedbackEvent::Selection:
        return QStringLiteral("selection");
    case FeedbackEvent::Celebrate:
        return QStringLiteral("celebrate");
    }
    return {};
}

std::optional<FeedbackEvent> feedbackEvent(const QString &rawValue)
{
    for (FeedbackEvent event : events) {
        // Qualified because the parameter hides the function of the same name.
        if (CorvelKit::rawValue(event) == rawValue)
            return event;
    }
    return std::nullopt;
}

const QList<FeedbackEvent> &allFeedbackEvents()
{
    return events;
}

std::optional<Platform::Haptics::Pattern> hapticPattern(FeedbackEvent event)
{
    switch (event) {
    case FeedbackEvent::Snap:
        return Platform::Haptics::Pattern::Alignment;
    case FeedbackEvent::Selection:
        return Platform::Haptics::Pattern::LevelChange;
    default:
        return std::nullopt;
    }
}

namespace Feedback {

bool playsSounds()
{
    return Platform::UserDefaults::standard().boolValue(QLatin1String(playsSoundsKey)).value_or(true);
}

void setPlaysSounds(bool plays)
{
    Platform::UserDefaults::standard().setValue(QLatin1String(playsSoundsKey), plays);
}

SoundTable soundTable(const QString &resourceBundle)
{
    SoundTable table;
    for (FeedbackEvent event : events) {
        const QString path = resourceBundle + QStringLiteral("/Sounds/") + rawValue(event) + QStringLiteral(".wav");
        // An event without a file is left out of the table, which is how soundFile() comes to
        // answer none.
        if (QFileInfo(path).isFile())
            table.insert(rawValue(event), path);
    }
    return table;
}

const SoundTable &sounds()
{
    static const SoundTable table = soundTable(kitResources());
    return table;
}

std::optional<QString> soundFile(FeedbackEvent event)
{
    const auto found = sounds().constFind(rawValue(event));
    if (found == sounds().cend())
        return std::nullopt;
    return *found;
}

void prepare()
{
    if (!playsSounds())
        return;
    if (SoundPlayer *player = sharedPlayer())
        player->preload(sounds());
}

void play(FeedbackEvent event)
{
    // Comes before the sound setting is read, so switching sounds off leaves the haptics working.
    if (const auto pattern = hapticPattern(event))
        Platform::Haptics::defaultPerformer().perform(*pattern);
    if (!playsSounds())
        return;
    if (SoundPlayer *player = sharedPlayer())
        player->play(rawValue(event), sounds(), volume);
}

void setPlayerFactory(PlayerFactory factory)
{
    std::unique_ptr<SoundPlayer> previous;
    {
        std::lock_guard guard(shared().lock);
        previous = std::move(shared().player);
        // Takes effect at the next sharedPlayer() call; with an empty factory that call returns
        // null and no sound plays.
        shared().factory = std::move(factory);
    }
}

} // namespace Feedback

FeedbackSingleton::FeedbackSingleton(QObject *parent) : QObject(parent), m_lastPlaysSounds(Feedback::playsSounds())
{
    connect(&Platform::UserDefaults::standard(), &Platform::UserDefaults::changed, this, [this](const QString &key) {
        if (key != QLatin1String(Feedback::playsSoundsKey))
            return;
        const bool plays = Feedback::playsSounds();
        // Writing the key need not change the answer: going from unset to true reads as true both
        // times, so nothing is emitted.
        if (plays == m_lastPlaysSounds)
            return;
        m_lastPlaysSounds = plays;
        emit playsSoundsChanged();
    });
}

void FeedbackSingleton::play(FeedbackEvent event)
{
    // A number from QML that names no event plays nothing.
    if (allFeedbackEvents().contains(event))
        Feedback::play(event);
}

void FeedbackTrigger::setEvent(FeedbackEvent event)
{
    if (m_event == event)
        return;
    m_event = event;
    emit eventChanged();
}

void FeedbackTrigger::setTrigger(const QVariant &trigger)
{
    if (m_trigger == trigger)
        return;
    m_trigger = trigger;
    // Emitted before playing, so a handler that changes the event here decides which one is
    // played.
    emit triggerChanged();
    // The first value, set while the object is being built, plays nothing.
    if (m_complete && allFeedbackEvents().contains(m_event))
        Feedback::play(m_event);
}

} // namespace CorvelKit
