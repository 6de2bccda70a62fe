// The changelog: parsing, version order, the choice of releases between two versions
// and the grouping of notes by kind.
#include "CorvelKit/onboarding/WhatsNew.h"

#include <QTemporaryDir>
#include <QTest>

using namespace CorvelKit;
using Kind = Changelog::Kind;
using Note = Changelog::Note;
using Release = Changelog::Release;


namespace {
// Turns the ordering into -1, 0 or 1, a number that compares() can negate to check the same pair
// the other way round.
int order(std::weak_ordering o)
{
    return o < 0 ? -1 : (o > 0 ? 1 : 0);
}

// Keeps only the version strings, in the order given, so one comparison checks both which releases
// were chosen and how they are ordered.
QStringList versions(const QList<Release> &releases)
{
    QStringList list;
    for (const Release &release : releases)
        list << release.version;
    return list;
}
} // namespace

// Qt Test finds the slots by name: one with a "_data" partner runs once for each row that partner
// adds, the others run once.
class ChangelogTest : public QObject
{
    Q_OBJECT

private slots:
    // Each row pairs a text with the complete list of releases it must give, so an extra release
    // or note fails as surely as a lost one.
    void parses_data()
    {
        QTest::addColumn<QString>("markdown");
        QTest::addColumn<QList<Release>>("expected");

        // The version is the first word after the signs; the rest of the heading is dropped.
        QTest::newRow("heading with trailing words") << u"## 2.1.0 — 12 May"_qs << QList<Release>{{"2.1.0", {}}};
        QTest::newRow("two spaces after the signs") << u"##  2.1.0"_qs << QList<Release>{{"2.1.0", {}}};
        QTest::newRow("no space after the signs") << u"##2.1.0"_qs << QList<Release>{};
        QTest::newRow("release heading without a version") << u"## "_qs << QList<Release>{};
        // No release is opened here, so the kind heading and the bullet after it have nothing to
        // belong to and vanish too.
        QTest::newRow("release heading of spaces only") << u"##    \n### New\n- a"_qs
                                                        << QList<Release>{};
        QTest::newRow("note under a kind")
            << u"## 2.1.0\n### New\n- Faster sync"_qs << QList<Release>{{"2.1.0", {{Kind::New, "Faster sync"}}}};
        // Case doesn't matter in kind words, and a second heading of the same kind adds to the
        // notes already read.
        QTest::newRow("kind words in capitals")
            << u"## 2\n### NEW FEATURES\n- a\n### New Features\n- b"_qs
            << QList<Release>{{"2", {{Kind::New, "a"}, {Kind::New, "b"}}}};
        QTest::newRow("every kind word")
            << u"## 2\n### important\n- a\n### improved\n- b\n### Improvements\n- c\n### fixed\n- d\n### Fixes\n- e\n### new\n- f"_qs
            << QList<Release>{{"2",
                               {{Kind::Important, "a"},
                                {Kind::Improved, "b"},
                                {Kind::Improved, "c"},
                                {Kind::Fixed, "d"},
                                {Kind::Fixed, "e"},
                                {Kind::New, "f"}}}};
        // A heading must match a kind's words whole: "New stuff" doesn't count as "New", and its
        // bullet is lost rather than filed elsewhere.
        QTest::newRow("unknown kind drops its bullets")
            << u"## 2\n### New stuff\n- a\n### Fixes\n- b"_qs << QList<Release>{{"2", {{Kind::Fixed, "b"}}}};
        QTest::newRow("kind words with a trailing space are trimmed with the line")
            << u"## 2\n### Fixes   \n- b"_qs << QList<Release>{{"2", {{Kind::Fixed, "b"}}}};
        // One space is taken off after the signs, so " Fixes" is left and matches no kind. Release
        // headings differ: they skip extra spaces.
        QTest::newRow("extra space inside the kind heading")
            << u"## 2\n###  Fixes\n- b"_qs << QList<Release>{{"2", {}}};
        // The marker is the hyphen and one space. Of the three spaces here, two stay in the note's
        // text.
        QTest::newRow("spaces after the hyphen stay")
            << u"## 2\n### New\n-   Faster sync"_qs << QList<Release>{{"2", {{Kind::New, "  Faster sync"}}}};
        QTest::newRow("indented bullet")
            << u"## 2\n### New\n  - Faster sync"_qs << QList<Release>{{"2", {{Kind::New, "Faster sync"}}}};
        QTest::newRow("no-break space and tab trimmed")
            << u"## 2\n### New\n\u00a0\t- a\u00a0"_qs << QList<Release>{{"2", {{Kind::New, "a"}}}};
        // "before" has no release and "under release" has no kind yet, so both are dropped. The
        // deeper heading doesn't end the current kind: "kept" is still filed under New.
        QTest::newRow("other bullets and stray lines ignored")
            << u"# Title\n- before\n## 2\n- under release\n### New\n* star\n+ plus\n-nospace\ntext\n#### Deeper\n- kept"_qs
            << QList<Release>{{"2", {{Kind::New, "kept"}}}};
        // The bullet "b" follows a new release with no kind heading of its own. If New carried
        // over from release 2, it would wrongly appear under release 1.
        QTest::newRow("a release heading resets the kind")
            << u"## 2\n### New\n- a\n## 1\n- b"_qs << QList<Release>{{"2", {{Kind::New, "a"}}}, {"1", {}}};
        QTest::newRow("CRLF and blank lines")
            << u"## 2\r\n\r\n### New\r\n\r\n- a\r\n- b\r\n"_qs
            << QList<Release>{{"2", {{Kind::New, "a"}, {Kind::New, "b"}}}};
        QTest::newRow("lone CR, VT, FF")
            << u"## 2\r### New\v- a\f- b"_qs << QList<Release>{{"2", {{Kind::New, "a"}, {Kind::New, "b"}}}};
        QTest::newRow("NEL, LS and PS break lines")
            << u"## 2\u0085### New\u2028- a\u2029- b"_qs
            << QList<Release>{{"2", {{Kind::New, "a"}, {Kind::New, "b"}}}};
        QTest::newRow("release without notes")
            << u"## 3\n## 2\n### Fixes\n- x"_qs << QList<Release>{{"3", {}}, {"2", {{Kind::Fixed, "x"}}}};
        QTest::newRow("empty text") << QString() << QList<Release>{};
        QTest::newRow("file order kept, nothing sorted")
            << u"## 1.0\n## 2.0\n## 1.0"_qs << QList<Release>{{"1.0", {}}, {"2.0", {}}, {"1.0", {}}};
    }

