#pragma once

#include <QAudioFormat>
#include <QByteArray>
#include <QHash>
#include <QMap>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace CorvelKit {

// A whole sound decoded into memory.
struct DecodedSound {
    QAudioFormat format;
    QByteArray samples;
    qint64 frameCount() const;
};

// RIFF/WAVE with integer PCM (8, 16 or 32 bit) or 32-bit float samples; none for
// anything else or a file without a single whole frame.
std::optional<DecodedSound> decodeWave(const QByteArray &file);
// Reads and decodes a file (resource paths included).
std::optional<DecodedSound> loadSound(const QString &path);

// Sound name (a feedback event's raw value) to file.
using SoundTable = QMap<QString, QString>;

// A serial queue: blocks run one after another on one thread, in order.
class SerialQueue
{
public:
    virtual ~SerialQueue() = default;
    virtual void async(std::function<void()> block) = 0;
    virtual void after(std::chrono::milliseconds delay, std::function<void()> block) = 0;
    // Runs what is queued and stops; later blocks and delayed blocks not yet due are
    // dropped. Called from outside the queue.
    virtual void finish() = 0;
};

// A queue on a thread of its own, finished when destroyed.
std::unique_ptr<SerialQueue> makeThreadQueue(const QString &name);

// One audio output with a voice per sound. Used only on the player's queue.
class SoundEngine
{
public:
    virtual ~SoundEngine() = default;
    // A voice for the sound, or -1 when the engine cannot take it.
    virtual int attach(const DecodedSound &sound) = 0;
    virtual bool isRunning() const = 0;
    // False when there is nothing to play on (no audio device).
    virtual bool start() = 0;
    // Releases the output; voices and their sounds stay.
    virtual void pause() = 0;
    virtual void setVolume(int voice, float volume) = 0;
    // Queues the whole sound on its voice, cutting off what the voice still plays.
    virtual void schedule(int voice) = 0;
    virtual bool isPlaying(int voice) const = 0;
    virtual void play(int voice) = 0;
    virtual void stop(int voice) = 0;

    // Called, on any thread, when the audio configuration changes (another device…).
    std::function<void()> onConfigurationChange;
};

// The engine over Qt Multimedia: one audio sink per sound on the default output.
std::unique_ptr<SoundEngine> makeAudioEngine();

// Plays the kit's sounds. Everything that touches the engine runs on the player's own
// serial queue, so callers only queue work and return at once. The engine is set up on
// first use (every sound decoded once), started on demand and paused 5 s after the
// last sound. Blocks refer to the player directly: destroy it from outside its queue;
// the destructor lets the queue finish what it holds first.
class SoundPlayer
{
public:
    using EngineFactory = std::function<std::unique_ptr<SoundEngine>()>;

    SoundPlayer(std::unique_ptr<SerialQueue> queue, EngineFactory makeEngine);
    // Over makeThreadQueue("CorvelKit.SoundPlayer") and makeAudioEngine().
    static std::unique_ptr<SoundPlayer> createDefault();
    ~SoundPlayer();
    SoundPlayer(const SoundPlayer &) = delete;
    SoundPlayer &operator=(const SoundPlayer &) = delete;

    static constexpr std::chrono::milliseconds idlePause{5000};

    void preload(const SoundTable &table);
    void play(const QString &name, const SoundTable &table, float volume);

private:
    void setUpEngine(const SoundTable &table);
    void scheduleIdlePause();
    void engineConfigurationChanged();
    void stopPlayers();

    std::unique_ptr<SerialQueue> m_queue;
    EngineFactory m_makeEngine;
    // Queue only:
    std::unique_ptr<SoundEngine> m_engine;
    QHash<QString, int> m_players;
    qint64 m_plays = 0;
};

} // namespace CorvelKit
