/*
 * Decodes WAVE files into memory and plays them from a thread of their own. A call to play()
 * queues a block that sets the engine up if needed, looks the name up in m_players, starts the
 * engine and schedules the voice. Setup runs loadSound() and decodeWave() for each table entry and
 * keeps the index attach() returns. The engine and the name table are touched on the queue only,
 * so they have no lock. Sinks come and go with start() and pause(), while voices stay.
 */
#include "CorvelKit/SoundPlayer.h"

#include <QAudioDevice>
#include <QAudioSink>
#include <QBuffer>
#include <QFile>
#include <QMediaDevices>
#include <QThread>
#include <QTimer>
#include <QtEndian>

#include <vector>

namespace CorvelKit {

// Counts whole frames, rounding down: 1002 bytes of 16-bit stereo at 4 bytes a frame give 250. An
// unset format has no frame size and gives 0 instead of a division by zero.
qint64 DecodedSound::frameCount() const
{
    const int bytes = format.bytesPerFrame();
    return bytes > 0 ? samples.size() / bytes : 0;
}

namespace {
quint16 le16(const char *p)
{
    return qFromLittleEndian<quint16>(p);
}

quint32 le32(const char *p)
{
    return qFromLittleEndian<quint32>(p);
}
} // namespace

// Walks the chunks after the 12-byte header, skipping unknown ones. The first data chunk wins,
// while a later format chunk replaces an earlier one.
std::optional<DecodedSound> decodeWave(const QByteArray &file)
{
    if (file.size() < 12 || !file.startsWith("RIFF") || file.mid(8, 4) != "WAVE")
        return std::nullopt;
    std::optional<QAudioFormat> format;
    QByteArray data;
    bool haveData = false;
    qsizetype at = 12;
    while (at + 8 <= file.size()) {
        const QByteArray id = file.mid(at, 4);
        const quint32 length = le32(file.constData() + at + 4);
        const qsizetype body = at + 8;
        // The declared length may exceed what is left of the file: 1000 declared with 600 left
        // reads 600, so a file cut short still yields sound.
        const qsizetype available = std::min<qsizetype>(length, file.size() - body);
        if (id == "fmt ") {
            if (available < 16)
                return std::nullopt;
            const char *p = file.constData() + body;
            quint16 tag = le16(p);
            const int channels = le16(p + 2);
            // A rate above the int range turns negative here and is refused by the lower limit
            // below.
            const int rate = int(le32(p + 4));
            const int bits = le16(p + 14);
            // WAVE_FORMAT_EXTENSIBLE names the real format in its sub-format's first two bytes.
            if (tag == 0xFFFE && available >= 26)
                tag = le16(p + 24);
            QAudioFormat::SampleFormat sample = QAudioFormat::Unknown;
            if (tag == 1 && bits == 8)
                sample = QAudioFormat::UInt8;
            else if (tag == 1 && bits == 16)
                sample = QAudioFormat::Int16;
            else if (tag == 1 && bits == 32)
                sample = QAudioFormat::Int32;
            else if (tag == 3 && bits == 32)
                sample = QAudioFormat::Float;
            if (sample == QAudioFormat::Unknown || channels < 1 || channels > 8 || rate < 1000 || rate > 384000)
                return std::nullopt;
            QAudioFormat f;
            f.setSampleFormat(sample);
            f.setChannelCount(channels);
            f.setSampleRate(rate);
            format = f;
        } else if (id == "data" && !haveData) {
            data = file.mid(body, available);
            haveData = true;
        }
        // Chunks are padded to an even length.
        at = body + qsizetype(length) + (length & 1);
    }
    if (!format || !haveData)
        return std::nullopt;
    DecodedSound sound{*format, data};
    // A file cut short keeps its whole frames.
    sound.samples.truncate(sound.frameCount() * format->bytesPerFrame());
    if (sound.frameCount() == 0)
        return std::nullopt;
    return sound;
}

std::optional<DecodedSound> loadSound(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // Feedback sounds are short; anything large is not one of ours.
    constexpr qint64 largest = 8 * 1024 * 1024;
    if (file.size() > largest)
        return std::nullopt;
    return decodeWave(file.readAll());
}

namespace {
// Blocks are posted as events to m_context, which lives on m_thread, so that thread's event loop
// runs them one by one in posting order.
class ThreadQueue final : public SerialQueue
{
public:
    explicit ThreadQueue(const QString &name)
    {
        m_thread.setObjectName(name);
        m_context = new QObject;
        m_context->moveToThread(&m_thread);
        m_thread.start(QThread::HighPriority);
    }