    // The lists are compared with the equality of Release, which releaseEquality() checks
    // separately.
    void parses()
    {
        QFETCH(QString, markdown);
        QFETCH(QList<Release>, expected);
        QCOMPARE(Changelog::fromMarkdown(markdown).releases, expected);
    }

    void emptyVersionRelease()
    {
        // Only U+0020 separates the heading's words: a no-break space is part of the version.
        const auto releases = Changelog::fromMarkdown(u"##  \u00a0x"_qs).releases;
        // Checked first because a failed QCOMPARE leaves the slot, so the index below isn't
        // reached with an empty list.
        QCOMPARE(releases.size(), 1);
        QCOMPARE(releases[0].version, u"\u00a0x"_qs);
    }

    // "expected" is the sign of a against b: -1 when a is the earlier version.
    void compares_data()
    {
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::addColumn<int>("expected");

        QTest::newRow("missing component") << "1.2" << "1.2.0" << 0;
        // As text "1.10" would sort before "1.9"; as numbers, 10 is greater than 9.
        QTest::newRow("numeric, not text") << "1.10" << "1.9" << 1;
        QTest::newRow("pre-release first") << "1.2.0-beta" << "1.2.0" << -1;
        QTest::newRow("plain after pre-release") << "1.2.0" << "1.2.0-rc.1" << 1;
        QTest::newRow("label digits by value") << "1.2.0-beta.2" << "1.2.0-beta.10" << -1;
        QTest::newRow("label text") << "1.2.0-alpha" << "1.2.0-beta" << -1;
        // Capital B has a lower character code than small b, so "Beta" comes first.
        QTest::newRow("label case-sensitive") << "1.2.0-Beta" << "1.2.0-beta" << -1;
        QTest::newRow("label equal") << "1.2.0-beta.2" << "1.2-beta.2" << 0;
        // The hyphen alone makes it a pre-release, even with nothing after it.
        QTest::newRow("empty label is a label") << "1.2.0-" << "1.2.0" << -1;
        QTest::newRow("build metadata ignored") << "1.2.0+5" << "1.2.0+9" << 0;
        QTest::newRow("label ends at plus") << "1.2.0-beta+7" << "1.2.0-beta+8" << 0;
        // The part from the plus on has to go before a hyphen is looked for. Otherwise "7" would
        // be read as a label and put this version before 1.2.0.
        QTest::newRow("hyphen after plus is no label") << "1.2.0+build-7" << "1.2.0" << 0;
        QTest::newRow("whitespace") << " 1.2 \n" << "1.2" << 0;
        QTest::newRow("leading letter counts 0") << "v1.2" << "0.2" << 0;
        QTest::newRow("trailing letters ignored") << "1.2b" << "1.2" << 0;
        // The empty piece is dropped, not counted as 0: this is 1, 2 and not 1, 0, 2.
        QTest::newRow("empty pieces skipped") << "1..2" << "1.2" << 0;
        QTest::newRow("empty is 0") << "" << "0" << 0;
        QTest::newRow("word is 0") << "latest" << "0.0" << 0;
        // Twenty digits don't fit in a signed 64-bit number; such a component counts as 0 and
        // isn't held at the maximum.
        QTest::newRow("overflow counts 0") << "99999999999999999999" << "0" << 0;
        // These neighbours would be equal if they went through a double, so components have to be
        // compared as integers.
        QTest::newRow("largest 64-bit") << "9223372036854775807" << "9223372036854775806" << 1;
        QTest::newRow("non-ASCII digits count 0") << u"\u0661.2"_qs << "0.2" << 0;
        QTest::newRow("earlier major") << "1.9.9" << "2" << -1;
    }

