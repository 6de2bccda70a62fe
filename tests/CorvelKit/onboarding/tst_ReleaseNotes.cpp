// The notes list's rules: the safe rendering of a note's Markdown, which sections show
// at a reveal count, collapsing, and the version pill's texts.
#include "CorvelKit/onboarding/ReleaseNotes.h"
#include "Platform/Async.h"

#include <QSignalSpy>
#include <QTest>

using namespace CorvelKit;
using Kind = Changelog::Kind;
using Release = Changelog::Release;

namespace {
// Between them the two releases hold each of the four kinds, with Fixed in both, and the notes are
// not listed in display order. Tests that use this list therefore show that notes are grouped
// across releases and that sections are sorted by kind, not by first appearance.
const QList<Release> allKinds{
    {"2.0", {{Kind::Fixed, "f1"}, {Kind::New, "n1"}, {Kind::Improved, "i1"}}},
    {"1.9", {{Kind::Important, "imp"}, {Kind::Fixed, "f2"}}},
};

// Indexes sections() directly by the kind's number. This works because the model keeps one entry
// per kind, absent ones included, so the list must stay four long and in enum order. A shorter
// list would put at() out of range.
QVariantMap slot(const ReleaseNotesModel &model, Kind kind)
{
    return model.sections().at(int(kind)).toMap();
}

// Collects the kinds in the order sections() lists them, so comparing the result checks both which
// sections show and their order.
QList<int> shownKinds(const ReleaseNotesModel &model)
{
    QList<int> kinds;
    for (const QVariant &section : model.sections()) {
        if (section.toMap().value("shown").toBool())
            kinds << section.toMap().value("kind").toInt();
    }
    return kinds;
}
} // namespace

// A function ending in _data supplies the rows for the function of the same name, which runs once
// per row. The rest run once. The entrance tests replace the shared clock and put it back
// themselves, so they leave nothing behind for the next one.
class ReleaseNotesTest : public QObject
{
    Q_OBJECT

private slots:
    void markup_data()
    {
        QTest::addColumn<QString>("markdown");
        QTest::addColumn<QString>("expected");

        QTest::newRow("plain") << "Faster sync" << "Faster sync";
        QTest::newRow("bold") << "A **bold** word" << "A <b>bold</b> word";
        QTest::newRow("bold underscores") << "__bold__" << "<b>bold</b>";
        QTest::newRow("italic") << "*soft* and _soft_" << "<i>soft</i> and <i>soft</i>";
        QTest::newRow("bold italic") << "***both***" << "<b><i>both</i></b>";
        QTest::newRow("strikethrough") << "~~gone~~" << "<s>gone</s>";
        // Inside a code span the markers are left alone, but angle brackets are still escaped, so
        // the span cannot bring in a tag.
        QTest::newRow("code keeps markers") << "run `a **b** <c>`" << "run <tt>a **b** &lt;c&gt;</tt>";
        // Neither marker pairs up here: the single star is followed by a space, and the double
        // star has no partner later in the text.
        QTest::newRow("unpaired markers as typed") << "2 * 3 and **open" << "2 * 3 and **open";
        QTest::newRow("marker before a space opens nothing") << "a ** b **" << "a ** b **";
        QTest::newRow("underscore inside a word") << "snake_case_name" << "snake_case_name";
        QTest::newRow("escaped marker") << "\\*not italic\\*" << "*not italic*";
        // The ampersand in the address becomes an entity because the address is written into an
        // HTML attribute.
        QTest::newRow("https link") << "See [the notes](https://example.com/a?b=1&c=2)"
                                    << "See <a href=\"https://example.com/a?b=1&amp;c=2\">the notes</a>";
        QTest::newRow("bold inside a link") << "[**big**](https://example.com)"
                                            << "<a href=\"https://example.com\"><b>big</b></a>";
        QTest::newRow("file link is its label") << "[passwords](file:///etc/passwd)" << "passwords";
        QTest::newRow("http link is its label") << "[site](http://example.com)" << "site";
        // The target ends at the first closing parenthesis, so it is "javascript:alert(1". The
        // link is reduced to its label "x", and the second parenthesis stays behind as plain text,
        // giving "x)".
        QTest::newRow("script link is its label") << "[x](javascript:alert(1))" << "x)";
        // The https scheme alone is not enough: an address with an empty host is reduced to its
        // label too.
        QTest::newRow("https without a host") << "[x](https:///path)" << "x";
        QTest::newRow("image is its alt text") << "![logo](https://example.com/a.png) here" << "logo here";
        QTest::newRow("raw HTML is text") << "<b>hi</b> <img src=x onerror=y>"
                                          << "&lt;b&gt;hi&lt;/b&gt; &lt;img src=x onerror=y&gt;";
        QTest::newRow("raw anchor is text") << "<a href=\"file:///x\">x</a>"
                                            << "&lt;a href=&quot;file:///x&quot;&gt;x&lt;/a&gt;";
        // An entity typed in a note is not decoded. Its ampersand is escaped like any other, so
        // the reader sees the characters as they were typed.
        QTest::newRow("entities are text") << "&lt; &amp;" << "&amp;lt; &amp;amp;";
        // A raw quote would end the href attribute early, so such a target gives no link at all,
        // only the label.
        QTest::newRow("quote in a link target") << "[x](https://example.com/\"onmouseover=\")"
                                                << "x";
        QTest::newRow("unfinished link") << "[x](https://example.com" << "[x](https://example.com";
        // Anchors must not nest, so the inner link gives only its label "b" and the outer address
        // is the one that is used.
        QTest::newRow("link in a link label stays text") << "[a [b](https://b.example)](https://a.example)"
                                                         << "<a href=\"https://a.example\">a b</a>";
    }

