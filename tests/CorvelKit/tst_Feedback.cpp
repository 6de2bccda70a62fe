/*
 * Checks feedback events from the stored sound setting through haptics, sound table and player
 * down to WAVE decoding, without a sound card or real waiting. Most player tests hand SoundPlayer
 * a queue that the test drives by hand and an engine that only records calls in a shared
 * EngineLog. A play therefore has no effect on the log until the test runs or advances the queue.
 * Tests of Feedback itself go through its shared player, whose factory, stored setting and haptic
 * record are reset before each test. Two tests near the end use the real thread queue and the
 * default player instead.
 */
#include "CorvelKit/Feedback.h"
#include "CorvelKit/resource_bundle_accessor.h"
#include "Platform/UserDefaults.h"
#include "support/TestEnvironment.h"

#include <QFile>
#include <QSignalSpy>
#include <QThread>
#include <QtEndian>

#include <deque>

using namespace CorvelKit;
using Platform::Haptics::Pattern;

namespace {
// A serial queue on the test's own thread and on a clock of its own.
class ManualQueue final : public SerialQueue
{
public:
    void async(std::function<void()> block) override
    {
        // Work handed in after finish() is dropped. Blocks posted while finish() is still draining
        // are accepted, because the flag is set only after the drain.
        if (!m_finished)
            m_pending.push_back(std::move(block));
    }
    void after(std::chrono::milliseconds delay, std::function<void()> block) override
    {
        // Stores an absolute due time on the manual clock, so a 5000 ms delay asked for at 4000 is
        // due at 9000. The running number keeps blocks with equal due times in posting order.
        if (!m_finished)
            m_timed.push_back({m_now + delay.count(), m_order++, std::move(block)});
    }
    void finish() override
    {
        // Draining comes before the flag, so pending blocks and whatever they post still run.
        // Delayed blocks are then discarded without running, including ones added during the
        // drain.
        run();
        m_finished = true;
        m_timed.clear();
    }

    void run()
    {
        while (!m_pending.empty()) {
            // The block leaves the queue before it is called, because it may itself call async()
            // and change m_pending. Blocks added that way run in this same loop.
            auto block = std::move(m_pending.front());
            m_pending.pop_front();
            block();
        }
    }
    // Moves the clock on, running each delayed block at its time.
    void advance(qint64 milliseconds)
    {
        // The target is fixed up front, since m_now moves during the loop and blocks can add new
        // delayed work that also falls inside the span.
        const qint64 target = m_now + milliseconds;
        // Pending work runs first, at the old time, so delays it asks for count from before the
        // clock moves.
        run();
        for (;;) {
            // A linear search for the earliest block, repeated on each pass because the last block
            // may have added or cleared entries. Nothing has to keep m_timed sorted.
            auto next = std::min_element(m_timed.begin(), m_timed.end(), [](const Timed &a, const Timed &b) {
                return a.due != b.due ? a.due < b.due : a.order < b.order;
            });
            // A block due exactly at the target still runs. With the clock at 8999, advance(1)
            // fires one due at 9000.
            if (next == m_timed.end() || next->due > target)
                break;
            // The clock stands at the block's own due time while it runs, so a delay it asks for
            // is measured from there and not from the target.
            m_now = next->due;
            auto block = std::move(next->block);
            // Moved out and erased before the call, because the block may call after(), which can
            // reallocate the vector and invalidate the iterator.
            m_timed.erase(next);
            block();
            // Work the delayed block posted runs at the same clock time, before any later delayed
            // block.
            run();
        }
        m_now = target;
    }
    // Counts delayed blocks still waiting. The tests use it to see whether a pause of the engine
    // has been planned.
    size_t timedCount() const { return m_timed.size(); }

private:
    struct Timed {
        qint64 due;
        int order;
        std::function<void()> block;
    };
    std::deque<std::function<void()>> m_pending;
    std::vector<Timed> m_timed;
    qint64 m_now = 0;
    int m_order = 0;
    bool m_finished = false;
};

// What the fake engine was asked to do, kept by the test.
struct EngineLog {
    int made = 0;
    // Counts attempts, so a start that fails is included.
    int starts = 0;
    int pauses = 0;
    // Set by a test to make start() report failure. It can be switched back between plays on the
    // same engine.
    bool failStart = false;
    bool running = false;
    // The three lists below grow together in attach(), and a voice number is an index into all of
    // them.
    QList<qint64> voiceFrames;   // by voice
    QList<bool> playing;         // by voice
    QList<float> volumes;        // by voice
    QStringList calls;           // "schedule 1", "play 1", "stop 0"…
    // Lets a test raise the engine's configuration change. Empty until the first attach() and
    // again once the engine is destroyed.
    std::function<void()> configurationChange;

