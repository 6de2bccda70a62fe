/*
 * Reads release notes from Markdown, picks the ones a launch should show and times their staged
 * appearance. Text goes through fromMarkdown into releases, releasesToShow filters them with
 * Changelog::compare against the stored and running versions, and groupNotes sorts the notes into
 * sections, whose number sets how many stages WhatsNewEntrance runs. The entrance is a coroutine
 * that shares a cancellation with its object and reaches it through a QPointer. Call
 * releasesToShow before markSeen, which overwrites the version that the choice starts from.
 */
#include "CorvelKit/onboarding/WhatsNew.h"

#include "CorvelKit/onboarding/WelcomeLaunch.h"
#include "Platform/Async.h"
#include "Platform/BuildSettings.h"

#include <QPointer>
#include <QScopeGuard>

#include <QFile>
#include <QJSValue>
#include <QStringDecoder>

#include <limits>

namespace CorvelKit {

// MARK: Kinds

QString Changelog::title(Kind kind)
{
    switch (kind) {
    case Kind::Important:
        return QStringLiteral("Important");
    case Kind::New:
        return QStringLiteral("New Features");
    case Kind::Improved:
        return QStringLiteral("Improvements");
    case Kind::Fixed:
        return QStringLiteral("Fixes");
    }
    return {};
}

QString Changelog::symbol(Kind kind)
{
    switch (kind) {
    case Kind::Important:
        return QStringLiteral("megaphone.fill");
    case Kind::New:
        return QStringLiteral("sparkles");
    case Kind::Improved:
        return QStringLiteral("wand.and.stars");
    case Kind::Fixed:
        return QStringLiteral("wrench.adjustable.fill");
    }
    return {};
}

// The desktop has no system palette of named colours; these are the usual teal, purple,
// blue and gray, a little brighter on dark backgrounds.
QColor Changelog::tint(Kind kind, bool dark)
{
    switch (kind) {
    case Kind::Important:
        return dark ? QColor(64, 200, 224) : QColor(48, 176, 199);
    case Kind::New:
        return dark ? QColor(191, 90, 242) : QColor(175, 82, 222);
    case Kind::Improved:
        return dark ? QColor(10, 132, 255) : QColor(0, 122, 255);
    case Kind::Fixed:
        return dark ? QColor(152, 152, 157) : QColor(142, 142, 147);
    }
    return {};
}

namespace {

// Ignores case but otherwise needs the exact words. An unknown heading gives none, which makes
// fromMarkdown drop the notes below it until the next known heading.
std::optional<Changelog::Kind> kindForHeading(const QString &words)
{
    const QString lower = words.toLower();
    if (lower == u"important")
        return Changelog::Kind::Important;
    if (lower == u"new" || lower == u"new features")
        return Changelog::Kind::New;
    if (lower == u"improved" || lower == u"improvements")
        return Changelog::Kind::Improved;
    if (lower == u"fixed" || lower == u"fixes")
        return Changelog::Kind::Fixed;
    return std::nullopt;
}

bool isLineBreak(QChar c)
{
    const char16_t u = c.unicode();
    return u == u'\n' || u == u'\v' || u == u'\f' || u == u'\r' || u == 0x0085 || u == 0x2028 || u == 0x2029;
}

bool isHorizontalSpace(QChar c)
{
    return c == u'\t' || c.category() == QChar::Separator_Space;
}

// Returns a view into the caller's text, so nothing is copied and the result is valid only as long
// as that text.
QStringView trimmedHorizontally(QStringView line)
{
    qsizetype start = 0;
    qsizetype end = line.size();
    while (start < end && isHorizontalSpace(line[start]))
        ++start;
    while (end > start && isHorizontalSpace(line[end - 1]))
        --end;
    return line.mid(start, end - start);
}

} // namespace

// MARK: Loading and parsing

std::optional<Changelog> Changelog::load(const QString &name, const QString &extension)
{
    return loadFile(QStringLiteral(":/") + name + u'.' + extension);
}

std::optional<Changelog> Changelog::loadFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return std::nullopt;
    QStringDecoder decoder(QStringDecoder::Utf8);
    // The conversion runs when the result is assigned to the QString, so hasError has an answer
    // only after this line.
    const QString text = decoder(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return fromMarkdown(text);
}

// Walks the text line by line, carrying the current kind from one line to the next; the current
// release is simply the last one appended. Lines that match no prefix are skipped and leave both
// unchanged.
Changelog Changelog::fromMarkdown(QStringView markdown)
{
    Changelog changelog;
    std::optional<Kind> kind;

    const auto handle = [&](QStringView raw) {
        const QStringView line = trimmedHorizontally(raw);
        if (line.isEmpty())
            return;
        if (line.startsWith(u"### ")) {
            kind = kindForHeading(line.mid(4).toString());
        } else if (line.startsWith(u"## ")) {
            QString version;
            // Only the first word is the version, so "## 1.4.0 - May" gives "1.4.0" and the rest
            // of the heading is dropped.
            for (QStringView piece : line.mid(3).split(u' ', Qt::SkipEmptyParts)) {
                version = piece.toString();
                break;
            }
            changelog.releases.append(Release{version, {}});
            // A kind does not carry over into the next release: notes there are dropped until a
            // new "### " heading names one.
            kind.reset();
        } else if (line.startsWith(u"- ")) {
            // A note needs both a known kind and a release to belong to; last() on an empty list
            // would be invalid.
            if (kind && !changelog.releases.isEmpty())
                changelog.releases.last().notes.append(Note{*kind, line.mid(2).toString()});
        }
    };

    qsizetype start = 0;
    for (qsizetype i = 0; i < markdown.size(); ++i) {
        if (!isLineBreak(markdown[i]))
            continue;
        handle(markdown.mid(start, i - start));
        // A carriage return and line feed are one break.
        if (markdown[i] == u'\r' && i + 1 < markdown.size() && markdown[i + 1] == u'\n')
            ++i;
        start = i + 1;
    }
    // The loop handles a line only when it meets its break, so a last line without one is handled
    // here.
    if (start < markdown.size())
        handle(markdown.mid(start));
    return changelog;
}

QList<Changelog::Release> Changelog::releasesAfter(QStringView from, QStringView upTo) const
{
    QList<Release> chosen;
    for (const Release &release : releases) {
        // With from "1.2" and upTo "1.4", the releases 1.3 and 1.4 are chosen and 1.2 is not. When
        // both ends are equal nothing is chosen.
        if (compare(release.version, from) > 0 && compare(release.version, upTo) <= 0)
            chosen.append(release);
    }
    return chosen;
}

QList<Changelog::Release> Changelog::releasesFrom(const QVariant &value)
{
    if (value.metaType() == QMetaType::fromType<QList<Release>>())
        return value.value<QList<Release>>();
    if (value.metaType() == QMetaType::fromType<QJSValue>()) {
        const QVariant inner = value.value<QJSValue>().toVariant();
        // Some JS values convert to a variant that still holds a QJSValue; stopping here keeps the
        // recursion from running without end.
        if (inner.metaType() == QMetaType::fromType<QJSValue>())
            return {};
        return releasesFrom(inner);
    }
    if (value.metaType() == QMetaType::fromType<QVariantList>()) {
        QList<Release> list;
        for (const QVariant &item : value.toList()) {
            // One item of another type rejects the whole list, so callers never get a partial set
            // of releases.
            if (item.metaType() != QMetaType::fromType<Release>())
                return {};
            list.append(item.value<Release>());
        }
        return list;
    }
    return {};
}

// MARK: Versions

namespace {

struct ParsedVersion {
    QList<qint64> components;
    std::optional<QString> label;
};

// Reads the number at the start of a component: "12beta" gives 12 and "beta" gives 0. A leading
// run that holds a non-ASCII digit, or that does not fit in 64 bits, also gives 0.
qint64 componentValue(QStringView piece)
{
    qsizetype run = 0;
    while (run < piece.size() && piece[run].isNumber())
        ++run;
    if (run == 0)
        return 0;
    qint64 value = 0;
    for (qsizetype i = 0; i < run; ++i) {
        const char16_t c = piece[i].unicode();
        if (c < u'0' || c > u'9')
            return 0;
        const int digit = c - u'0';
        // Tests before multiplying, because signed overflow is undefined behaviour.
        if (value > (std::numeric_limits<qint64>::max() - digit) / 10)
            return 0;
        value = value * 10 + digit;
    }
    return value;
}

// Splits at the first "-" or "+". "1.2.0-beta.3+45" gives the components 1, 2, 0 and the label
// "beta.3", whereas "1.2+build-7" has no label because its "-" comes after the "+". Empty
// components are skipped, so "1..2" reads as 1, 2.
ParsedVersion parseVersion(QStringView text)
{
    const QStringView trimmed = text.trimmed();
    qsizetype cut = trimmed.size();
    for (qsizetype i = 0; i < trimmed.size(); ++i) {
        if (trimmed[i] == u'-' || trimmed[i] == u'+') {
            cut = i;
            break;
        }
    }
    ParsedVersion parsed;
    for (QStringView piece : trimmed.first(cut).split(u'.', Qt::SkipEmptyParts))
        parsed.components.append(componentValue(piece));
    const QStringView tail = trimmed.mid(cut);
    if (tail.startsWith(u'-')) {
        QStringView label = tail.mid(1);
        const qsizetype plus = label.indexOf(u'+');
        if (plus >= 0)
            label = label.first(plus);
        parsed.label = label.toString();
    }
    return parsed;
}

int compareDigitRuns(QStringView a, QStringView b)
{
    // By value: leading zeros do not count, a longer run is larger.
    while (a.size() > 1 && a.front() == u'0')
        a = a.mid(1);
    while (b.size() > 1 && b.front() == u'0')
        b = b.mid(1);
    // Without leading zeros the longer run is the larger number, and runs of equal length order
    // the same way as text. No conversion to an integer is made, so a run of any length compares
    // correctly: "007" against "12" becomes "7" against "12" and is smaller.
    if (a.size() != b.size())
        return a.size() < b.size() ? -1 : 1;
    const int order = a.compare(b);
    return order < 0 ? -1 : (order > 0 ? 1 : 0);
}

bool isAsciiDigit(QChar c) { return c >= u'0' && c <= u'9'; }

// Text with runs of digits compared by value, everything else character by character.
int compareNumerically(QStringView a, QStringView b)
{
    qsizetype i = 0;
    qsizetype j = 0;
    while (i < a.size() && j < b.size()) {
        // Both sides must be at a digit for a comparison by value: "beta.10" then sorts after
        // "beta.9", where plain text order would put it before. A digit against another character
        // falls through to the comparison of code units.
        if (isAsciiDigit(a[i]) && isAsciiDigit(b[j])) {
            qsizetype ie = i;
            while (ie < a.size() && isAsciiDigit(a[ie]))
                ++ie;
            qsizetype je = j;
            while (je < b.size() && isAsciiDigit(b[je]))
                ++je;
            if (const int order = compareDigitRuns(a.mid(i, ie - i), b.mid(j, je - j)))
                return order;
            i = ie;
            j = je;
            continue;
        }
        if (a[i] != b[j])
            return a[i].unicode() < b[j].unicode() ? -1 : 1;
        ++i;
        ++j;
    }
    // One text is used up and all before it was equal, so the one with characters left is larger:
    // "beta" sorts before "beta.1".
    if (i < a.size())
        return 1;
    if (j < b.size())
        return -1;
    return 0;
}

} // namespace

std::weak_ordering Changelog::compare(QStringView a, QStringView b)
{
    const ParsedVersion left = parseVersion(a);
    const ParsedVersion right = parseVersion(b);
    const qsizetype count = std::max(left.components.size(), right.components.size());
    // Missing components count as 0, which makes "1.2" equivalent to "1.2.0". The first difference
    // decides, and labels matter only when all the numbers agree.
    for (qsizetype i = 0; i < count; ++i) {
        const qint64 l = i < left.components.size() ? left.components[i] : 0;
        const qint64 r = i < right.components.size() ? right.components[i] : 0;
        if (l != r)
            return l < r ? std::weak_ordering::less : std::weak_ordering::greater;
    }
    if (!left.label && !right.label)
        return std::weak_ordering::equivalent;
    // With equal numbers the side without a label is the later one: "2.0" is greater than
    // "2.0-beta".
    if (!left.label)
        return std::weak_ordering::greater;
    if (!right.label)
        return std::weak_ordering::less;
    const int order = compareNumerically(*left.label, *right.label);
    return order < 0 ? std::weak_ordering::less : (order > 0 ? std::weak_ordering::greater : std::weak_ordering::equivalent);
}

// MARK: Groups

QList<NotesGroup> groupNotes(const QList<Changelog::Release> &releases)
{
    QList<NotesGroup> groups;
    // The outer loop over kinds fixes the section order. Within a section, notes keep the order of
    // the releases and then their order inside each release.
    for (Changelog::Kind kind : Changelog::allKinds) {
        NotesGroup group{kind, {}};
        for (const Changelog::Release &release : releases) {
            for (const Changelog::Note &note : release.notes) {
                if (note.kind == kind)
                    group.notes.append(note.text);
            }
        }
        if (!group.notes.isEmpty())
            groups.append(std::move(group));
    }
    return groups;
}

// MARK: Entrance

struct WhatsNewEntrance::Run {
    Platform::Cancellation cancellation;
};

namespace {

int &flowCount()
{
    // Shared by all entrances and changed without a lock, so the flows have to run on one thread.
    static int count = 0;
    return count;
}

// Sets stages 1 to last with a wait after each, then calls finish. Three note sections make last
// 5, so an undisturbed run waits 200 + 200 + 90 + 90 + 90 = 670 ms in total. The parameters are
// taken by value because the coroutine's frame outlives the call that started it.
QCoro::Task<> runEntrance(QPointer<WhatsNewEntrance> entrance, int last, Platform::Cancellation cancellation,
                          std::function<void(int)> setStage, std::function<void()> finish)
{
    ++flowCount();
    // The guard lowers the count however the coroutine ends: at its end, at the early co_return or
    // when its frame is destroyed.
    const auto done = qScopeGuard([] { --flowCount(); });
    for (int step = 1; step <= last; ++step) {
        // The object may have been deleted during the previous wait, so this is checked again on
        // each round before its stage is touched.
        if (!entrance)
            co_return;
        setStage(step);
        // After a cancellation the loop goes on without waiting, so the view still passes through
        // each remaining stage and finish is still called.
        if (!cancellation.isCancelled()) {
            auto waiting = Platform::sleep(std::chrono::milliseconds(WhatsNewEntrance::waitAfter(step)), cancellation);
            co_await std::move(waiting);
        }
    }
    if (entrance)
        finish();
}

} // namespace

int WhatsNewEntrance::runningFlows()
{
    return flowCount();
}

WhatsNewEntrance::WhatsNewEntrance(QObject *parent)
    : QObject(parent)
{
}

WhatsNewEntrance::~WhatsNewEntrance()
{
    // Ends a pending wait so that the flow does not linger after its object. There is no run to
    // cancel when start was never called.
    if (m_run)
        m_run->cancellation.cancel();
}

void WhatsNewEntrance::setReleases(const QList<Changelog::Release> &releases)
{
    // Setting equal releases emits nothing, which spares bindings on both releases and lastStage,
    // as they share this signal.
    if (releases == m_releases)
        return;
    m_releases = releases;
    emit releasesChanged();
}

void WhatsNewEntrance::setReleasesVariant(const QVariant &releases)
{
    setReleases(Changelog::releasesFrom(releases));
}

void WhatsNewEntrance::setStage(int stage)
{
    if (stage == m_stage)
        return;
    m_stage = stage;
    emit stageChanged();
}

void WhatsNewEntrance::start()
{
    if (m_started)
        return;
    // Never reset, so an entrance plays once per object. lastStage() is read below at this moment:
    // releases set later change the property but not the number of stages of the running flow, so
    // set them first.
    m_started = true;
    m_run = std::make_shared<Run>();
    QPointer<WhatsNewEntrance> self(this);
    Platform::spawn(runEntrance(
        self, lastStage(), m_run->cancellation,
        [self](int stage) {
            if (self)
                self->setStage(stage);
        },
        [self] {
            // The flow holds only the QPointer, never ownership, so the callback checks it before
            // use. The flag is set before the signal, so that handlers read finished as true.
            if (self && !self->m_finished) {
                self->m_finished = true;
                emit self->finishedChanged();
            }
        }));
}

void WhatsNewEntrance::cancel()
{
    // Has no effect before start, and does not prevent a later start, which makes a new
    // cancellation of its own.
    if (m_run)
        m_run->cancellation.cancel();
}

QString WhatsNewLaunch::currentVersion()
{
    const QVariant version = Platform::BuildSettings::infoValue(u"CFBundleShortVersionString");
    // A missing value or one of another type falls back to "0", which sorts below ordinary release
    // versions.
    if (version.typeId() == QMetaType::QString)
        return version.toString();
    return QStringLiteral("0");
}

WhatsNewLaunch::Choice WhatsNewLaunch::releasesToShow(const Changelog &changelog, const Platform::UserDefaults &defaults,
                                                      const std::optional<QString> &domain)
{
    const QString running = currentVersion();
    // A stored version settles the choice even when the resulting list is empty. After an update
    // from 1.2 to 1.4 the list holds what lies above 1.2 up to 1.4; after a downgrade it is empty,
    // as no version is both later than the stored one and within the running one.
    if (const auto last = defaults.stringValue(QLatin1String(lastOpenedKey)))
        return {*last, changelog.releasesAfter(*last, running)};
    // This has to come after the stored version is ruled out. What remains is either a first run
    // or an installation that has other settings but no recorded version.
    if (WelcomeLaunch::isFreshInstall(defaults, domain))
        return {running, {}};
    Choice choice{running, {}};
    for (const Changelog::Release &release : changelog.releases) {
        if (Changelog::compare(release.version, running) == 0)
            choice.releases.append(release);
    }
    return choice;
}

void WhatsNewLaunch::markSeen(Platform::UserDefaults &defaults, const std::optional<QString> &domain)
{
    // Called for its cached verdict, not its result. It must run before lastOpenedKey is stored
    // below, since that key alone makes an installation count as used, and a later isPending would
    // then find no welcome owed.
    WelcomeLaunch::isFreshInstall(defaults, domain);
    const QString running = currentVersion();
    // Also has to precede the store: without a welcome version isStale falls back to
    // lastOpenedKey, which would then equal the running version and keep an old welcome alive.
    WelcomeLaunch::expireIfStale(defaults, running);
    defaults.setValue(QLatin1String(lastOpenedKey), running);
}

} // namespace CorvelKit