    void markup()
    {
        QFETCH(QString, markdown);
        QFETCH(QString, expected);
        QCOMPARE(ReleaseNotes::markup(markdown), expected);
    }

    void openableLinks()
    {
        QVERIFY(ReleaseNotes::isOpenable(QUrl("https://example.com/x")));
        QVERIFY(!ReleaseNotes::isOpenable(QUrl("http://example.com/x")));
        QVERIFY(!ReleaseNotes::isOpenable(QUrl("file:///etc/passwd")));
        // The scheme here merely begins with "https". The row fails if the check compares a prefix
        // instead of the whole scheme.
        QVERIFY(!ReleaseNotes::isOpenable(QUrl("HTTPS-ish:x")));
        QVERIFY(!ReleaseNotes::isOpenable(QUrl()));
        // A refused address makes openLink return false, so this line opens nothing on the machine
        // running the tests.
        QVERIFY(!ReleaseNotesModel::openLink("file:///etc/passwd"));
    }

    void sectionsAtAReveal_data()
    {
        QTest::addColumn<int>("revealed");
        QTest::addColumn<QList<int>>("shown");
        // Counts outside 0 to 4 are accepted: below zero shows nothing, and above the number of
        // sections shows them all.
        QTest::newRow("negative") << -3 << QList<int>{};
        QTest::newRow("zero") << 0 << QList<int>{};
        QTest::newRow("two of four, in kind order") << 2 << QList<int>{int(Kind::Important), int(Kind::New)};
        QTest::newRow("all") << 4 << QList<int>{0, 1, 2, 3};
        QTest::newRow("beyond") << 99 << QList<int>{0, 1, 2, 3};
    }

    void sectionsAtAReveal()
    {
        QFETCH(int, revealed);
        QFETCH(QList<int>, shown);
        ReleaseNotesModel model;
        model.setReleases(allKinds);
        model.setRevealed(revealed);
        QCOMPARE(model.sectionCount(), 4);
        QCOMPARE(shownKinds(model), shown);
        // Notes of one kind are joined in release order, f1 from 2.0 and then f2 from 1.9. They
        // and the title are filled in whatever the reveal count, even in the rows where the
        // section is not shown.
        QCOMPARE(slot(model, Kind::Fixed).value("notes").toStringList(), (QStringList{"f1", "f2"}));
        QCOMPARE(slot(model, Kind::Fixed).value("title").toString(), u"Fixes"_qs);
    }

