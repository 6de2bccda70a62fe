/*
 * Checks the line that turns a notice, or the lack of one, into display values: a kind, an
 * identity, texts, a fraction and an action label. A notice reaches the line either directly
 * through setNotice or from a shop given to setShop, and the shop wins while it is set. The texts
 * and reveal tables set one notice directly, while followsTheStore drives a shop through a
 * sequence and checks running signal totals. Those totals come from Spies, which counts from its
 * own construction and so has to be built once the line is in its starting state.
 */
#include "Pelmora/views/window/NoticeView.h"
#include "support/TestEnvironment.h"

#include "Pelmora/shop/ShopTestSupport.h"
#include "support/ClientTestSupport.h"

#include <QSignalSpy>

#include <cmath>
#include <limits>

using namespace Qt::StringLiterals;
using Kind = NoticeViewModel::Kind;

namespace {

// The space and parentheses in the name matter: the expected identity and text hold them as plain
// characters, not percent-escaped.
const QUrl savedFile = QUrl::fromLocalFile(u"/home/user/Downloads/Coast Pack (Desktop).zip"_s);

// Every change signal of the line, by name.
struct Spies {
    // This order is also that of the constructor's initialisers and of the numbers counts()
    // returns, so an expected list reads present, kind, id, text, percent, fraction, action. A new
    // spy has to take the same place in all of them and in the expected lists below.
    QSignalSpy present, kind, id, text, percent, fraction, action;
    explicit Spies(NoticeViewModel &line)
        : present(&line, &NoticeViewModel::isPresentChanged)
        , kind(&line, &NoticeViewModel::kindChanged)
        , id(&line, &NoticeViewModel::surfaceIdChanged)
        , text(&line, &NoticeViewModel::textChanged)
        , percent(&line, &NoticeViewModel::percentTextChanged)
        , fraction(&line, &NoticeViewModel::fractionChanged)
        , action(&line, &NoticeViewModel::actionTextChanged)
    {
    }
    // Totals since construction, not since the previous call, so successive expectations in a test
    // can only stay level or grow.
    QList<int> counts() const
    {
        // The int casts are needed because braces refuse the narrowing from Qt's wider size type.
        return {int(present.count()), int(kind.count()), int(id.count()), int(text.count()),
                int(percent.count()), int(fraction.count()), int(action.count())};
    }
};

} // namespace

class NoticeViewTest : public QObject
{
    Q_OBJECT

private slots:
    // The store's clearing task ends on a posted event once the store is gone.
    void cleanup() { drainEvents(); }

    void texts_data()
    {
        // A value streamed into a row must have exactly its column's type. That is why the empty
        // notice is spelled out as std::optional<Notice>() and a zero fraction is written 0.0
        // rather than 0.
        QTest::addColumn<std::optional<Notice>>("notice");
        QTest::addColumn<Kind>("kind");
        // A QVariant, so that no notice can be told apart from an empty identity: it expects an
        // invalid variant, not an empty string.
        QTest::addColumn<QVariant>("id");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("percent");
        QTest::addColumn<double>("fraction");
        QTest::addColumn<QString>("action");
        const QVariant downloading(u"downloading"_s);
        QTest::newRow("none") << std::optional<Notice>() << Kind::None << QVariant() << QString() << QString() << 0.0
                              << QString();
        QTest::newRow("one file") << std::optional(Notice::downloading(1, 0.5)) << Kind::Downloading << downloading
                                  << u"Downloading"_s << u"50%"_s << 0.5 << QString();
        QTest::newRow("three files") << std::optional(Notice::downloading(3, 0.25)) << Kind::Downloading << downloading
                                     << u"Downloading 3 files"_s << u"25%"_s << 0.25 << QString();
        // 99.9 rounds up to 100 in the text while the fraction stays 0.999, so "100%" can show
        // before the batch has ended.
        QTest::newRow("nearly done reads 100") << std::optional(Notice::downloading(2, 0.999)) << Kind::Downloading
                                               << downloading << u"Downloading 2 files"_s << u"100%"_s << 0.999
                                               << QString();
        QTest::newRow("nothing yet") << std::optional(Notice::downloading(2, 0)) << Kind::Downloading << downloading
                                     << u"Downloading 2 files"_s << u"0%"_s << 0.0 << QString();
        // 0.125 is exact in binary, so 12.5 is a true tie: rounding to even gives 12, where
        // rounding half up would give 13.
        QTest::newRow("half a per cent rounds to even") << std::optional(Notice::downloading(1, 0.125))
                                                        << Kind::Downloading << downloading << u"Downloading"_s
                                                        << u"12%"_s << 0.125 << QString();
        // NaN must reach neither the text nor the indicator: both fall back to zero, and the
        // notice still counts as a download.
        QTest::newRow("no number") << std::optional(Notice::downloading(1, std::numeric_limits<double>::quiet_NaN()))
                                   << Kind::Downloading << downloading << u"Downloading"_s << u"0%"_s << 0.0
                                   << QString();
        // The identity carries the whole path, the text only the file's name, so equal names in
        // different folders still have different identities.
        QTest::newRow("saved") << std::optional(Notice::saved(savedFile)) << Kind::Saved
                               << QVariant(u"saved-/home/user/Downloads/Coast Pack (Desktop).zip"_s)
                               << u"Saved Coast Pack (Desktop).zip to Downloads"_s << QString() << 0.0
                               << u"Show in Files"_s;
        // The percent sign, the tag and the %1 would each change if the message were used as a
        // format string or cleaned of markup; it has to come through untouched in both text and
        // identity.
        QTest::newRow("failed, verbatim") << std::optional(Notice::failed(u"50% <b>%1</b> didn't save."_s))
                                          << Kind::Failed << QVariant(u"failed-50% <b>%1</b> didn't save."_s)
                                          << u"50% <b>%1</b> didn't save."_s << QString() << 0.0 << QString();
    }
    void texts()
    {
        QFETCH(std::optional<Notice>, notice);
        QFETCH(Kind, kind);
        QFETCH(QVariant, id);
        QFETCH(QString, text);
        QFETCH(QString, percent);
        QFETCH(double, fraction);
        QFETCH(QString, action);
        NoticeViewModel line;
        // Fixed, so the expected percentages don't depend on the locale of the machine running the
        // test.
        line.setLocale(QLocale(QLocale::English, QLocale::UnitedStates));
        line.setNotice(notice);
        QCOMPARE(line.isPresent(), notice.has_value());
        QCOMPARE(line.kind(), kind);
        QCOMPARE(line.surfaceId(), id);
        QCOMPARE(line.text(), text);
        QCOMPARE(line.percentText(), percent);
        QCOMPARE(line.fraction(), fraction);
        QCOMPARE(line.actionText(), action);
    }

