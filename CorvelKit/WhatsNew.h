#pragma once

#include <QColor>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QStringList>

#include <array>
#include <compare>
#include <optional>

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
};

// The notes of some releases grouped by kind, in kind order, without empty kinds.
struct NotesGroup {
    Changelog::Kind kind = Changelog::Kind::New;
    QStringList notes;
    bool operator==(const NotesGroup &) const = default;
};
QList<NotesGroup> groupNotes(const QList<Changelog::Release> &releases);

namespace WhatsNewLaunch {
inline constexpr char lastOpenedKey[] = "lastOpenedVersion";
// The running application's version; "0" when the build has none.
QString currentVersion();
} // namespace WhatsNewLaunch

} // namespace CorvelKit

// Handed to QML and through queued signals as one value.
Q_DECLARE_METATYPE(CorvelKit::Changelog::Release)
Q_DECLARE_METATYPE(QList<CorvelKit::Changelog::Release>)