    // Finds a voice by the length of its sound, which works because the test sounds have different
    // frame counts. Gives -1 when no such sound was attached.
    int voiceWithFrames(qint64 frames) const { return int(voiceFrames.indexOf(frames)); }
};

// Records requests and keeps just enough state to answer isRunning() and isPlaying(). A sound does
// not end by itself here: a voice counts as playing from play() until stop(), however far the
// manual clock moves.
class FakeEngine final : public SoundEngine
{
public:
    explicit FakeEngine(std::shared_ptr<EngineLog> log) : m_log(std::move(log)) { ++m_log->made; }
    // The log is shared and can outlive the engine, so the callback holding this engine's address
    // has to go with it.
    ~FakeEngine() override { m_log->configurationChange = nullptr; }

    int attach(const DecodedSound &sound) override
    {
        // Called once for each decoded sound. The frame count is what lets a test recognise the
        // voice later.
        m_log->voiceFrames.append(sound.frameCount());
        m_log->playing.append(false);
        m_log->volumes.append(1);
        m_log->configurationChange = [this] { onConfigurationChange(); };
        // The index of the entry just added, so voices are numbered from 0 in the order they are
        // attached.
        return int(m_log->voiceFrames.size()) - 1;
    }
    bool isRunning() const override { return m_log->running; }
    bool start() override
    {
        ++m_log->starts;
        if (m_log->failStart)
            return false;
        m_log->running = true;
        return true;
    }
    void pause() override
    {
        ++m_log->pauses;
        m_log->running = false;
    }
    void setVolume(int voice, float volume) override { m_log->volumes[voice] = volume; }
    // Scheduling leaves the playing flag alone, so the log can tell a rescheduled voice from one
    // that was also told to play.
    void schedule(int voice) override { m_log->calls << QStringLiteral("schedule %1").arg(voice); }
    bool isPlaying(int voice) const override { return m_log->playing[voice]; }
    void play(int voice) override
    {
        m_log->playing[voice] = true;
        m_log->calls << QStringLiteral("play %1").arg(voice);
    }
    void stop(int voice) override
    {
        m_log->playing[voice] = false;
        m_log->calls << QStringLiteral("stop %1").arg(voice);
    }

private:
    std::shared_ptr<EngineLog> m_log;
};

// A player of its own for one test, independent of the shared player of Feedback. The log can be
// prepared, for example with failStart, before the queue first runs.
struct PlayerFixture {
    std::shared_ptr<EngineLog> log = std::make_shared<EngineLog>();
    ManualQueue *queue = nullptr;
    std::unique_ptr<SoundPlayer> player;