    ~ThreadQueue() override
    {
        finish();
        // finish() has ended the thread, so no block can be running on the context when it is
        // deleted from here.
        delete m_context;
    }

    void finish() override
    {
        if (m_thread.isFinished())
            return;
        // Queued last, so it runs after every block already queued.
        QMetaObject::invokeMethod(m_context, [] { QThread::currentThread()->quit(); }, Qt::QueuedConnection);
        m_thread.wait();
    }

    void async(std::function<void()> block) override
    {
        // Queued explicitly, so a block that calls async() from the queue's own thread has its new
        // block run later, not nested inside it.
        QMetaObject::invokeMethod(m_context, std::move(block), Qt::QueuedConnection);
    }

    void after(std::chrono::milliseconds delay, std::function<void()> block) override
    {
        QObject *context = m_context;
        // The timer is set from within a block on the queue, so the delay counts from when that
        // block runs, after whatever was queued before it.
        QMetaObject::invokeMethod(
            m_context,
            [context, delay, block = std::move(block)]() mutable {
                QTimer::singleShot(delay, Qt::PreciseTimer, context, std::move(block));
            },
            Qt::QueuedConnection);
    }

private:
    QThread m_thread;
    QObject *m_context = nullptr;
};

// One QAudioSink per sound, reading the decoded samples from memory. Sinks exist only
// while the engine runs: pausing releases them (and the device), starting makes them
// again on the default output of the moment.
class AudioEngine final : public SoundEngine
{
public:
    AudioEngine()
    {
        // With m_devices as the context, the handler runs on the thread that made the engine, the
        // player's queue. The sinks are bound to the device they were made for, so they are
        // dropped first and the next play() makes new ones.
        QObject::connect(&m_devices, &QMediaDevices::audioOutputsChanged, &m_devices, [this] {
            releaseSinks();
            if (onConfigurationChange)
                onConfigurationChange();
        });
    }

    ~AudioEngine() override { releaseSinks(); }

    int attach(const DecodedSound &sound) override
    {
        // The sink keeps a pointer to the buffer, so voices sit behind unique_ptr and stay put
        // when the vector grows. None is removed, so an index remains valid for the engine's
        // lifetime.
        auto voice = std::make_unique<Voice>();
        voice->sound = sound;
        voice->buffer.setData(voice->sound.samples);
        m_voices.push_back(std::move(voice));
        return int(m_voices.size()) - 1;
    }

    bool isRunning() const override { return m_running; }

    bool start() override
    {
        const QAudioDevice device = QMediaDevices::defaultAudioOutput();
        if (device.isNull())
            return false;
        for (auto &voice : m_voices) {
            // A voice whose format the device does not support gets no sink and stays silent,
            // while start() still succeeds for the others.
            if (!voice->sink && device.isFormatSupported(voice->sound.format))
                voice->sink = new QAudioSink(device, voice->sound.format);
        }
        m_running = true;
        return true;
    }

    void pause() override { releaseSinks(); }

    void setVolume(int voice, float volume) override
    {
        if (Voice *v = at(voice))
            v->volume = volume;
    }

    void schedule(int voice) override
    {
        Voice *v = at(voice);
        if (!v || !v->sink)
            return;
        // The sink lets go of the buffer before it is closed. Reopening puts the buffer back at
        // its start, so a repeated sound plays from the first sample.
        v->sink->stop();
        v->buffer.close();
        v->buffer.open(QIODevice::ReadOnly);
        v->sink->setVolume(v->volume);
        v->sink->start(&v->buffer);
    }

    bool isPlaying(int voice) const override
    {
        const Voice *v = at(voice);
        return v && v->sink && v->sink->state() == QAudio::ActiveState;
    }

    void play(int voice) override
    {
        // A scheduled sink plays by itself; one that failed to start stays silent.
        Q_UNUSED(voice);
    }

    void stop(int voice) override
    {
        if (Voice *v = at(voice); v && v->sink)
            v->sink->stop();
    }

private:
    struct Voice {
        DecodedSound sound;
        QBuffer buffer;
        QAudioSink *sink = nullptr;
        float volume = 1;
    };