    // A change of locale alone has to redo the percentage, with no new notice arriving, and emit
    // for that text only.
    void percentFollowsTheLocale()
    {
        NoticeViewModel line;
        line.setLocale(QLocale(QLocale::English, QLocale::UnitedStates));
        line.setNotice(Notice::downloading(2, 0.42));
        Spies spies(line);
        line.setLocale(QLocale(QLocale::Arabic, QLocale::Egypt));
        // The sign is asked of QLocale because a locale's percent sign need not be a plain "%";
        // the digits are the Arabic-Indic 42.
        QCOMPARE(line.percentText(), u"٤٢"_s + QLocale(QLocale::Arabic, QLocale::Egypt).percent());
        QCOMPARE(spies.counts(), (QList<int>{0, 0, 0, 0, 1, 0, 0}));
    }

    // Equality and identity are separate questions: equality compares the contents, while the
    // identity says whether two notices share a surface.
    void identity_data()
    {
        QTest::addColumn<Notice>("first");
        QTest::addColumn<Notice>("second");
        QTest::addColumn<bool>("equal");
        QTest::addColumn<bool>("sameID");
        const double nan = std::numeric_limits<double>::quiet_NaN();
        const QUrl other = QUrl::fromLocalFile(u"/home/user/Downloads/Dunes.zip"_s);
        // File count and fraction both differ, so the notices are unequal, yet the identity stays
        // the same because it holds neither.
        QTest::newRow("progress within a batch") << Notice::downloading(2, 0.1) << Notice::downloading(3, 0.7) << false
                                                 << true;
        QTest::newRow("same progress") << Notice::downloading(2, 0.5) << Notice::downloading(2, 0.5) << true << true;
        // NaN never equals itself, so even two notices built alike compare unequal, while their
        // identities still match.
        QTest::newRow("no number equals nothing") << Notice::downloading(1, nan) << Notice::downloading(1, nan)
                                                  << false << true;
        QTest::newRow("same file") << Notice::saved(savedFile) << Notice::saved(savedFile) << true << true;
        QTest::newRow("other file") << Notice::saved(savedFile) << Notice::saved(other) << false << false;
        QTest::newRow("same failure") << Notice::failed(u"No."_s) << Notice::failed(u"No."_s) << true << true;
        QTest::newRow("downloading to saved") << Notice::downloading(1, 1) << Notice::saved(savedFile) << false
                                              << false;
        QTest::newRow("saved to failed") << Notice::saved(savedFile) << Notice::failed(u"No."_s) << false << false;
    }
    void identity()
    {
        QFETCH(Notice, first);
        QFETCH(Notice, second);
        QFETCH(bool, equal);
        QFETCH(bool, sameID);
        QCOMPARE(first == second, equal);
        QCOMPARE(first.id() == second.id(), sameID);
    }