    PlayerFixture()
    {
        auto owned = std::make_unique<ManualQueue>();
        // The address is taken before ownership moves into the player, so this pointer may be used
        // only while the player lives.
        queue = owned.get();
        // The factory captures its own share of the log rather than the fixture, so every engine
        // it makes writes to the log the test reads.
        player = std::make_unique<SoundPlayer>(std::move(owned), [log = log] { return std::make_unique<FakeEngine>(log); });
    }
};

// Builds one RIFF chunk: four bytes of id, a little-endian size, the body, and a zero byte when
// the body is odd. The size leaves the padding out: "LIST" with "abc" says 3 but takes 12 bytes in
// all.
QByteArray chunk(const QByteArray &id, const QByteArray &body)
{
    QByteArray out = id;
    char size[4];
    qToLittleEndian<quint32>(quint32(body.size()), size);
    // The length is passed explicitly because the size bytes usually contain zeros, which would
    // end a C string early.
    out.append(size, 4).append(body);
    if (body.size() % 2)
        out.append('\0');
    return out;
}

// Builds the body of a "fmt " chunk, 16 bytes in the plain form and 40 in the extensible one.
// Nothing is validated, so tests can also describe formats the decoder must refuse.
QByteArray format(quint16 tag, quint16 channels, quint32 rate, quint16 bits, bool extensible = false)
{
    QByteArray body(extensible ? 40 : 16, '\0');
    char *p = body.data();
    // In the extensible form this field holds the marker 0xFFFE, and the real tag moves to the
    // start of the sub-format at offset 24.
    qToLittleEndian<quint16>(extensible ? 0xFFFE : tag, p);
    qToLittleEndian<quint16>(channels, p + 2);
    qToLittleEndian<quint32>(rate, p + 4);
    // Bytes per second. 22050 Hz mono at 16 bits gives 22050 * 1 * 16 / 8 = 44100.
    qToLittleEndian<quint32>(rate * channels * bits / 8, p + 8);
    // Bytes per frame, which relates data size to frame count: 2 channels of 32 bits give 8.
    qToLittleEndian<quint16>(quint16(channels * bits / 8), p + 12);
    qToLittleEndian<quint16>(bits, p + 14);
    if (extensible) {
        // Size of the extension after this field: 16 + 2 + 22 makes the 40 bytes.
        qToLittleEndian<quint16>(22, p + 16);
        qToLittleEndian<quint16>(tag, p + 24);
    }
    return body;
}

// "WAVE" counts as part of the RIFF body, so the outer size covers it and all chunks with their
// padding.
QByteArray wave(const QList<QByteArray> &chunks)
{
    QByteArray body = "WAVE";
    for (const QByteArray &c : chunks)
        body += c;
    return chunk("RIFF", body);
}

// A 16-bit mono sound of `frames` frames.
QByteArray pcm16(int frames)
{
    // One mono frame of 16 bits is two bytes, so 100 frames make 200 bytes of data. The sample
    // values do not matter to the tests.
    return wave({chunk("fmt ", format(1, 1, 22050, 16)), chunk("data", QByteArray(frames * 2, '\x10'))});
}

// Creates missing parent folders first, so callers can name a file in a "Sounds" folder that does
// not exist yet. The file is closed on return and can be read at once.
void writeFile(const QString &path, const QByteArray &contents)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(contents);
}

// Keeps the patterns in the order they were asked for, so tests can check both which haptics
// happened and how often.
class RecordingHaptics final : public Platform::Haptics::Performer
{
public:
    QList<Pattern> performed;
    void perform(Pattern pattern) override { performed.append(pattern); }
};
} // namespace

class FeedbackTest : public QObject
{
    Q_OBJECT

    QTemporaryDir files;
    // The lengths must stay distinct, because voiceWithFrames() identifies voices by them. Snap,
    // start, stop and celebrate are left out on purpose of the table, so they serve as events
    // without a sound.
    SoundTable table; // success: 100 frames, error: 200, selection: 300
    RecordingHaptics haptics;
    std::shared_ptr<EngineLog> sharedLog;
    // Set when the factory runs, so it belongs to the current test only once playersMade has
    // become 1.
    ManualQueue *sharedQueue = nullptr;
    int playersMade = 0;

    // The shared player of Feedback, over a manual queue and the fake engine.
    void installFakePlayer()
    {
        sharedLog = std::make_shared<EngineLog>();
        playersMade = 0;
        // The tests that expect playersMade to be 1 rely on a new factory taking the place of a
        // shared player made by an earlier test.
        Feedback::setPlayerFactory([this] {
            ++playersMade;
            auto queue = std::make_unique<ManualQueue>();
            sharedQueue = queue.get();
            return std::make_unique<SoundPlayer>(std::move(queue), [log = sharedLog] { return std::make_unique<FakeEngine>(log); });
        });
    }

private slots:
    void initTestCase()
    {
        const QString sounds = files.filePath(QStringLiteral("Sounds"));
        writeFile(sounds + QStringLiteral("/success.wav"), pcm16(100));
        writeFile(sounds + QStringLiteral("/error.wav"), pcm16(200));
        writeFile(sounds + QStringLiteral("/selection.wav"), pcm16(300));
        table = {{QStringLiteral("success"), sounds + QStringLiteral("/success.wav")},
                 {QStringLiteral("error"), sounds + QStringLiteral("/error.wav")},
                 {QStringLiteral("selection"), sounds + QStringLiteral("/selection.wav")}};
        // The performer is a member of this object, so cleanupTestCase() has to unregister it
        // before the object goes away.
        Platform::Haptics::setDefaultPerformer(&haptics);
    }