    void positionsSkipAbsentKinds()
    {
        ReleaseNotesModel model;
        model.setReleases({{"1", {{Kind::Fixed, "f"}, {Kind::Improved, "i"}}}});
        // A position counts only the kinds that are present. Improved gets 0 and Fixed gets 1, so
        // a count of 1 shows Improved alone. Had the absent Important and New taken places,
        // nothing would show yet.
        model.setRevealed(1);
        QCOMPARE(model.sectionCount(), 2);
        QCOMPARE(slot(model, Kind::Important).value("present").toBool(), false);
        QCOMPARE(slot(model, Kind::Improved).value("position").toInt(), 0);
        QCOMPARE(slot(model, Kind::Fixed).value("position").toInt(), 1);
        QCOMPARE(shownKinds(model), QList<int>{int(Kind::Improved)});
    }

    void emptyReleases()
    {
        ReleaseNotesModel model;
        model.setReleases({{"1", {}}});
        model.setRevealed(5);
        QCOMPARE(model.sectionCount(), 0);
        QCOMPARE(shownKinds(model), QList<int>{});
        // The count of sections is zero, yet the list keeps its four entries, which lookups by
        // kind depend on.
        QCOMPARE(model.sections().size(), 4);
    }

    void collapsing()
    {
        ReleaseNotesModel model;
        model.setReleases(allKinds);
        model.setRevealed(4);
        // The spy is made after the setup, so it counts only the signal from the toggle.
        QSignalSpy changes(&model, &ReleaseNotesModel::sectionsChanged);
        model.toggle(int(Kind::Fixed));
        QCOMPARE(changes.size(), 1);
        QVERIFY(model.isCollapsed(Kind::Fixed));
        QCOMPARE(slot(model, Kind::Fixed).value("expanded").toBool(), false);
        QCOMPARE(slot(model, Kind::Fixed).value("accessibleValue").toString(), u"Collapsed"_qs);
        QCOMPARE(slot(model, Kind::Fixed).value("shown").toBool(), true); // the header stays

        // It stays collapsed through a new reveal count and new releases with that kind.
        model.setRevealed(2);
        model.setRevealed(4);
        model.setReleases({{"3", {{Kind::Fixed, "x"}}}});
        QVERIFY(model.isCollapsed(Kind::Fixed));
        QCOMPARE(slot(model, Kind::Fixed).value("expanded").toBool(), false);

        model.toggle(int(Kind::Fixed));
        QCOMPARE(slot(model, Kind::Fixed).value("accessibleValue").toString(), u"Expanded"_qs);
        // Numbers outside the enum are ignored, and the check below confirms that Fixed keeps its
        // state.
        model.toggle(7); // no such kind
        model.toggle(-1);
        QVERIFY(!model.isCollapsed(Kind::Fixed));
    }

    void announcesOnlyChanges()
    {
        ReleaseNotesModel model;
        QSignalSpy sections(&model, &ReleaseNotesModel::sectionsChanged);
        QSignalSpy revealed(&model, &ReleaseNotesModel::revealedChanged);
        QSignalSpy releases(&model, &ReleaseNotesModel::releasesChanged);
        model.setReleases(allKinds);
        model.setReleases(allKinds);
        QCOMPARE(releases.size(), 1);
        QCOMPARE(sections.size(), 1);
        model.setRevealed(0); // unchanged
        QCOMPARE(revealed.size(), 0);
        // From 0 to 9 changes both the count and what shows. From 9 to 10 changes only the count,
        // as four sections were already out. That makes two revealed signals, and two for sections
        // together with the one from the releases.
        model.setRevealed(9);
        model.setRevealed(10); // every section was shown already
        QCOMPARE(revealed.size(), 2);
        QCOMPARE(sections.size(), 2);
        // The QVariant setter follows the same rule: an equal list sends no signal.
        model.setReleasesVariant(QVariant::fromValue(allKinds));
        QCOMPARE(releases.size(), 1);
    }

    void entranceSchedule_data()
    {
        QTest::addColumn<QList<Release>>("releases");
        QTest::addColumn<QList<int>>("milliseconds"); // when each stage from 1 on is set
        QTest::addColumn<int>("end");
        // Stage 1 comes at 0 ms, stage 2 at 200, then one stage per kind present from 400 on, 90
        // ms apart. The end is 400 plus 90 for each kind: 760 for four, 490 for one, 400 for none.
        QTest::newRow("four kinds") << allKinds << QList<int>{0, 200, 400, 490, 580, 670} << 760;
        QTest::newRow("no releases") << QList<Release>{} << QList<int>{0, 200} << 400;
        QTest::newRow("releases without notes") << QList<Release>{{"2", {}}} << QList<int>{0, 200} << 400;
        QTest::newRow("one kind") << QList<Release>{{"2", {{Kind::Fixed, "f"}}}} << QList<int>{0, 200, 400} << 490;
    }