    // A batch keeps its surface while it runs; each new kind of notice gets a new one.
    void followsTheStore()
    {
        // Declared before the line, so the shop is destroyed after it, also when a failed check
        // returns early.
        ShopFixture f;
        NoticeViewModel line;
        line.setLocale(QLocale(QLocale::English, QLocale::UnitedStates));
        line.setShop(f.shop.get());
        QVERIFY(!line.isPresent());
        Spies spies(line);

        f.shop->setProgress({{u"f_1"_s, 0.2}});
        // From nothing to a download everything changes except the action label, which is empty
        // before and after.
        QCOMPARE(spies.counts(), (QList<int>{1, 1, 1, 1, 1, 1, 0}));
        f.shop->setProgress({{u"f_1"_s, 0.4}, {u"f_2"_s, 0.2}});
        f.shop->setProgress({{u"f_1"_s, 0.5}, {u"f_2"_s, 0.3}});
        QCOMPARE(line.text(), u"Downloading 2 files"_s);
        // The mean over the files: (0.5 + 0.3) / 2 = 0.4. The step before gave (0.4 + 0.2) / 2 =
        // 0.3, so percentage and fraction moved twice but the text only once, when the second file
        // joined.
        QCOMPARE(line.percentText(), u"40%"_s);
        // The same batch: only the texts and the indicator moved.
        QCOMPARE(spies.counts(), (QList<int>{1, 1, 1, 2, 3, 3, 0}));

        // The message waits under running downloads and shows once they end.
        f.shop->setMessage(Notice::saved(savedFile));
        QCOMPARE(line.kind(), Kind::Downloading);
        // Emptying the progress uncovers the waiting message. A notice is present before and
        // after, so that signal stays at 1 while the other six each go up by one, percentage and
        // fraction falling back to empty and zero.
        f.shop->setProgress({});
        QCOMPARE(line.kind(), Kind::Saved);
        QCOMPARE(spies.counts(), (QList<int>{1, 2, 2, 3, 4, 4, 1}));

        // Shown again while it is on screen: nothing visible changes.
        f.shop->show(Notice::saved(savedFile));
        QCOMPARE(spies.counts(), (QList<int>{1, 2, 2, 3, 4, 4, 1}));

        f.shop->setMessage(std::nullopt);
        QVERIFY(!line.isPresent());
        QCOMPARE(line.surfaceId(), QVariant());
        // Percentage and fraction stay at 4, since the saved notice had already emptied them.
        QCOMPARE(spies.counts(), (QList<int>{2, 3, 3, 4, 4, 4, 2}));

        // The store decides while it is set; a store that goes away leaves no notice.
        line.setNotice(Notice::failed(u"Ignored."_s));
        // The notice set directly has no effect here because the shop, which holds none, is still
        // attached.
        QVERIFY(!line.isPresent());
        f.shop->setMessage(Notice::failed(u"Shown."_s));
        QCOMPARE(line.text(), u"Shown."_s);
        line.setShop(nullptr);
        QVERIFY(!line.isPresent());
    }

    void reveal_data()
    {
        QTest::addColumn<std::optional<Notice>>("notice");
        QTest::addColumn<QList<QUrl>>("revealed");
        QTest::newRow("saved") << std::optional(Notice::saved(savedFile)) << QList<QUrl>{savedFile};
        // The file may be gone by now: the URL is handed over all the same.
        QTest::newRow("saved, since deleted")
            << std::optional(Notice::saved(QUrl::fromLocalFile(u"/nonexistent/Gone.zip"_s)))
            << QList<QUrl>{QUrl::fromLocalFile(u"/nonexistent/Gone.zip"_s)};
        QTest::newRow("failed") << std::optional(Notice::failed(u"No."_s)) << QList<QUrl>();
        QTest::newRow("downloading") << std::optional(Notice::downloading(1, 0.5)) << QList<QUrl>();
        QTest::newRow("none") << std::optional<Notice>() << QList<QUrl>();
    }
    // Only a saved notice hands its URL to the callback; for the other rows the call does nothing.
    // Revealing leaves the line as it was, hence the zero counts.
    void reveal()
    {
        QFETCH(std::optional<Notice>, notice);
        QFETCH(QList<QUrl>, revealed);
        NoticeViewModel line;
        QList<QUrl> asked;
        line.setReveal([&](const QUrl &url) { asked.append(url); });
        line.setNotice(notice);
        Spies spies(line);
        line.revealFile();
        QCOMPARE(asked, revealed);
        QCOMPARE(spies.counts(), (QList<int>{0, 0, 0, 0, 0, 0, 0}));
    }

    void savedNameIsTheLastPathComponent_data()
    {
        QTest::addColumn<QUrl>("url");
        QTest::addColumn<QString>("text");
        // The escapes decode to a space and a dash, so the name reads as a person would write it.
        QTest::newRow("escaped") << QUrl(u"file:///home/u/Downloads/Tides%20%E2%80%94%20Mac.zip"_s)
                                 << u"Saved Tides — Mac.zip to Downloads"_s;
        QTest::newRow("no extension") << QUrl::fromLocalFile(u"/home/u/Downloads/README"_s)
                                      << u"Saved README to Downloads"_s;
        // The trailing slash leaves nothing after the last separator; the name must still be the
        // folder's, not empty.
        QTest::newRow("folder") << QUrl(u"file:///home/u/Downloads/Pack/"_s) << u"Saved Pack to Downloads"_s;
    }
    void savedNameIsTheLastPathComponent()
    {
        QFETCH(QUrl, url);
        QFETCH(QString, text);
        QCOMPARE(NoticeViewModel::savedText(url), text);
    }
};

PELMORA_TEST_MAIN_CORE(NoticeViewTest)
#include "tst_NoticeView.moc"