    void cleanupTestCase() { Platform::Haptics::setDefaultPerformer(nullptr); }

    void init()
    {
        haptics.performed.clear();
        // Removing the key, rather than storing true, starts each test from the absent state,
        // which reads as sounds on.
        Platform::UserDefaults::standard().remove(QLatin1String(Feedback::playsSoundsKey));
        installFakePlayer();
    }

    void eventsByRawValue()
    {
        QStringList raw;
        for (FeedbackEvent event : allFeedbackEvents())
            raw << rawValue(event);
        // Pins both the spelling and the order of the events. The spellings also name the sound
        // files and key the sound table.
        QCOMPARE(raw, (QStringList{"start", "stop", "success", "error", "snap", "selection", "celebrate"}));
        for (FeedbackEvent event : allFeedbackEvents())
            QCOMPARE(feedbackEvent(rawValue(event)), event);
        // Lookup is exact: a different case, a shortened name and a null string all give no event.
        QCOMPARE(feedbackEvent(QStringLiteral("Start")), std::nullopt);
        QCOMPARE(feedbackEvent(QStringLiteral("selectio")), std::nullopt);
        QCOMPARE(feedbackEvent(QString()), std::nullopt);
        // An event hashes like its raw value.
        QCOMPARE(qHash(FeedbackEvent::Snap), qHash(QStringLiteral("snap")));
    }

    // Only a stored Bool false turns sounds off. The text "false" and the number 0 are not Bools
    // and count as on.
    void soundsSetting_data()
    {
        QTest::addColumn<QVariant>("stored"); // invalid: key absent
        QTest::addColumn<bool>("plays");
        QTest::newRow("absent") << QVariant() << true;
        QTest::newRow("true") << QVariant(true) << true;
        QTest::newRow("false") << QVariant(false) << false;
        QTest::newRow("a text") << QVariant(QStringLiteral("false")) << true;
        QTest::newRow("a number") << QVariant(qint64(0)) << true;
    }
    void soundsSetting()
    {
        QFETCH(QVariant, stored);
        QFETCH(bool, plays);
        if (stored.isValid())
            QVERIFY(Platform::UserDefaults::standard().setValue(QLatin1String(Feedback::playsSoundsKey), stored));
        QCOMPARE(Feedback::playsSounds(), plays);

        // With sounds off only the haptic remains.
        Feedback::play(FeedbackEvent::Selection);
        QCOMPARE(haptics.performed, QList<Pattern>{Pattern::LevelChange});
        // The player is made during play() itself, before any queue runs, and not at all when
        // sounds are off.
        QCOMPARE(playersMade, plays ? 1 : 0);
    }

    void hapticsBelongToSnapAndSelectionOnly_data()
    {
        QTest::addColumn<FeedbackEvent>("event");
        QTest::addColumn<QList<Pattern>>("patterns");
        QTest::newRow("snap") << FeedbackEvent::Snap << QList<Pattern>{Pattern::Alignment};
        QTest::newRow("selection") << FeedbackEvent::Selection << QList<Pattern>{Pattern::LevelChange};
        QTest::newRow("success") << FeedbackEvent::Success << QList<Pattern>{};
        QTest::newRow("error") << FeedbackEvent::Error << QList<Pattern>{};
        QTest::newRow("celebrate") << FeedbackEvent::Celebrate << QList<Pattern>{};
    }
    void hapticsBelongToSnapAndSelectionOnly()
    {
        QFETCH(FeedbackEvent, event);
        QFETCH(QList<Pattern>, patterns);
        // With sounds off, the recorded patterns are the whole effect of the event, and the count
        // of players confirms that nothing else was set up.
        Feedback::setPlaysSounds(false);
        Feedback::play(event);
        QCOMPARE(haptics.performed, patterns);
        QCOMPARE(playersMade, 0);
    }

