#pragma once

#include <QColor>
#include <QList>
#include <QMetaType>
#include <QObject>
#include <QVariant>
#include <QtQml/qqmlregistration.h>
#include <QString>
#include <QStringList>

#include <array>
#include <compare>
#include <memory>
#include <optional>

namespace Platform {
class UserDefaults;
}

namespace CorvelKit {

// Release notes read from a Markdown changelog: "## <version>" starts a release,
// "### <kind>" a group of notes, "- <text>" a note. Releases keep the file's order.
struct Changelog {
    // QML reads these as numbers; the order is the order of sections everywhere.
    enum class Kind { Important, New, Improved, Fixed };

    struct Note {
        Kind kind = Kind::New;
        QString text;
        bool operator==(const Note &) const = default;
    };

    struct Release {
        QString version;
        QList<Note> notes;
        bool operator==(const Release &) const = default;
    };

    QList<Release> releases;

    bool operator==(const Changelog &) const = default;

    static constexpr std::array<Kind, 4> allKinds{Kind::Important, Kind::New, Kind::Improved, Kind::Fixed};
    static QString title(Kind kind);
    static QString symbol(Kind kind);
    static QColor tint(Kind kind, bool dark = false);

    // The application's resource "<name>.<extension>" (":/<name>.<extension>"); none when
    // it is missing, unreadable or not valid UTF-8.
    static std::optional<Changelog> load(const QString &name, const QString &extension);
    static std::optional<Changelog> loadFile(const QString &path);
    // Never fails: text that follows none of the rules only gives fewer releases.
    static Changelog fromMarkdown(QStringView markdown);

    // The releases later than `from` and not later than `upTo`, in file order.
    QList<Release> releasesAfter(QStringView from, QStringView upTo) const;

    // Version strings: numeric components split at ".", a pre-release label after "-"
    // sorting before the plain release, build metadata after "+" ignored.
    static std::weak_ordering compare(QStringView a, QStringView b);

    // Releases handed through QML: a QList<Release> as C++ wrapped it, or what QML
    // made of one on its way (a JS value, a list of releases); anything else is none.
    static QList<Release> releasesFrom(const QVariant &value);
};

} // namespace CorvelKit

// Handed to QML and through queued signals as one value.
Q_DECLARE_METATYPE(CorvelKit::Changelog::Release)
Q_DECLARE_METATYPE(QList<CorvelKit::Changelog::Release>)

namespace CorvelKit {

// The notes of some releases grouped by kind, in kind order, without empty kinds.
struct NotesGroup {
    Changelog::Kind kind = Changelog::Kind::New;
    QStringList notes;
    bool operator==(const NotesGroup &) const = default;
};
QList<NotesGroup> groupNotes(const QList<Changelog::Release> &releases);

// The what's-new view's staged entrance: `stage` steps from 1 to the number of note
// sections + 2, waiting 0.2 s after the first two steps and 0.09 s after the others,
// on the shared continuous clock. A cancelled wait sets the remaining stages at once.
class WhatsNewEntrance : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QVariant releases READ releasesVariant WRITE setReleasesVariant NOTIFY releasesChanged)
    Q_PROPERTY(int stage READ stage NOTIFY stageChanged)
    Q_PROPERTY(int lastStage READ lastStage NOTIFY releasesChanged)
    Q_PROPERTY(bool finished READ finished NOTIFY finishedChanged)
public:
    explicit WhatsNewEntrance(QObject *parent = nullptr);
    ~WhatsNewEntrance() override;

    void setReleases(const QList<Changelog::Release> &releases);
    QVariant releasesVariant() const { return QVariant::fromValue(m_releases); }
    void setReleasesVariant(const QVariant &releases);
    int stage() const { return m_stage; }
    int lastStage() const { return lastStage(m_releases); }
    bool finished() const { return m_finished; }

    static int lastStage(const QList<Changelog::Release> &releases) { return int(groupNotes(releases).size()) + 2; }
    // The wait after a step, in milliseconds.
    static int waitAfter(int step) { return step < 3 ? 200 : 90; }

    // Starts once; later calls do nothing.
    Q_INVOKABLE void start();
    // The view went away: the waits end, the stages are set at once.
    Q_INVOKABLE void cancel();
    // Entrances whose flow has not ended yet, in the whole process.
    static int runningFlows();

signals:
    void releasesChanged();
    void stageChanged();
    void finishedChanged();

private:
    void setStage(int stage);
    struct Run;

    QList<Changelog::Release> m_releases;
    int m_stage = 0;
    bool m_started = false;
    bool m_finished = false;
    std::shared_ptr<Run> m_run;
};

namespace WhatsNewLaunch {
inline constexpr char lastOpenedKey[] = "lastOpenedVersion";
// The running application's version; "0" when the build has none.
QString currentVersion();

struct Choice {
    QString from;
    QList<Changelog::Release> releases;
    bool operator==(const Choice &) const = default;
};
// What the launch would show: the releases since the version last opened, none on a
// fresh installation, the running version's own for one from before the key was kept.
// Writes nothing.
Choice releasesToShow(const Changelog &changelog, const Platform::UserDefaults &defaults,
                      const std::optional<QString> &domain);
// Records this launch: fixes the fresh-install verdict, lets a stale welcome lapse,
// stores the running version.
void markSeen(Platform::UserDefaults &defaults, const std::optional<QString> &domain);
} // namespace WhatsNewLaunch

} // namespace CorvelKit