    void entranceSchedule()
    {
        QFETCH(QList<Release>, releases);
        QFETCH(QList<int>, milliseconds);
        QFETCH(int, end);
        Platform::ManualClock clock;
        Platform::Clock::setShared(&clock);
        // A failing QCOMPARE returns early, so the reset has to sit in a guard. Locals are
        // destroyed in reverse order: the entrance goes first, then the shared clock is reset, and
        // only then is the clock itself destroyed.
        const auto restore = qScopeGuard([] { Platform::Clock::setShared(nullptr); });

        WhatsNewEntrance entrance;
        entrance.setReleases(releases);
        QCOMPARE(entrance.stage(), 0);
        QList<int> seen;
        connect(&entrance, &WhatsNewEntrance::stageChanged, this, [&] {
            // Stages must arrive one by one with none skipped, so the new stage is always one more
            // than the number already seen.
            QCOMPARE(entrance.stage(), seen.size() + 1);
            seen << int(std::chrono::duration_cast<std::chrono::milliseconds>(clock.now()).count());
        });
        entrance.start();
        entrance.start(); // once only
        // Single milliseconds let each stage be recorded at its exact time. The loop stops 1 ms
        // short of the end to show that the entrance does not finish early.
        for (int t = 0; t < end - 1; ++t)
            clock.advance(std::chrono::milliseconds(1));
        QVERIFY(!entrance.finished());
        clock.advance(std::chrono::milliseconds(1));
        QVERIFY(entrance.finished());
        QCOMPARE(seen, milliseconds);
        QCOMPARE(entrance.stage(), entrance.lastStage());
    }

    void cancelledEntranceJumpsToTheEnd()
    {
        Platform::ManualClock clock;
        Platform::Clock::setShared(&clock);
        const auto restore = qScopeGuard([] { Platform::Clock::setShared(nullptr); });
        WhatsNewEntrance entrance;
        entrance.setReleases(allKinds);
        entrance.start();
        // 250 ms lies between stage 2 at 200 and stage 3 at 400, so the cancel lands during a
        // wait.
        clock.advance(std::chrono::milliseconds(250));
        QCOMPARE(entrance.stage(), 2);
        entrance.cancel();
        // Six is the last stage for four kinds, two plus one per kind. The QTRY macros run the
        // event loop, so the jump may come after cancel() has returned.
        QTRY_COMPARE(entrance.stage(), 6);
        QTRY_VERIFY(entrance.finished());
        QCOMPARE(clock.sleeperCount(), 0);
    }

    void entranceGoneMidWay()
    {
        Platform::ManualClock clock;
        Platform::Clock::setShared(&clock);
        const auto restore = qScopeGuard([] { Platform::Clock::setShared(nullptr); });
        auto entrance = std::make_unique<WhatsNewEntrance>();
        entrance->setReleases(allKinds);
        entrance->start();
        clock.advance(std::chrono::milliseconds(100));
        entrance.reset(); // the view went away: the flow ends without touching it
        // One second passes every remaining step of the schedule, so a wait that outlived the
        // entrance would wake here.
        clock.advance(std::chrono::seconds(1));
        QCoreApplication::processEvents();
        QCOMPARE(clock.sleeperCount(), 0);
    }

    void versionPill()
    {
        QCOMPARE(VersionPill::accessibilityLabel("2.0", "2.0"), u"Version 2.0"_qs);
        QCOMPARE(VersionPill::accessibilityLabel("1.4", "2.0"), u"Updated from 1.4 to 2.0"_qs);
        // A text given as the third argument replaces the built label entirely.
        QCOMPARE(VersionPill::accessibilityLabel("1.4", "2.0", "Update to 2.0"), u"Update to 2.0"_qs);
        QVERIFY(!VersionPill::showsArrow("2.0", "2.0"));
        QVERIFY(VersionPill::showsArrow("2", "2.0")); // compared as text
    }
};

QTEST_GUILESS_MAIN(ReleaseNotesTest)
#include "tst_ReleaseNotes.moc"