    void playQueuesTheEventsSoundAtTheKitsVolume()
    {
        Feedback::play(FeedbackEvent::Success);
        QVERIFY(haptics.performed.isEmpty());
        QCOMPARE(playersMade, 1);
        sharedQueue->run();
        // The kit's own sounds: the shipped table, every event with a file.
        QCOMPARE(sharedLog->voiceFrames.size(), Feedback::sounds().size());
        // Voices are attached in the table's own order, so the position of "success" in the table
        // is its voice number.
        const int voice = int(std::distance(Feedback::sounds().cbegin(), Feedback::sounds().constFind("success")));
        QCOMPARE(sharedLog->calls, (QStringList{QStringLiteral("schedule %1").arg(voice), QStringLiteral("play %1").arg(voice)}));
        QCOMPARE(sharedLog->volumes[voice], 0.35f);
    }

    void prepareWithSoundsOffMakesNothing()
    {
        Feedback::setPlaysSounds(false);
        Feedback::prepare();
        QCOMPARE(playersMade, 0);

        // Turned on later, the next play makes what is missing.
        Feedback::setPlaysSounds(true);
        Feedback::play(FeedbackEvent::Error);
        QCOMPARE(playersMade, 1);
        sharedQueue->run();
        QCOMPARE(sharedLog->made, 1);
        QCOMPARE(sharedLog->starts, 1);
        // One schedule and one play for the single event, so the earlier prepare() left nothing
        // behind to be played late.
        QCOMPARE(sharedLog->calls.size(), 2);
    }

    void prepareWithSoundsOnDecodesBeforeTheFirstPlay()
    {
        Feedback::prepare();
        QCOMPARE(playersMade, 1);
        sharedQueue->run();
        QCOMPARE(sharedLog->made, 1);
        QCOMPARE(sharedLog->voiceFrames.size(), Feedback::sounds().size());
        // Set up, not started: starting waits for a sound to play.
        QCOMPARE(sharedLog->starts, 0);
    }

    void feedbackTriggerPlaysOnLaterChangesOnly()
    {
        Feedback::setPlaysSounds(false);
        FeedbackTrigger trigger;
        // Values set between classBegin() and componentComplete() are the starting state and must
        // not play anything.
        trigger.classBegin();
        trigger.setEvent(FeedbackEvent::Snap);
        trigger.setTrigger(3);
        trigger.componentComplete();
        QVERIFY(haptics.performed.isEmpty());
        // Setting the same value again is not a change. The two calls after it are, 3 to 4 and 4
        // to "four", so exactly two patterns follow.
        trigger.setTrigger(3);
        QVERIFY(haptics.performed.isEmpty());
        trigger.setTrigger(4);
        trigger.setTrigger(QStringLiteral("four"));
        QCOMPARE(haptics.performed, (QList<Pattern>{Pattern::Alignment, Pattern::Alignment}));
    }

    void singletonAnnouncesTheSettingOnlyWhenItsMeaningChanges()
    {
        FeedbackSingleton feedback;
        QSignalSpy changed(&feedback, &FeedbackSingleton::playsSoundsChanged);
        QVERIFY(feedback.playsSounds());
        // Not a Bool: still on, so nothing changed.
        Platform::UserDefaults::standard().setValue(QLatin1String(Feedback::playsSoundsKey), QStringLiteral("no"));
        QCOMPARE(changed.count(), 0);
        feedback.setPlaysSounds(false);
        QCOMPARE(changed.count(), 1);
        QVERIFY(!feedback.playsSounds());
        // Storing false over false keeps the meaning, so the count stays at 1.
        feedback.setPlaysSounds(false);
        QCOMPARE(changed.count(), 1);
    }

    void kitShipsASoundForEveryEvent()
    {
        for (FeedbackEvent event : allFeedbackEvents()) {
            const std::optional<QString> file = Feedback::soundFile(event);
            QVERIFY2(file, qPrintable(rawValue(event)));
            QVERIFY(file->startsWith(kitResources() + QStringLiteral("/Sounds/")));
            // The file name must be the raw value exactly, which ties renaming an event to
            // renaming its file.
            QVERIFY(file->endsWith(QLatin1Char('/') + rawValue(event) + QStringLiteral(".wav")));
            QFile contents(*file);
            QVERIFY(contents.open(QIODevice::ReadOnly));
            QVERIFY2(contents.size() < 16 * 1024, "feedback sounds are short");
            // Decoding each file here matters because the player leaves unreadable sounds out
            // without an error, so a broken file would otherwise just be silent.
            const std::optional<DecodedSound> sound = loadSound(*file);
            QVERIFY(sound);
            QVERIFY(sound->frameCount() > 0);
        }
    }

