#pragma once

#include "CorvelKit/SoundPlayer.h"
#include "Platform/session/Haptics.h"

#include <QObject>
#include <QQmlParserStatus>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>
#include <optional>

namespace CorvelKit {

namespace FeedbackEvents {
Q_NAMESPACE
QML_NAMED_ELEMENT(FeedbackEvent)

// The user actions the kit acknowledges. Each one's raw value names its sound file.
enum class FeedbackEvent { Start, Stop, Success, Error, Snap, Selection, Celebrate };
Q_ENUM_NS(FeedbackEvent)
} // namespace FeedbackEvents

using FeedbackEvents::FeedbackEvent;

// "start", "stop", "success", "error", "snap", "selection", "celebrate".
QString rawValue(FeedbackEvent event);
// Only an exact raw value (letter case included) gives an event.
std::optional<FeedbackEvent> feedbackEvent(const QString &rawValue);
// Every event in declaration order.
const QList<FeedbackEvent> &allFeedbackEvents();
// snap: alignment, selection: level change; the others have none.
std::optional<Platform::Haptics::Pattern> hapticPattern(FeedbackEvent event);
inline size_t qHash(FeedbackEvent event, size_t seed = 0)
{
    return ::qHash(rawValue(event), seed);
}

namespace Feedback {

inline constexpr char playsSoundsKey[] = "playsFeedbackSounds";
inline constexpr float volume = 0.35f;

// The user's setting in the standard user defaults; on unless it holds the Bool false.
bool playsSounds();
void setPlaysSounds(bool plays);

// The kit's sound files by event raw value: "<raw value>.wav" in the Sounds folder of
// the kit's resources, for the events that have one. Built once.
const SoundTable &sounds();
SoundTable soundTable(const QString &resourceBundle);
// The file of one event, or none.
std::optional<QString> soundFile(FeedbackEvent event);

// With sounds on, makes the shared player and has it decode the sounds off the main
// thread; with sounds off, nothing at all. Main thread.
void prepare();
// The event's haptic, then (sounds on) its sound, queued. Main thread; returns at once.
void play(FeedbackEvent event);

// What makes the shared player on first use. Installing another drops the current
// player, so tests can watch a fresh one being made.
using PlayerFactory = std::function<std::unique_ptr<SoundPlayer>()>;
void setPlayerFactory(PlayerFactory factory);

} // namespace Feedback

// QML's `Feedback`: play(event) and the sounds setting for the settings switch.
class FeedbackSingleton : public QObject
{
    Q_OBJECT
    QML_NAMED_ELEMENT(Feedback)
    QML_SINGLETON
    Q_PROPERTY(bool playsSounds READ playsSounds WRITE setPlaysSounds NOTIFY playsSoundsChanged)
public:
    explicit FeedbackSingleton(QObject *parent = nullptr);

    bool playsSounds() const { return Feedback::playsSounds(); }
    void setPlaysSounds(bool plays) { Feedback::setPlaysSounds(plays); }

    Q_INVOKABLE void play(CorvelKit::FeedbackEvents::FeedbackEvent event);

signals:
    void playsSoundsChanged();

private:
    bool m_lastPlaysSounds = true;
};

// Plays `event` on each change of `trigger` after its first value:
//     FeedbackTrigger { event: FeedbackEvent.Selection; trigger: picker.currentIndex }
class FeedbackTrigger : public QObject, public QQmlParserStatus
{
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT
    Q_PROPERTY(CorvelKit::FeedbackEvents::FeedbackEvent event READ event WRITE setEvent NOTIFY eventChanged)
    Q_PROPERTY(QVariant trigger READ trigger WRITE setTrigger NOTIFY triggerChanged)
public:
    using QObject::QObject;

    FeedbackEvent event() const { return m_event; }
    void setEvent(FeedbackEvent event);
    QVariant trigger() const { return m_trigger; }
    void setTrigger(const QVariant &trigger);

    void classBegin() override {}
    void componentComplete() override { m_complete = true; }

signals:
    void eventChanged();
    void triggerChanged();

private:
    FeedbackEvent m_event = FeedbackEvent::Selection;
    QVariant m_trigger;
    bool m_complete = false;
};

} // namespace CorvelKit