    Voice *at(int voice) const
    {
        return voice >= 0 && voice < int(m_voices.size()) ? m_voices[size_t(voice)].get() : nullptr;
    }

    void releaseSinks()
    {
        for (auto &voice : m_voices) {
            if (voice->sink) {
                voice->sink->stop();
                delete voice->sink;
                voice->sink = nullptr;
            }
        }
        m_running = false;
    }

    QMediaDevices m_devices;
    std::vector<std::unique_ptr<Voice>> m_voices;
    bool m_running = false;
};
} // namespace

std::unique_ptr<SerialQueue> makeThreadQueue(const QString &name)
{
    return std::make_unique<ThreadQueue>(name);
}

std::unique_ptr<SoundEngine> makeAudioEngine()
{
    return std::make_unique<AudioEngine>();
}

SoundPlayer::SoundPlayer(std::unique_ptr<SerialQueue> queue, EngineFactory makeEngine)
    : m_queue(std::move(queue)), m_makeEngine(std::move(makeEngine))
{
}

std::unique_ptr<SoundPlayer> SoundPlayer::createDefault()
{
    // The multimedia layer is made here, on the calling (main) thread, rather than
    // first from the player's thread, which ends before the application does.
    QMediaDevices::audioOutputs();
    return std::make_unique<SoundPlayer>(makeThreadQueue(QStringLiteral("CorvelKit.SoundPlayer")), makeAudioEngine);
}

SoundPlayer::~SoundPlayer()
{
    // The engine's objects live on the queue's thread: tear them down there, after
    // whatever is still queued, and wait. Idle pauses not yet due go with the queue.
    m_queue->async([this] {
        m_engine.reset();
        m_players.clear();
    });
    // The queued blocks hold a plain pointer to this player, so its members must stay intact until
    // this wait is over.
    m_queue->finish();
}

void SoundPlayer::preload(const SoundTable &table)
{
    m_queue->async([this, table] { setUpEngine(table); });
}

void SoundPlayer::play(const QString &name, const SoundTable &table, float volume)
{
    m_queue->async([this, name, table, volume] {
        setUpEngine(table);
        const auto found = m_players.constFind(name);
        if (!m_engine || found == m_players.cend())
            return;
        if (!m_engine->isRunning() && !m_engine->start())
            return;
        const int voice = *found;
        m_engine->setVolume(voice, volume);
        m_engine->schedule(voice);
        if (!m_engine->isPlaying(voice))
            m_engine->play(voice);
        scheduleIdlePause();
    });
}

// Does its work once: when an engine exists, later tables are ignored, so the first one fixes
// which names can play. If the factory returns null, the next call tries again.
void SoundPlayer::setUpEngine(const SoundTable &table)
{
    if (m_engine || !m_makeEngine)
        return;
    std::unique_ptr<SoundEngine> engine = m_makeEngine();
    if (!engine)
        return;
    for (auto it = table.cbegin(); it != table.cend(); ++it) {
        const std::optional<DecodedSound> sound = loadSound(it.value());
        if (!sound)
            continue;
        const int voice = engine->attach(*sound);
        if (voice >= 0)
            m_players.insert(it.key(), voice);
    }
    // The engine goes before the player does, so its handler may hold the player.
    engine->onConfigurationChange = [this] { engineConfigurationChanged(); };
    m_engine = std::move(engine);
}

void SoundPlayer::scheduleIdlePause()
{
    // Plays at 0 s and 3 s get generations 1 and 2. The pause due at 5 s holds 1, finds 2 and does
    // nothing; the one due at 8 s matches and releases the output.
    const qint64 generation = ++m_plays;
    // Pending pauses are never cancelled: a later play moves the generation on, and
    // they find it changed.
    m_queue->after(idlePause, [this, generation] {
        if (m_plays == generation && m_engine)
            m_engine->pause();
    });
}

void SoundPlayer::engineConfigurationChanged()
{
    m_queue->async([this] { stopPlayers(); });
}

void SoundPlayer::stopPlayers()
{
    if (!m_engine)
        return;
    for (int voice : std::as_const(m_players))
        m_engine->stop(voice);
}

} // namespace CorvelKit