    void soundTableLeavesOutEventsWithoutAFile()
    {
        QTemporaryDir bundle;
        writeFile(bundle.filePath(QStringLiteral("Sounds/snap.wav")), pcm16(10));
        writeFile(bundle.filePath(QStringLiteral("Sounds/stop.wav")), pcm16(10));
        // "Start" differs from the raw value in case and "other" is no event, so neither may enter
        // the table.
        writeFile(bundle.filePath(QStringLiteral("Sounds/Start.wav")), pcm16(10));
        writeFile(bundle.filePath(QStringLiteral("Sounds/other.wav")), pcm16(10));
        const SoundTable found = Feedback::soundTable(bundle.path());
        QCOMPARE(found.keys(), (QStringList{"snap", "stop"}));
        QCOMPARE(found.value("snap"), bundle.filePath(QStringLiteral("Sounds/snap.wav")));
    }

    void eventWithoutASoundNeverStartsTheEngine()
    {
        PlayerFixture f;
        // The table has no "snap", so the play finds no voice. Starting the engine anyway would
        // also plan a pause, hence the check that no delayed block waits.
        f.player->play(QStringLiteral("snap"), table, 0.35f);
        f.queue->run();
        // Set up (decoding what there is), then nothing more.
        QCOMPARE(f.log->made, 1);
        QCOMPARE(f.log->starts, 0);
        QVERIFY(f.log->calls.isEmpty());
        QCOMPARE(f.queue->timedCount(), size_t(0));
    }

    void theEnginePausesFiveSecondsAfterTheLastSound()
    {
        PlayerFixture f;
        f.player->play(QStringLiteral("success"), table, 0.35f);
        // The first play runs at 0 and plans its pause for 5000. The second runs at 4000 and plans
        // one for 9000.
        f.queue->advance(4000);
        f.player->play(QStringLiteral("error"), table, 0.35f);
        // Moves the clock to 8999, past the first pause at 5000 and one millisecond short of the
        // second.
        f.queue->advance(4999);
        // The pause of the first play found a later one and did nothing.
        QCOMPARE(f.log->pauses, 0);
        QVERIFY(f.log->running);
        f.queue->advance(1);
        QCOMPARE(f.log->pauses, 1);
        QVERIFY(!f.log->running);

        // Paused, not torn down: the next play starts the same engine again.
        f.player->play(QStringLiteral("success"), table, 0.35f);
        f.queue->run();
        QCOMPARE(f.log->made, 1);
        QCOMPARE(f.log->starts, 2);
    }

    void aSecondPlayCutsOffTheFirstAndOtherSoundsOverlap()
    {
        PlayerFixture f;
        f.player->play(QStringLiteral("selection"), table, 0.35f);
        f.queue->advance(100);
        f.player->play(QStringLiteral("selection"), table, 0.35f);
        f.player->play(QStringLiteral("success"), table, 0.35f);
        f.player->play(QStringLiteral("error"), table, 0.35f);
        f.queue->run();
        const int selection = f.log->voiceWithFrames(300), success = f.log->voiceWithFrames(100),
                  error = f.log->voiceWithFrames(200);
        // The second "selection" is scheduled without another play, because its voice is still
        // playing. The other two voices start beside it, and no stop appears.
        QCOMPARE(f.log->calls, (QStringList{QStringLiteral("schedule %1").arg(selection), QStringLiteral("play %1").arg(selection),
                                            QStringLiteral("schedule %1").arg(selection),
                                            QStringLiteral("schedule %1").arg(success), QStringLiteral("play %1").arg(success),
                                            QStringLiteral("schedule %1").arg(error), QStringLiteral("play %1").arg(error)}));
        QVERIFY(f.log->playing[success] && f.log->playing[error] && f.log->playing[selection]);
        // Four plays, one start: a running engine is not started again.
        QCOMPARE(f.log->starts, 1);
    }