    // Each pair is compared both ways, so an order that isn't symmetric fails even where the row's
    // own direction is right.
    void compares()
    {
        QFETCH(QString, a);
        QFETCH(QString, b);
        QFETCH(int, expected);
        QCOMPARE(order(Changelog::compare(a, b)), expected);
        QCOMPARE(order(Changelog::compare(b, a)), -expected);
    }

    // The range leaves out "from" and includes "to": from 1.0 to 1.2 gives 1.2 and 1.1, but not
    // 1.0.
    void choosesReleases_data()
    {
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("to");
        QTest::addColumn<QStringList>("expected");

        QTest::newRow("between") << "1.0" << "1.2" << QStringList{"1.2", "1.1"};
        QTest::newRow("from equals to") << "1.2" << "1.2" << QStringList{};
        QTest::newRow("from later than to") << "1.3" << "1.0" << QStringList{};
        QTest::newRow("from before all") << "0" << "9" << QStringList{"1.3", "1.2", "1.1", "1.0"};
        // 1.2-beta is earlier than 1.2, so the final release is news to someone on the beta.
        // "1.2.0" also takes in the entry "1.2", since the bounds go by version order and not by
        // text.
        QTest::newRow("pre-release to the release") << "1.2-beta" << "1.2.0" << QStringList{"1.2"};
    }

    void choosesReleases()
    {
        QFETCH(QString, from);
        QFETCH(QString, to);
        QFETCH(QStringList, expected);
        const Changelog log = Changelog::fromMarkdown(u"## 1.3\n## 1.2\n## 1.1\n## 1.0\n"_qs);
        QCOMPARE(versions(log.releasesAfter(from, to)), expected);
    }