    void afterAConfigurationChangeTheNextPlayIsHeard()
    {
        PlayerFixture f;
        f.player->play(QStringLiteral("success"), table, 0.35f);
        f.queue->run();
        // The system stops the engine and its nodes when the output changes.
        f.log->running = false;
        // Running the queue afterwards lets any work the player posted in response finish before
        // the checks.
        f.log->configurationChange();
        f.queue->run();
        QCOMPARE(f.log->playing, (QList<bool>{false, false, false}));
        // The first two calls are the schedule and play of "success". Three more means that voices
        // which had not played are stopped as well.
        QCOMPARE(f.log->calls.mid(2).size(), 3); // every node stopped
        f.log->calls.clear();

        f.player->play(QStringLiteral("success"), table, 0.35f);
        f.queue->run();
        // The voice must be told to play again, not just be scheduled. That depends on the stop
        // having cleared its playing flag.
        const int success = f.log->voiceWithFrames(100);
        QCOMPARE(f.log->starts, 2);
        QCOMPARE(f.log->calls, (QStringList{QStringLiteral("schedule %1").arg(success), QStringLiteral("play %1").arg(success)}));
    }

    void aFailedStartDropsThatPlayOnly()
    {
        PlayerFixture f;
        f.log->failStart = true;
        f.player->play(QStringLiteral("success"), table, 0.35f);
        f.queue->run();
        QVERIFY(f.log->calls.isEmpty());
        // No pause is planned for a start that failed, since the engine is not running.
        QCOMPARE(f.queue->timedCount(), size_t(0));
        f.log->failStart = false;
        f.player->play(QStringLiteral("success"), table, 0.35f);
        f.queue->run();
        // The failed attempt and the successful one. The dropped sound is not made up for: the two
        // calls belong to the second play.
        QCOMPARE(f.log->starts, 2);
        QCOMPARE(f.log->calls.size(), 2);
        QCOMPARE(f.queue->timedCount(), size_t(1));
    }

    void setUpHappensOnceWithTheFirstTable()
    {
        PlayerFixture f;
        SoundTable first = table;
        first.remove(QStringLiteral("error"));
        // This table fixes the set of voices. The later play passes a table that does have
        // "error", yet it is not loaded and the play is silent.
        f.player->preload(first);
        f.player->play(QStringLiteral("error"), table, 0.35f);
        f.queue->run();
        QCOMPARE(f.log->made, 1);
        QCOMPARE(f.log->voiceFrames.size(), 2);
        QVERIFY(f.log->calls.isEmpty());
    }

    void unreadableSoundsAreLeftOutAndTheRestLoad()
    {
        PlayerFixture f;
        SoundTable mixed = table;
        const QString broken = files.filePath(QStringLiteral("broken.wav"));
        writeFile(broken, "RIFF\x04\0\0\0WAVE");
        // One entry with a file that cannot be decoded and one with no file at all. Neither gets a
        // voice, and neither keeps the three good sounds from loading.
        mixed.insert(QStringLiteral("snap"), broken);
        mixed.insert(QStringLiteral("stop"), files.filePath(QStringLiteral("missing.wav")));
        f.player->play(QStringLiteral("snap"), mixed, 0.35f);
        f.player->play(QStringLiteral("success"), mixed, 0.35f);
        f.queue->run();
        QCOMPARE(f.log->voiceFrames.size(), 3);
        // Only "success" is heard, with one schedule and one play; the play of "snap" drops.
        QCOMPARE(f.log->calls.size(), 2);
    }

    void decodesTheWaveFilesTheKitUses_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<int>("frames"); // -1: refused
        QTest::addColumn<int>("sampleFormat");
        QTest::addColumn<int>("channels");