    // New comes before Fixed although the first release lists its fix first, so the groups follow
    // the order of kinds. Within a group the notes keep the order of the releases, and a kind
    // without notes gets no group.
    void groupsByKind()
    {
        const Release a{"2", {{Kind::Fixed, "a fix"}, {Kind::New, "a new"}}};
        const Release b{"1", {{Kind::New, "b new"}}};
        const QList<NotesGroup> groups = groupNotes({a, b});
        // The expected list needs its outer parentheses: the preprocessor would split the braces
        // at their commas into more macro arguments.
        QCOMPARE(groups, (QList<NotesGroup>{{Kind::New, {"a new", "b new"}}, {Kind::Fixed, {"a fix"}}}));
        QVERIFY(groupNotes({}).isEmpty());
        QVERIFY(groupNotes({Release{"3", {}}}).isEmpty());
    }

    // Versions are equal here only as the same text: "2" and "2.0" differ, though compare() treats
    // a missing component as 0.
    void releaseEquality()
    {
        const Release a{"2", {{Kind::New, "x"}}};
        QVERIFY(a == (Release{"2", {{Kind::New, "x"}}}));
        QVERIFY(a != (Release{"2", {{Kind::Fixed, "x"}}}));
        QVERIFY(a != (Release{"2", {{Kind::New, "x"}, {Kind::New, "y"}}}));
        QVERIFY(a != (Release{"2.0", {{Kind::New, "x"}}}));
    }

    // The titles are also words the parser accepts as kind headings, so a changed title should be
    // checked against the rows of parses_data().
    void kinds()
    {
        QCOMPARE(Changelog::allKinds.size(), 4u);
        QCOMPARE(Changelog::title(Kind::Important), u"Important"_qs);
        QCOMPARE(Changelog::title(Kind::New), u"New Features"_qs);
        QCOMPARE(Changelog::title(Kind::Improved), u"Improvements"_qs);
        QCOMPARE(Changelog::title(Kind::Fixed), u"Fixes"_qs);
        QCOMPARE(Changelog::symbol(Kind::Fixed), u"wrench.adjustable.fill"_qs);
    }

    void loadsFiles()
    {
        QTemporaryDir dir;
        // The file closes when the lambda returns, so its bytes are written out before loadFile()
        // reads them.
        const auto write = [&](const QString &name, const QByteArray &bytes) {
            QFile file(dir.filePath(name));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(bytes);
        };
        // Begins with a UTF-8 byte order mark. If it stayed in the text, the first line wouldn't
        // start with the heading signs and the release would be lost.
        write("good.md", "\xEF\xBB\xBF## 1.0\n### Fixes\n- caf\xC3\xA9\n");
        // C3 opens a two-byte character, but 28 can't continue one. Such a file is refused as a
        // whole, not loaded with replacement characters.
        write("bad.md", "## 1.0\n### Fixes\n- \xC3\x28\n");
        const auto good = Changelog::loadFile(dir.filePath("good.md"));
        QVERIFY(good);
        QCOMPARE(good->releases, (QList<Release>{{"1.0", {{Kind::Fixed, u"café"_qs}}}}));
        QVERIFY(!Changelog::loadFile(dir.filePath("bad.md")));
        QVERIFY(!Changelog::loadFile(dir.filePath("missing.md")));
        QVERIFY(!Changelog::loadFile(dir.path())); // a folder
    }

    void theApplicationsChangelog()
    {
        // The programs compile their own CHANGELOG.md in; this test links the
        // application's library, which carries it.
        const auto log = Changelog::load("CHANGELOG", "md");
        QVERIFY(log);
        QVERIFY(!log->releases.isEmpty());
        // The newest entry must stand first and match the running version, so raising the version
        // without a new entry on top fails here. The match is by compare(): 1.2 and 1.2.0 agree.
        QCOMPARE(Changelog::compare(log->releases.first().version, WhatsNewLaunch::currentVersion()), std::weak_ordering::equivalent);
    }
};

// No window system is needed for text and files. The moc output is included below because the
// Q_OBJECT class is defined in this .cpp.
QTEST_GUILESS_MAIN(ChangelogTest)
#include "tst_Changelog.moc"