        // The same 40 bytes serve most rows, so the frame count follows from the frame size: 2
        // bytes give 20 frames, 4 give 10, 8 give 5.
        const QByteArray data16 = chunk("data", QByteArray(40, '\1'));
        QTest::newRow("16-bit mono") << wave({chunk("fmt ", format(1, 1, 22050, 16)), data16}) << 20
                                     << int(QAudioFormat::Int16) << 1;
        QTest::newRow("8-bit stereo") << wave({chunk("fmt ", format(1, 2, 8000, 8)), data16}) << 20
                                      << int(QAudioFormat::UInt8) << 2;
        QTest::newRow("float") << wave({chunk("fmt ", format(3, 1, 48000, 32)), data16}) << 10 << int(QAudioFormat::Float)
                               << 1;
        QTest::newRow("extensible 32-bit") << wave({chunk("fmt ", format(1, 2, 44100, 32, true)), data16}) << 5
                                           << int(QAudioFormat::Int32) << 2;
        // "abc" is followed by a padding byte that its size does not count. A reader that skips 3
        // bytes instead of 4 misses the data chunk.
        QTest::newRow("odd chunk before the data") << wave({chunk("fmt ", format(1, 1, 22050, 16)), chunk("LIST", "abc"), data16})
                                                   << 20 << int(QAudioFormat::Int16) << 1;
        QByteArray cut = wave({chunk("fmt ", format(1, 1, 22050, 16)), chunk("data", QByteArray(41, '\1'))});
        // Takes away the padding byte and 9 of the 41 data bytes. The header still says 41, but
        // the 32 bytes left make 16 frames.
        cut.chop(10);
        QTest::newRow("cut short keeps whole frames") << cut << 16 << int(QAudioFormat::Int16) << 1;
        QTest::newRow("no data") << wave({chunk("fmt ", format(1, 1, 22050, 16))}) << -1 << 0 << 0;
        // A data chunk that is present but empty is refused just like a missing one.
        QTest::newRow("no frames") << wave({chunk("fmt ", format(1, 1, 22050, 16)), chunk("data", {})}) << -1 << 0 << 0;
        QTest::newRow("24-bit") << wave({chunk("fmt ", format(1, 1, 22050, 24)), data16}) << -1 << 0 << 0;
        QTest::newRow("compressed") << wave({chunk("fmt ", format(2, 1, 22050, 4)), data16}) << -1 << 0 << 0;
        QTest::newRow("not a wave") << QByteArray("caff\0\1\0\0") << -1 << 0 << 0;
        QTest::newRow("empty") << QByteArray() << -1 << 0 << 0;
    }
    void decodesTheWaveFilesTheKitUses()
    {
        QFETCH(QByteArray, file);
        QFETCH(int, frames);
        QFETCH(int, sampleFormat);
        QFETCH(int, channels);
        const std::optional<DecodedSound> sound = decodeWave(file);
        // For refused files the format and channel columns are only fillers, so the check ends
        // here.
        if (frames < 0) {
            QVERIFY(!sound);
            return;
        }
        QVERIFY(sound);
        QCOMPARE(sound->frameCount(), frames);
        QCOMPARE(int(sound->format.sampleFormat()), sampleFormat);
        QCOMPARE(sound->format.channelCount(), channels);
    }

    void threadQueueRunsInOrderOffTheCallersThread()
    {
        std::unique_ptr<SerialQueue> queue = makeThreadQueue(QStringLiteral("CorvelKit.SoundPlayer"));
        QList<int> order;
        QList<QThread *> threads;
        bool late = false;
        for (int i = 0; i < 5; ++i)
            queue->async([&, i] {
                order.append(i);
                threads.append(QThread::currentThread());
            });
        // An hour's delay shows that finish() drops delayed work instead of waiting for it;
        // otherwise the test would hang here.
        queue->after(std::chrono::hours(1), [&] { late = true; });
        queue->finish();
        QCOMPARE(order, (QList<int>{0, 1, 2, 3, 4}));
        QVERIFY(threads.first() != QThread::currentThread());
        // All five blocks ran on one and the same thread.
        QCOMPARE(threads.count(threads.first()), 5);
        QVERIFY(!late);
    }

    void withoutAnAudioDeviceThePlayerStaysSilent()
    {
        // The tests run with no sound card: the real engine finds no output (or one that
        // fails), and plays simply drop.
        std::unique_ptr<SoundPlayer> player = SoundPlayer::createDefault();
        player->preload(Feedback::sounds());
        for (FeedbackEvent event : allFeedbackEvents())
            player->play(rawValue(event), Feedback::sounds(), Feedback::volume);
        // Destroys the player right after the plays were handed over. There is nothing to compare:
        // the test passes if all this returns without a crash or a hang.
        player.reset();
    }
};

PELMORA_TEST_MAIN_CORE(FeedbackTest)
#include "tst_Feedback.moc"
