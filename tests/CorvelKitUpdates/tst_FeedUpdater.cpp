/*
 * Runs the feed updater from check to switched version against files made for each test. A test
 * writes an archive, adds its entry to the feed, writes the feed and only then starts a Live,
 * which serves that folder from a local server and installs into a temporary prefix. It then
 * drives the updater through checkForUpdates(), install() and restart(), waiting for the driver's
 * phase between steps because checks and downloads finish in the event loop. Other tests call the
 * parser, the archive checks, the installation or the packing tool directly. The URL opener is
 * shared by the whole class and reset before each test.
 */
#include "CorvelKitUpdates/FeedUpdater.h"
#include "CorvelKitUpdates/UpdateArchive.h"
#include "CorvelKitUpdates/UpdateScreen.h"
#include "UpdatesTestSupport.h"
#include "support/LocalShop.h"
#include "support/TestEnvironment.h"
#include "support/UpdateFeed.h"

#include "CorvelKit/Feedback.h"
#include "Platform/session/UrlOpener.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>

using Phase = CorvelKit::UpdatePhase;
using Member = UpdateFeed::Member;
// Test data columns hold their cells as QVariant, so the list type has to be known to the
// meta-type system. The macro must stand outside any namespace.
Q_DECLARE_METATYPE(UpdateFeed::Member)
Q_DECLARE_METATYPE(QList<UpdateFeed::Member>)

namespace {

// The tests compare these with the whole text of a failed phase, curly apostrophes included, so a
// changed wording in the updater has to be changed here too.
const QString connectionSentence = QStringLiteral("The update server can’t be reached. Check your connection and try again.");
const QString verificationSentence = QStringLiteral("The update couldn’t be verified, so nothing was installed.");
const QString boundsSentence = QStringLiteral("The update’s archive holds more than its signature allows.");

// A per-user prefix with one installed version: <root>/1.0.0/bin/Pelmora and "current".
struct Prefix {
    QTemporaryDir dir;
    // Two levels under the temporary folder, so something written one step above the root lands in
    // lib, where a test can look for it and where it is removed with the rest.
    QString root() const { return dir.filePath(QStringLiteral("lib/pelmora")); }
    bool make(const QString &version = QStringLiteral("1.0.0"))
    {
        // The link holds the bare version name, so it is relative: lib/pelmora/current points to
        // 1.0.0 beside it. Linking fails if "current" exists, so this works once per prefix.
        return addVersion(version) && QFile::link(version, root() + QStringLiteral("/current"));
    }
    // A version folder beside the others, "current" unchanged.
    bool addVersion(const QString &version)
    {
        const QString bin = root() + u'/' + version + QStringLiteral("/bin");
        if (!QDir().mkpath(bin))
            return false;
        QFile program(bin + QStringLiteral("/Pelmora"));
        if (!program.open(QIODevice::WriteOnly))
            return false;
        // The program writes its own version to the file named in the environment, which lets
        // reportedVersion() tell which copy ran. printf adds no newline, so the text can be
        // compared as it is.
        program.write("#!/bin/sh\nprintf '%s' '" + version.toUtf8() + "' > \"$PELMORA_TEST_REPORT\"\n");
        program.close();
        return program.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    // Names the 1.0.0 folder whatever version make() was given, and doesn't follow "current".
    QString program() const { return root() + QStringLiteral("/1.0.0/bin/Pelmora"); }
    // symLinkTarget() gives an absolute path even for a relative link, so only its last part is
    // kept: a target ending in lib/pelmora/1.0.0 gives "1.0.0". With no link the result is empty.
    QString current() const { return QFileInfo(QFileInfo(root() + QStringLiteral("/current")).symLinkTarget()).fileName(); }
    QStringList entries() const
    {
        // Hidden is needed to see .staging, and System to see links whose target is gone. The list
        // comes sorted by name, so tests can compare it with a fixed one.
        return QDir(root()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot | QDir::System);
    }
};

// The version a program reports when run.
QString reportedVersion(const QString &program)
{
    // A fresh folder for each call, so a program that writes nothing can't be credited with the
    // report of an earlier run.
    QTemporaryDir dir;
    const QString report = dir.filePath(QStringLiteral("report"));
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("PELMORA_TEST_REPORT"), report);
    process.setProcessEnvironment(environment);
    process.start(program, {});
    // Also false when the program couldn't be started. That, a timeout and a missing report all
    // give an empty string, which matches no version.
    if (!process.waitForFinished(20000))
        return {};
    QFile file(report);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

} // namespace

class FeedUpdaterTest : public QObject
{
    Q_OBJECT

    struct Live {
        // Members are destroyed in reverse order, so the updater goes first, while the window
        // host, the settings folder, the prefix and the server it works with still exist. The
        // relaunch block and the backend factory point into this object, so a Live must stay where
        // it was made.
        UpdateFeed feed;
        LocalShop shop;
        Prefix prefix;
        QTemporaryDir settings;
        QStringList relaunched;
        RecordingWindowHost host;
        FeedUpdater *backend = nullptr;
        std::unique_ptr<Updater> updater;

        // Works once per Live, since the prefix can be made only once. A later run of the program
        // in the same prefix goes through launch() alone.
        bool start(bool installable = true, std::optional<QUrl> feedURL = std::nullopt)
        {
            if (!prefix.make() || !shop.start({"--updates-dir", feed.dir()}))
                return false;
            return launch(installable ? prefix.program() : QString(), QStringLiteral("1.0.0"), feedURL);
        }
        // The updater of the program at `program` (none: not installed) of `version`.
        bool launch(const QString &program, const QString &version, std::optional<QUrl> feedURL = std::nullopt)
        {
            FeedUpdater::Configuration configuration;
            // A given address replaces the local server's, although start() has the server running
            // in either case.
            configuration.feedURL = feedURL ? feedURL : shop.fileHostURL().resolved(QUrl("/updates/feed.json"));
            configuration.publicKey = feed.publicKey();
            configuration.currentVersion = version;
            if (!program.isEmpty()) {
                // Ends the launch when the program isn't in a usable prefix. Going on would
                // quietly give an updater without an installation, which only offers information,
                // and the test would then exercise another path.
                configuration.installation = Installation::locate(program);
                if (!configuration.installation)
                    return false;
            }
            // The same file for every launch of this Live, so what one run stores is there for the
            // next, and a test can put values in before start().
            configuration.settingsPath = settings.filePath(QStringLiteral("updater.json"));
            // Only notes the program. The test process goes on after restart() and can look at the
            // prefix or run the noted program itself.
            configuration.relaunch = [this](const QString &program) { relaunched << program; };
            // Destroyed before its successor is built. Plain assignment would build the new
            // updater first, and two would briefly share one prefix and one settings file.
            updater.reset();
            // The factory captures the address of the member, not its value, because the backend
            // doesn't exist until Updater calls the factory.
            FeedUpdater **made = &backend;
            updater = std::make_unique<Updater>(Updater::Configuration{
                [configuration, made](UserDriver &driver) {
                    // This local hides the member of the same name. Ownership passes to the
                    // caller, so the pointer kept in backend doesn't own anything and is good only
                    // until the next launch.
                    auto updater = std::make_unique<FeedUpdater>(configuration, driver);
                    *made = updater.get();
                    return updater;
                },
                configuration.feedURL, QStringLiteral("Pelmora")});
            return true;
        }
        UpdateDriver &driver() { return updater->driver(); }
    };

private slots:
    // Runs before each test function and each data row. The recording opener keeps pages from
    // opening in a browser, and its list is emptied because the one object serves all tests.
    void init()
    {
        Platform::UrlOpener::setShared(&m_opener);
        m_opener.opened.clear();
        CorvelKit::Feedback::setPlaysSounds(false);
    }
    // Runs after a failed test too, so the shared opener isn't left pointing at this object once
    // the class is gone.
    void cleanup() { Platform::UrlOpener::setShared(nullptr); }

    void installationIsFoundOnlyInAVersionFolder()
    {
        Prefix prefix;
        QVERIFY(prefix.make());
        const std::optional<Installation> found = Installation::locate(prefix.program());
        // Returns from the test if nothing was found, which is what makes the dereferences below
        // valid.
        QVERIFY(found);
        QCOMPARE(found->root, prefix.root());
        QCOMPARE(found->version, QStringLiteral("1.0.0"));
        // The build tree, or a program "current" doesn't name, can't replace itself.
        QCOMPARE(Installation::locate(QCoreApplication::applicationFilePath()), std::nullopt);
        // The program and its folder stay as they were and only the link goes, so the changed
        // answer below comes from "current" alone.
        QVERIFY(QFile::remove(prefix.root() + "/current"));
        QCOMPARE(Installation::locate(prefix.program()), std::nullopt);
    }

    void memberNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("safe");
        QTest::newRow("plain") << "bin/Pelmora" << true;
        QTest::newRow("dot prefix") << "./bin/Pelmora" << true;
        QTest::newRow("absolute") << "/etc/passwd" << false;
        // One step down into bin and two steps up end one level above the top. A single ".." here
        // would have come back to the top and no further.
        QTest::newRow("climbing") << "bin/../../x" << false;
        QTest::newRow("empty") << "" << false;
    }
    void memberNames()
    {
        QFETCH(QString, name);
        QFETCH(bool, safe);
        QCOMPARE(UpdateArchive::isSafeMemberName(name), safe);
    }

    void links_data()
    {
        // Each link as "name -> target"; the set is judged as a whole.
        QTest::addColumn<QStringList>("links");
        QTest::addColumn<bool>("safe");
        QTest::newRow("beside") << QStringList{"bin/a -> b"} << true;
        QTest::newRow("up and down") << QStringList{"share/a -> ../bin/b"} << true;
        QTest::newRow("out of the top") << QStringList{"a -> ../b"} << false;
        QTest::newRow("out from deeper") << QStringList{"bin/a -> ../../b"} << false;
        QTest::newRow("absolute") << QStringList{"bin/a -> /usr/bin/env"} << false;
        // From sub, ".." is the top folder itself, which still counts as inside.
        QTest::newRow("to the top") << QStringList{"sub/l1 -> .."} << true;
        // sub/l1 leads to the top, so the ".." after it leaves. Shortened as plain text, sub/l1/..
        // would be just sub and look harmless, which is why links have to be followed before ".."
        // is applied.
        QTest::newRow("chain out") << QStringList{"sub/l1 -> ..", "l2 -> sub/l1/.."} << false;
        // a/b/up climbs two levels to the top, a/b/c reaches the top through it, and the last ".."
        // of d then goes one above. Two links have to be followed before the escape shows.
        QTest::newRow("chain of two links out") << QStringList{"a/b/up -> ../..", "a/b/c -> up", "d -> a/b/c/.."} << false;
        // The same first link as in the chain that leaves, but the path goes on down from the top
        // to bin, so it ends inside.
        QTest::newRow("chain that stays") << QStringList{"sub/l1 -> ..", "l2 -> sub/l1/bin"} << true;
        QTest::newRow("link to a link beside") << QStringList{"bin/a -> b", "bin/b -> ../share"} << true;
        // up is the top folder under another name, so up/x really lies at the top and its target
        // climbs two levels above it.
        QTest::newRow("through a link in its own folder") << QStringList{"up -> .", "up/x -> ../../y"} << false;
        // Neither link ever reaches a file or folder. A set that can't be resolved is refused, and
        // the check has to end rather than follow it for ever.
        QTest::newRow("loop") << QStringList{"a -> b", "b -> a"} << false;
    }
    void links()
    {
        QFETCH(QStringList, links);
        QFETCH(bool, safe);
        // A hash keeps no order, so the verdict can't rest on which link comes first. A row that
        // named the same link twice would keep only the last one.
        QHash<QString, QString> set;
        for (const QString &link : links)
            set.insert(link.section(QStringLiteral(" -> "), 0, 0), link.section(QStringLiteral(" -> "), 1));
        QCOMPARE(UpdateArchive::linksStayInside(set), safe);
    }

    void feedEntries()
    {
        const QUrl feedURL("https://example.com/app/feed.json");
        // Sixty-four bytes is the length of an Ed25519 signature, but this one signs nothing.
        // parseFeed() takes the entries all the same: it judges their form, and whether a
        // signature holds is asked through isSignedBy().
        const QString signature = QString::fromLatin1(QByteArray(64, 'x').toBase64());
        const QString sha256(64, u'a');
        // An empty archive leaves out all the download fields together, which gives an entry that
        // only informs. An empty info leaves out the page.
        auto entry = [&](const char *version, const char *archive, const QString &sig, const char *info) {
            QJsonObject object{{"version", version}};
            if (*archive) {
                object.insert("archive", archive), object.insert("length", 10), object.insert("signature", sig);
                object.insert("sha256", sha256), object.insert("unpacked", 100), object.insert("members", 3);
            }
            if (*info)
                object.insert("infoURL", info);
            return object;
        };
        // Of these five entries two survive. 1.1.0 has a relative archive, resolved against the
        // feed's address, and 1.5.0 has only a page. The others each carry one flaw: an archive
        // over http, a version with a path in it, and a signature of the wrong length.
        const QByteArray json = QJsonDocument(QJsonObject{{"versions", QJsonArray{
            entry("1.1.0", "a.tar.gz", signature, "http://example.com/x"),
            entry("1.2.0", "http://example.com/b.tar.gz", signature, ""),
            entry("../1.3", "c.tar.gz", signature, ""),
            entry("1.4.0", "d.tar.gz", "short", ""),
            entry("1.5.0", "", "", "https://example.com/1.5")}}}).toJson();
        // An entry of the older form (a signature over the archive alone) is no entry.
        QJsonObject older = entry("1.6.0", "f.tar.gz", signature, "");
        older.remove("sha256");
        QJsonObject unbounded = entry("1.7.0", "g.tar.gz", signature, "");
        // The rest of the entry is well formed, so only the negative member count can get it
        // dropped.
        unbounded.insert("members", -1);
        QJsonDocument withOlder = QJsonDocument::fromJson(json);
        QJsonObject root = withOlder.object();
        QJsonArray versions = root.value("versions").toArray();
        versions << older << unbounded;
        root.insert("versions", versions);
        // Equal to the parse without the two added entries, so both were dropped, and dropping
        // them did no harm to the entries beside them.
        QCOMPARE(parseFeed(QJsonDocument(root).toJson(), feedURL), parseFeed(json, feedURL));
        const std::optional<QList<FeedEntry>> entries = parseFeed(json, feedURL);
        QVERIFY(entries);
        QCOMPARE(entries->size(), 2);
        QCOMPARE(entries->at(0).archive, QUrl("https://example.com/app/a.tar.gz"));
        QCOMPARE(entries->at(0).statement(),
                 (UpdateArchive::Statement{"1.1.0", false, 10, QByteArray::fromHex(sha256.toLatin1()), 100, 3}));
        QCOMPARE(entries->at(0).infoURL, QUrl()); // not https: dropped
        QCOMPARE(entries->at(1).version, QStringLiteral("1.5.0"));
        QVERIFY(entries->at(1).archive.isEmpty());
        // Valid JSON with an array at the top is no feed at all, and that is told apart from a
        // feed with no usable entries.
        QCOMPARE(parseFeed("[]", feedURL), std::nullopt);
        QCOMPARE(newestEntry(*entries, "1.0.0", std::nullopt)->version, QStringLiteral("1.5.0"));
        // The third argument is a version to pass over. With 1.5.0 passed over, the next one newer
        // than 1.0.0 is offered, not nothing.
        QCOMPARE(newestEntry(*entries, "1.0.0", QStringLiteral("1.5.0"))->version, QStringLiteral("1.1.0"));
        QCOMPARE(newestEntry(*entries, "2.0", std::nullopt), std::nullopt);
    }

    void goodUpdateInstallsAndRelaunches()
    {
        Live live;
        live.feed.writeArchive("Pelmora-1.1.0.tar.gz", UpdateFeed::programMembers("1.1.0"));
        live.feed.addVersion("1.1.0", "Pelmora-1.1.0.tar.gz");
        QVERIFY(live.feed.writeFeed());
        // Two sections, of which only the one newer than the running 1.0.0 is expected among the
        // releases further down.
        QVERIFY(live.feed.writeChangelog("## 1.1.0\n### New Features\n- Faster\n## 1.0.0\n### Fixes\n- Old\n"));
        QVERIFY(live.start());
        QVERIFY(live.updater->canCheck());

        live.updater->checkForUpdates();
        // Compared without waiting: the phase changes inside the call, before the event loop can
        // deliver any answer.
        QCOMPARE(live.driver().phase(), Phase::checking());
        QVERIFY(!live.updater->canCheck() || live.driver().isShowing());
        QTRY_COMPARE_WITH_TIMEOUT(live.driver().phase(), Phase::available(), 20000);
        QCOMPARE(live.driver().version(), QStringLiteral("1.1.0"));
        QVERIFY(!live.driver().kind().isInformationOnly);
        // Waits again because the release notes may arrive after the update has been offered.
        QTRY_COMPARE_WITH_TIMEOUT(live.driver().releases().size(), 1, 20000);
        QCOMPARE(live.driver().releases().first().version, QStringLiteral("1.1.0"));
        QVERIFY(live.updater->lastChecked());

        live.driver().install();
        QTRY_COMPARE_WITH_TIMEOUT(live.driver().phase(), Phase::ready(), 20000);
        QCOMPARE(live.prefix.current(), QStringLiteral("1.0.0")); // nothing switched before restart
        // The new version is already unpacked in its own folder beside the running one, so the
        // restart only has to move the link.
        QVERIFY(QFileInfo(live.prefix.root() + "/1.1.0/bin/Pelmora").isExecutable());

        live.driver().restart();
        // No wait is needed from here on: the link is switched and the relaunch block called
        // before restart() returns.
        QCOMPARE(live.driver().phase(), Phase::installing());
        QCOMPARE(live.prefix.current(), QStringLiteral("1.1.0"));
        QVERIFY(QFileInfo(live.prefix.root() + "/1.0.0/bin/Pelmora").isExecutable()); // the old one stays
        QCOMPARE(live.relaunched.size(), 1);
        QCOMPARE(reportedVersion(live.relaunched.first()), QStringLiteral("1.1.0"));
        // The archive carries this link itself. It has to resolve to the program in the version's
        // final folder, which a link bound to a temporary place wouldn't do.
        QCOMPARE(QFileInfo(live.prefix.root() + "/1.1.0/share/current-program").symLinkTarget(),
                 live.prefix.root() + "/1.1.0/bin/Pelmora");
        // The staging folder stays, but nothing may be left in it. A leftover would fail here even
        // though the install itself had worked.
        QCOMPARE(QDir(live.prefix.root() + "/.staging").entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
    }

    void laterAtReadyInstallsAtQuit()
    {
        Live live;
        live.feed.writeArchive("Pelmora-1.1.0.tar.gz", UpdateFeed::programMembers("1.1.0"));
        live.feed.addVersion("1.1.0", "Pelmora-1.1.0.tar.gz");
        QVERIFY(live.feed.writeFeed());
        QVERIFY(live.start());
        live.updater->checkForUpdates();
        QTRY_COMPARE_WITH_TIMEOUT(live.driver().phase(), Phase::available(), 20000);
        live.driver().install();
        QTRY_COMPARE_WITH_TIMEOUT(live.driver().phase(), Phase::ready(), 20000);
        live.driver().later();
        QVERIFY(!live.driver().isShowing());
        // Closing the window comes first and the session ends a little later, so the next check
        // has to wait for this.
        QTRY_VERIFY(live.updater->canCheck());
        QCOMPARE(live.backend->stagedVersion(), QStringLiteral("1.1.0"));
        // A further check offers it ready to install.
        live.updater->checkForUpdates();
        QTRY_COMPARE_WITH_TIMEOUT(live.driver().phase(), Phase::ready(), 20000);
        live.driver().later();
        QTRY_VERIFY(live.updater->canCheck());
        // Called by hand in place of a real quit. It switches the link before it returns and,
        // unlike restart(), must not relaunch anything, since the user has left the program.
        live.backend->installStagedOnQuit();
        QCOMPARE(live.prefix.current(), QStringLiteral("1.1.0"));
        QVERIFY(live.relaunched.isEmpty());
    }

    void tamperedArchiveIsRefused_data()
    {
        QTest::addColumn<QString>("tamper");
        QTest::addColumn<bool>("offered"); // false: refused by the check, before any download
        QTest::newRow("a changed byte") << "byte" << true;
        QTest::newRow("signed by another key") << "key" << false;
        QTest::newRow("longer than the feed says") << "length" << true;
    }
    void tamperedArchiveIsRefused()
    {
        QFETCH(QString, tamper);
        QFETCH(bool, offered);
        Live live;
        const QString name = live.feed.writeArchive("Pelmora-1.1.0.tar.gz", UpdateFeed::programMembers("1.1.0"));
        const QString path = live.feed.dir() + u'/' + name;
        QByteArray signature;
        // A second UpdateFeed signs exactly the bytes that the true entry states, but with its own
        // key. The updater holds the public key of live.feed, so only the key is wrong.
        if (tamper == QLatin1String("key"))
            signature = UpdateFeed().sign(UpdateFeed::signedBytes(live.feed.entry("1.1.0", name)));
        // The entry is made while the archive is still whole, so its length, digest and signature
        // describe the file before the changes below. An empty signature has the feed sign the
        // entry with its own key.
        live.feed.addVersion("1.1.0", name, signature);
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadWrite));
        if (tamper == QLatin1String("byte")) {
            file.seek(file.size() / 2);
            // peek() doesn't move the position, so the write below replaces the very byte that was
            // read and the length stays the same.
            const char c = file.peek(1).at(0);
            // Exclusive or with a value other than zero changes a byte whatever it was, so the
            // digest is sure to differ. Writing a fixed byte could happen to match.
            file.write(QByteArray(1, char(c ^ 0x5a)));
        } else if (tamper == QLatin1String("length")) {
            file.seek(file.size());
            file.write("more");
        }
        file.close();
        QVERIFY(live.feed.writeFeed());
        QVERIFY(live.start());
        live.updater->checkForUpdates();
        if (offered) {
            QTRY_COMPARE_WITH_TIMEOUT(live.driver().phase(), Phase::available(), 20000);
            live.driver().install();
        }
        QTRY_COMPARE_WITH_TIMEOUT(live.driver().phase(), Phase::failed(verificationSentence), 20000);
        // One request shows that the archive was fetched and then refused. None shows that the
        // wrong key was noticed from the feed alone.
        QCOMPARE(live.shop.requestCount("/updates/" + name), offered ? 1 : 0);
        // The staging folder is made only once an installation has been asked for, so the row
        // refused by the check leaves the prefix exactly as it was.
        const QStringList left = offered ? QStringList{".staging", "1.0.0", "current"} : QStringList{"1.0.0", "current"};
        QCOMPARE(live.prefix.entries(), left);
        // Listing a folder that doesn't exist is empty as well, so this holds for both kinds of
        // row.
        QCOMPARE(QDir(live.prefix.root() + "/.staging").entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
        QCOMPARE(live.prefix.current(), QStringLiteral("1.0.0"));
        live.driver().dismiss();
        QTRY_VERIFY(live.updater->canCheck());
    }

    void escapingMemberIsRefused_data()
    {
        QTest::addColumn<QList<Member>>("bad");
        using T = Member::Type;
        QTest::newRow("climbing name") << QList<Member>{{"../escaped", T::file, "x", 0644}};
        QTest::newRow("absolute name") << QList<Member>{{"/tmp/pelmora-escaped", T::file, "x", 0644}};
        // From bin the first ".." reaches the top of the archive and the next two go above it.
        QTest::newRow("link out") << QList<Member>{{"bin/out", T::link, "../../../escaped", 0777}};
        QTest::newRow("absolute link") << QList<Member>{{"bin/out", T::link, "/etc", 0777}};
        QTest::newRow("fifo") << QList<Member>{{"bin/pipe", T::fifo, {}, 0644}};
        // sub/l1 leads to the top and the ".." after it leaves. Each link looks harmless by
        // itself, so the members have to be judged together.
        QTest::newRow("chain of links out")
            << QList<Member>{{"sub", T::folder, {}, 0755}, {"sub/l1", T::link, "..", 0777}, {"l2", T::link, "sub/l1/..", 0777}};
        // The outer link first: it only leaves once the one it leads through is made.
        QTest::newRow("chain of links out, outer first")
            << QList<Member>{{"sub", T::folder, {}, 0755}, {"l2", T::link, "sub/l1/..", 0777}, {"sub/l1", T::link, "..", 0777}};
    }
    void escapingMemberIsRefused()
    {
        QFETCH(QList<Member>, bad);
        Live live;
        // The bad members come last: nothing before them may be written either.
        QList<Member> members = UpdateFeed::programMembers("1.1.0");
        members.append(bad);
        // Signed as it stands, so signature, digest and length are all in order and the update is
        // offered. Only the look at the members can refuse it.
        live.feed.addVersion("1.1.0", live.feed.writeArchive("Pelmora-1.1.0.tar.gz", members));
        QVERIFY(live.feed.writeFeed());
        QVERIFY(live.start());
        live.updater->checkForUpdates();
        QTRY_COMPARE_WITH_TIMEOUT(live.driver().phase(), Phase::available(), 20000);
        live.driver().install();
        // Compares the kind alone because the message differs between rows. Its common beginning
        // is checked next.
        QTRY_COMPARE_WITH_TIMEOUT(live.driver().phase().kind, Phase::Kind::Failed, 20000);
        QVERIFY2(live.driver().phase().message.startsWith(QStringLiteral("The update’s archive holds")),
                 qPrintable(live.driver().phase().message));
        // No 1.1.0 folder: the ordinary program files that came before the bad members weren't
        // kept either.
        QCOMPARE(live.prefix.entries(), (QStringList{".staging", "1.0.0", "current"}));
        QCOMPARE(QDir(live.prefix.root() + "/.staging").entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
        QVERIFY(!QFileInfo::exists(live.prefix.dir.filePath("lib/escaped")));
        QVERIFY(!QFileInfo::exists("/tmp/pelmora-escaped"));
    }

    void relabelledEntryIsRefused_data()
    {
        // An entry signed for one update, listed as another: the feed's words change, the
        // archive, its digest and its signature stay.
        QTest::addColumn<QString>("signedVersion");
        QTest::addColumn<bool>("signedCritical");
        QTest::addColumn<QString>("listedVersion");
        QTest::addColumn<bool>("listedCritical");
        // Taken at its word this would bring back a version older than the running 1.0.0,
        // presented as an urgent upgrade.
        QTest::newRow("an old version as a newer critical one") << "0.9.0" << false << "9.9.9" << true;
        QTest::newRow("an old version as a newer one") << "0.9.0" << false << "1.1.0" << false;
        QTest::newRow("made critical") << "1.1.0" << false << "1.1.0" << true;
    }
    void relabelledEntryIsRefused()
    {
        QFETCH(QString, signedVersion);
        QFETCH(bool, signedCritical);
        QFETCH(QString, listedVersion);
        QFETCH(bool, listedCritical);
        Live live;
        const QString name = live.feed.writeArchive("update.tar.gz", UpdateFeed::programMembers(signedVersion));
        QJsonObject entry = live.feed.entry(signedVersion, name, signedCritical);
        // Replaces the value in an entry that has already been signed, so the words no longer
        // match the signature beside them.
        entry.insert("version", listedVersion);
        entry.insert("critical", listedCritical);
        // Added as it is, while addVersion() would build and sign a new entry and so make the
        // changed words true.
        live.feed.addEntry(entry);
        QVERIFY(live.feed.writeFeed());
        QVERIFY(live.start());
        live.updater->checkForUpdates();
        // The failure comes without any install() from the test: the entry is refused during the
        // check and never offered. No archive is requested and no staging folder appears.
        QTRY_COMPARE_WITH_TIMEOUT(live.driver().phase(), Phase::failed(verificationSentence), 20000);
        QCOMPARE(live.shop.requestCount("/updates/" + name), 0);
        QCOMPARE(live.prefix.entries(), (QStringList{"1.0.0", "current"}));
        live.driver().dismiss();
        QTRY_VERIFY(live.updater->canCheck());
    }

    void onlyASignedCriticalFlagIsBelieved()
    {
        // Without an installation nothing is downloaded, but the offer still shows only
        // what is signed.
        Live live;
        const QString name = live.feed.writeArchive("Pelmora-1.1.0.tar.gz", UpdateFeed::programMembers("1.1.0"));
        QJsonObject entry = live.feed.entry("1.1.0", name, false, "https://example.com/1.1.0");
        // Set after signing, so the signature no longer covers the entry. With an installation the
        // same change ends the check in a failure, as the "made critical" row shows. Without one
        // the update is still offered, but not as important.
        entry.insert("critical", true);
        live.feed.addEntry(entry);
        QVERIFY(live.feed.writeFeed());
        QVERIFY(live.start(false));
        live.updater->checkForUpdates();
        QTRY_COMPARE_WITH_TIMEOUT(live.driver().phase(), Phase::available(), 20000);
        QVERIFY(!live.driver().kind().isImportant);
        QVERIFY(live.driver().kind().isInformationOnly);
    }

    void signedVersionIsTheOneInstalled()
    {
        // The signed 1.1.0, with a relabelled copy of an old one listed as newer beside it.
        Live live;
        live.feed.writeArchive("Pelmora-1.1.0.tar.gz", UpdateFeed::programMembers("1.1.0"));
        live.feed.addVersion("1.1.0", "Pelmora-1.1.0.tar.gz", {}, true);
        // This entry is listed under its own number, 0.9.0, which is below the running 1.0.0. The
        // check passes over it, and its archive is never requested.
        live.feed.writeArchive("Pelmora-0.9.0.tar.gz", UpdateFeed::programMembers("0.9.0"));
        live.feed.addVersion("0.9.0", "Pelmora-0.9.0.tar.gz");
        QVERIFY(live.feed.writeFeed());
        QVERIFY(live.start());
        live.updater->checkForUpdates();
        QTRY_COMPARE_WITH_TIMEOUT(live.driver().phase(), Phase::available(), 20000);
        QCOMPARE(live.driver().version(), QStringLiteral("1.1.0"));
        QVERIFY(live.driver().kind().isImportant); // signed as critical
        live.driver().install();
        QTRY_COMPARE_WITH_TIMEOUT(live.driver().phase(), Phase::ready(), 20000);
        live.driver().restart();
        QCOMPARE(live.relaunched.size(), 1);
        QCOMPARE(reportedVersion(live.relaunched.first()), QStringLiteral("1.1.0"));
        QCOMPARE(live.shop.requestCount("/updates/Pelmora-0.9.0.tar.gz"), 0);
    }

    void archiveBeyondItsSignedBoundsIsRefused_data()
    {
        QTest::addColumn<QList<Member>>("extra");
        QTest::addColumn<qint64>("bytesLess");   // declared this much less than it holds
        // Like bytesLess, taken off the true count. In the last row bytesLess equals the whole
        // extra file, so the declared size is that of the program's own members and the member
        // count is right. Only the size can then cause the refusal.
        QTest::addColumn<qint64>("membersLess");
        const QList<Member> none;
        QTest::newRow("one byte more than signed") << none << qint64(1) << qint64(0);
        QTest::newRow("one entry more than signed") << none << qint64(0) << qint64(1);
        // 16 MiB of zeros that pack into a few kilobytes.
        QTest::newRow("a file far larger than signed")
            << QList<Member>{{"share/big", Member::Type::file, QByteArray(16 << 20, '\0'), 0644}} << qint64(16 << 20)
            << qint64(0);
    }
    void archiveBeyondItsSignedBoundsIsRefused()
    {
        QFETCH(QList<Member>, extra);
        QFETCH(qint64, bytesLess);
        QFETCH(qint64, membersLess);
        Live live;
        QList<Member> members = UpdateFeed::programMembers("1.1.0");
        members += extra;
        const QString name = live.feed.writeArchive("Pelmora-1.1.0.tar.gz", members);
        // Counts what files hold and nothing else. The content of a link is its target, and that
        // isn't part of the unpacked size.
        qint64 bytes = 0;
        for (const Member &member : members)
            bytes += member.type == Member::Type::file ? member.content.size() : 0;
        // Has to come before addVersion(), which signs the declared numbers. The lowered bounds
        // are therefore properly signed, and the archive fails by holding more than they allow,
        // not by a bad signature.
        live.feed.declare(name, {bytes - bytesLess, members.size() - membersLess});
        live.feed.addVersion("1.1.0", name);
        QVERIFY(live.feed.writeFeed());
        QVERIFY(live.start());
        live.updater->checkForUpdates();
        QTRY_COMPARE_WITH_TIMEOUT(live.driver().phase(), Phase::available(), 20000);
        live.driver().install();
        QTRY_COMPARE_WITH_TIMEOUT(live.driver().phase(), Phase::failed(boundsSentence), 20000);
        QCOMPARE(live.prefix.entries(), (QStringList{".staging", "1.0.0", "current"}));
        QCOMPARE(QDir(live.prefix.root() + "/.staging").entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
        QCOMPARE(live.prefix.current(), QStringLiteral("1.0.0"));
    }

    void archiveWithinItsBoundsUnpacks()
    {
        // Exactly as much as signed is taken, links through links inside included.
        QList<Member> members = UpdateFeed::programMembers("1.1.0");
        // share/sub/up leads back to share, so share/again ends at share/current-program, itself a
        // link to the program. All of it stays inside, so nothing here may be refused.
        members += {{"share/sub", Member::Type::folder, {}, 0755},
                    {"share/sub/up", Member::Type::link, "..", 0777},
                    {"share/again", Member::Type::link, "sub/up/current-program", 0777}};
        UpdateFeed feed;
        const QString name = feed.writeArchive("a.tar.gz", members);
        QTemporaryDir into;
        // The counterpart of the refused rows: the sum is declared without taking anything off, so
        // a limit that refused an exact fit would fail here.
        qint64 bytes = 0;
        for (const Member &member : members)
            bytes += member.content.size() * (member.type == Member::Type::file);
        // Only the two bounds are filled in. extract() is called directly and still succeeds, so
        // version and digest are not its concern.
        UpdateArchive::Statement bounds;
        bounds.unpackedBytes = bytes;
        bounds.members = members.size();
        // An empty result means success; otherwise it would hold the error.
        QCOMPARE(UpdateArchive::extract(feed.dir() + u'/' + name, into.path(), bounds), std::nullopt);
        QCOMPARE(reportedVersion(into.filePath("share/again")), QStringLiteral("1.1.0"));
    }

    void backendRefusesAFeedThatIsNotHttps_data()
    {
        QTest::addColumn<QUrl>("feed");
        QTest::newRow("http") << QUrl("http://127.0.0.1:1/updates/feed.json");
        QTest::newRow("file") << QUrl("file:///tmp/feed.json");
        // The scheme alone isn't enough. This address begins with https but names no server to
        // ask.
        QTest::newRow("https without a host") << QUrl("https:///updates/feed.json");
    }
    void backendRefusesAFeedThatIsNotHttps()
    {
        QFETCH(QUrl, feed);
        // Counts the calls that would tell the user about a check or its outcome. The remaining
        // methods are there only because the interface asks for them.
        struct Counting final : UserDriver {
            int calls = 0;
            void showUpdatePermissionRequest(PermissionReply) override {}
            void showUserInitiatedUpdateCheck(Action) override { ++calls; }
            void showUpdateFound(const UpdateItem &, const UpdateState &, Reply) override { ++calls; }
            void showUpdateInFocus() override { ++calls; }
            void showUpdateReleaseNotes(const QByteArray &) override {}
            void showUpdateReleaseNotesFailedToDownload(const UpdateError &) override {}
            void showUpdateNotFound(const UpdateError &, Action) override { ++calls; }
            void showUpdaterError(const UpdateError &, Action) override { ++calls; }
            void showDownloadInitiated(Action) override {}
            void showDownloadDidReceiveExpectedContentLength(quint64) override {}
            void showDownloadDidReceiveData(quint64) override {}
            void showDownloadDidStartExtractingUpdate() override {}
            void showExtractionReceivedProgress(double) override {}
            void showReadyToInstallAndRelaunch(Reply) override {}
            void showInstallingUpdate(bool, Action) override {}
            void showUpdateInstalledAndRelaunched(bool, Action) override {}
            void dismissUpdateInstallation() override {}
        } driver;
        QTemporaryDir settings;
        FeedUpdater::Configuration configuration;
        configuration.feedURL = feed;
        configuration.currentVersion = QStringLiteral("1.0.0");
        configuration.settingsPath = settings.filePath("updater.json");
        // Has to be announced before the message is written. It also makes the message a
        // requirement, since the test fails if the warning never comes. The address is left open
        // in the pattern because it differs between rows.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Refusing the update feed .*: not an https address$"));
        FeedUpdater updater(configuration, driver);
        // An empty result would mean the updater had started. The error is for the caller, and
        // nothing is shown through the driver.
        const std::optional<UpdateError> refused = updater.start();
        QVERIFY(refused);
        QCOMPARE(refused->localizedDescription, QStringLiteral("The update feed’s address isn’t https."));
        QVERIFY(!updater.canCheckForUpdates());
        // Neither a check asked for nor the daily one goes out.
        updater.checkForUpdates();
        updater.checkInBackground();
        QVERIFY(updater.canCheckForUpdates() == false);
        QCOMPARE(driver.calls, 0);
        QCOMPARE(updater.lastUpdateCheckDate(), std::nullopt);
    }

    void oldVersionsGoOnceTheNewOneRuns()
    {
        Live live;
        // Possible before start() because addVersion() makes the root itself. start() then adds
        // 1.0.0 beside these two and links "current" to it.
        QVERIFY(live.prefix.addVersion("0.8.0") && live.prefix.addVersion("0.9.0"));
        live.feed.writeArchive("Pelmora-1.1.0.tar.gz", UpdateFeed::programMembers("1.1.0"));
        live.feed.addVersion("1.1.0", "Pelmora-1.1.0.tar.gz");
        QVERIFY(live.feed.writeFeed());
        QVERIFY(live.start());
        live.updater->checkForUpdates();
        QTRY_COMPARE_WITH_TIMEOUT(live.driver().phase(), Phase::available(), 20000);
        live.driver().install();
        QTRY_COMPARE_WITH_TIMEOUT(live.driver().phase(), Phase::ready(), 20000);
        live.driver().restart();
        QCOMPARE(live.relaunched.size(), 1);
        // Until the new version runs, every folder stays.
        QCOMPARE(live.prefix.entries(),
                 (QStringList{".staging", "0.8.0", "0.9.0", "1.0.0", "1.1.0", "current", "previous"}));

        // The relaunched program: the ones before the version it replaced go.
        QVERIFY(live.launch(live.relaunched.first(), QStringLiteral("1.1.0")));
        // The removal is done by the time launch() returns. The replaced 1.0.0 is kept so that
        // there is still a version to go back to.
        QCOMPARE(live.prefix.entries(), (QStringList{".staging", "1.0.0", "1.1.0", "current", "previous"}));
        QCOMPARE(live.prefix.current(), QStringLiteral("1.1.0"));
        QCOMPARE(reportedVersion(live.prefix.root() + "/1.0.0/bin/Pelmora"), QStringLiteral("1.0.0"));
    }

    void oldVersionsStayWithoutAnUpdate_data()
    {
        QTest::addColumn<QString>("previous"); // empty: none recorded
        QTest::addColumn<QString>("running");
        // The folders look just as they would after an update, but with no "previous" link nothing
        // says that one took place, so none of them is taken as replaced.
        QTest::newRow("no update recorded") << "" << "1.1.0";
        // Here "previous" names 1.1.0, which is newer than the running 1.0.0. That is a step back
        // and not an update, so 0.8.0 and 0.9.0 must stay as well.
        QTest::newRow("switched back by hand") << "1.1.0" << "1.0.0";
    }
    void oldVersionsStayWithoutAnUpdate()
    {
        QFETCH(QString, previous);
        QFETCH(QString, running);
        Prefix prefix;
        for (const char *version : {"0.8.0", "0.9.0", "1.0.0", "1.1.0"})
            QVERIFY(prefix.addVersion(version));
        QVERIFY(QFile::link(running, prefix.root() + "/current"));
        if (!previous.isEmpty())
            QVERIFY(QFile::link(previous, prefix.root() + "/previous"));
        const QStringList before = prefix.entries();
        const std::optional<Installation> installation =
            Installation::locate(prefix.root() + u'/' + running + "/bin/Pelmora");
        QVERIFY(installation);
        QCOMPARE(installation->removeOldVersions(), QStringList());
        QCOMPARE(prefix.entries(), before);
    }

    void makeUpdateToolSignsWhatTheFeedSays()
    {
        // A stand-in build whose install makes version 2.0.0, packed and signed by the tool.
        QTemporaryDir work;
        const QString build = work.filePath("build");
        QVERIFY(QDir().mkpath(build));
        // This is the script that cmake --install runs in a build folder, so a folder holding only
        // this file can be installed like a real build.
        QFile install(build + "/cmake_install.cmake");
        QVERIFY(install.open(QIODevice::WriteOnly));
        // Lays out the same tree as Prefix, with a version folder and "current" beside it, below
        // DESTDIR so that nothing reaches the real system.
        install.write("set(root \"$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/lib/pelmora\")\n"
                      "file(WRITE \"${root}/2.0.0/bin/Pelmora\" \"#!/bin/sh\\nprintf '%s' 2.0.0 > \\\"$PELMORA_TEST_REPORT\\\"\\n\")\n"
                      "file(CHMOD \"${root}/2.0.0/bin/Pelmora\" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)\n"
                      "file(CREATE_LINK \"2.0.0\" \"${root}/current\" SYMBOLIC)\n");
        install.close();
        const QString key = work.filePath("key.pem");
        // Returns an optional because a command may succeed without printing anything, and an
        // empty output has to count as success. A timeout, a crash and a nonzero exit code all
        // give nothing and print the error output.
        auto run = [](const QString &program, const QStringList &arguments) -> std::optional<QByteArray> {
            QProcess process;
            process.start(program, arguments);
            if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit
                || process.exitCode() != 0) {
                qWarning("%s failed: %s", qPrintable(program), process.readAllStandardError().constData());
                return std::nullopt;
            }
            return process.readAllStandardOutput();
        };
        // Makes a new key for each run, so no private key is kept with the tests. The openssl and
        // bash commands must be on the path.
        QVERIFY(run("openssl", {"genpkey", "-algorithm", "ed25519", "-out", key}));
        const QString tool = QStringLiteral(PELMORA_SOURCE_DIR "/tools/make-update.sh");
        const QByteArray publicKey =
            FeedUpdater::publicKeyFromText(QString::fromLatin1(run("bash", {tool, "--public-key", key}).value_or("")));
        // An Ed25519 public key is 32 bytes long, so this shows that the text printed by the tool
        // was read back as a whole key.
        QCOMPARE(publicKey.size(), 32);
        const QString feedDir = work.filePath("feed");
        QVERIFY(run("bash", {tool, "--critical", build, key, feedDir}));

        QFile feed(feedDir + "/feed.json");
        QVERIFY(feed.open(QIODevice::ReadOnly));
        const QByteArray json = feed.readAll();
        const std::optional<QList<FeedEntry>> entries = parseFeed(json, QUrl("https://example.com/feed.json"));
        QVERIFY(entries && entries->size() == 1);
        FeedEntry entry = entries->first();
        QCOMPARE(entry.version, QStringLiteral("2.0.0"));
        QVERIFY(entry.isCritical);
        QVERIFY(entry.isSignedBy(publicKey));
        QFile archive(feedDir + "/Pelmora-2.0.0.tar.gz");
        QVERIFY(archive.open(QIODevice::ReadOnly));
        // Worked out here from the file itself, so the digest in the feed isn't checked against
        // the tool's own word.
        QCOMPARE(QCryptographicHash::hash(archive.readAll(), QCryptographicHash::Sha256), entry.sha256);
        QTemporaryDir into;
        // Uses the bounds taken from the signed entry, so a tool that counted bytes or members too
        // low would have its own archive refused here.
        QCOMPARE(UpdateArchive::extract(archive.fileName(), into.path(), entry.statement()), std::nullopt);
        // The archive holds the contents of the version folder and not the folder itself, so bin
        // lies directly at the top.
        QCOMPARE(reportedVersion(into.filePath("bin/Pelmora")), QStringLiteral("2.0.0"));
        // Its signature holds for nothing else.
        FeedEntry relabelled = entry, notCritical = entry, larger = entry;
        // Each copy differs from the signed entry in one field only, so each of the three fields
        // is shown to be covered by the signature. For the size a single byte more is enough.
        relabelled.version = QStringLiteral("2.0.1");
        notCritical.isCritical = false;
        larger.unpackedBytes += 1;
        for (const FeedEntry &changed : {relabelled, notCritical, larger})
            QVERIFY(!changed.isSignedBy(publicKey));
    }

    void unreachableFeed()
    {
        Live live;
        // The address is https, so start() accepts it and the failure comes from the connection.
        // Nothing is expected to listen on port 1 of the local machine, which ends the attempt
        // quickly.
        QVERIFY(live.start(true, QUrl("https://127.0.0.1:1/updates/feed.json")));
        live.updater->checkForUpdates();
        QTRY_COMPARE_WITH_TIMEOUT(live.driver().phase(), Phase::failed(connectionSentence), 20000);
        live.driver().dismiss();
        QTRY_VERIFY(live.updater->canCheck());
    }

    void nothingNewer_data()
    {
        QTest::addColumn<bool>("userInitiated");
        QTest::newRow("menu check") << true;
        QTest::newRow("background check") << false;
    }
    void nothingNewer()
    {
        QFETCH(bool, userInitiated);
        Live live;
        // The only entry carries the running version's own number. Equal isn't newer, so there is
        // nothing to offer.
        live.feed.addInformationOnly("1.0.0", "https://example.com/1.0");
        QVERIFY(live.feed.writeFeed());
        QVERIFY(live.start());
        if (userInitiated) {
            live.updater->checkForUpdates();
            QTRY_COMPARE_WITH_TIMEOUT(live.driver().phase(), Phase::upToDate(), 20000);
            QCOMPARE(live.host.presented, 1);
        } else {
            QSignalSpy checked(live.updater.get(), &Updater::lastCheckedChanged);
            live.backend->checkInBackground();
            // No window opens, so there is no phase to wait for. The end of the check is seen from
            // the backend being ready for another.
            QTRY_VERIFY_WITH_TIMEOUT(live.backend->canCheckForUpdates(), 20000);
            QCOMPARE(live.host.presented, 0); // a background check never pops the window
            // Shows that a check really went out. Without this the missing window would prove
            // nothing.
            QCOMPARE(live.shop.requestCount("/updates/feed.json"), 1);
        }
    }

    void backgroundFindWaitsAndSkipIsRemembered()
    {
        Live live;
        live.feed.writeArchive("Pelmora-1.1.0.tar.gz", UpdateFeed::programMembers("1.1.0"));
        live.feed.addVersion("1.1.0", "Pelmora-1.1.0.tar.gz");
        QVERIFY(live.feed.writeFeed());
        QVERIFY(live.start());
        live.backend->checkInBackground();
        QTRY_COMPARE_WITH_TIMEOUT(live.updater->waitingVersion(), QStringLiteral("1.1.0"), 20000);
        QCOMPARE(live.host.presented, 0);
        // "Check for Updates…" brings up the waiting update rather than checking again.
        live.updater->checkForUpdates();
        // Compared without a wait: the found update is still held, so it can be shown at once. The
        // request count below stays at one for the same reason.
        QCOMPARE(live.driver().phase(), Phase::available());
        QCOMPARE(live.shop.requestCount("/updates/feed.json"), 1);
        live.driver().skip();
        QTRY_VERIFY(live.backend->canCheckForUpdates());
        live.backend->checkInBackground();
        // Waits for the second request before waiting for the end of the check. The empty waiting
        // version then belongs to a check that did read the feed, which still lists 1.1.0.
        QTRY_COMPARE_WITH_TIMEOUT(live.shop.requestCount("/updates/feed.json"), 2, 20000);
        QTRY_VERIFY_WITH_TIMEOUT(live.backend->canCheckForUpdates(), 20000);
        QCOMPARE(live.updater->waitingVersion(), std::nullopt);
    }

    void readOnlyBuildSaysWhereToGetIt()
    {
        Live live;
        live.feed.writeArchive("Pelmora-1.1.0.tar.gz", UpdateFeed::programMembers("1.1.0"));
        live.feed.addVersion("1.1.0", "Pelmora-1.1.0.tar.gz", {}, false, "https://example.com/pelmora/1.1.0");
        QVERIFY(live.feed.writeFeed());
        QVERIFY(live.start(false));
        live.updater->checkForUpdates();
        QTRY_COMPARE_WITH_TIMEOUT(live.driver().phase(), Phase::available(), 20000);
        QVERIFY(live.driver().kind().isInformationOnly);
        // The recording host keeps the real content that it was asked to show, so the screen's own
        // buttons can be pressed. The cast gives null for any other content.
        auto *screen = qobject_cast<UpdateScreen *>(live.host.content());
        QVERIFY(screen);
        QCOMPARE(screen->prompt()->mainTitle(), QStringLiteral("Learn More…"));
        screen->prompt()->pressMain();
        QCOMPARE(m_opener.opened, QList<QUrl>{QUrl("https://example.com/pelmora/1.1.0")});
        // Opening the page also ends the session, so the next check is possible without the user
        // closing anything.
        QTRY_VERIFY(live.backend->canCheckForUpdates());
        QCOMPARE(live.shop.requestCount("/updates/Pelmora-1.1.0.tar.gz"), 0);
        QCOMPARE(live.prefix.current(), QStringLiteral("1.0.0"));
    }

    void droppedReplyCountsAsLater()
    {
        // A driver that lets every reply go unanswered.
        struct Dropping final : UserDriver {
            int found = 0;
            void showUpdatePermissionRequest(PermissionReply) override {}
            void showUserInitiatedUpdateCheck(Action) override {}
            // The reply is passed by value and never called, so it is destroyed unanswered as soon
            // as this call is over.
            void showUpdateFound(const UpdateItem &, const UpdateState &, Reply) override { ++found; }
            void showUpdateInFocus() override {}
            void showUpdateReleaseNotes(const QByteArray &) override {}
            void showUpdateReleaseNotesFailedToDownload(const UpdateError &) override {}
            void showUpdateNotFound(const UpdateError &, Action) override {}
            void showUpdaterError(const UpdateError &, Action) override {}
            void showDownloadInitiated(Action) override {}
            void showDownloadDidReceiveExpectedContentLength(quint64) override {}
            void showDownloadDidReceiveData(quint64) override {}
            void showDownloadDidStartExtractingUpdate() override {}
            void showExtractionReceivedProgress(double) override {}
            void showReadyToInstallAndRelaunch(Reply) override {}
            void showInstallingUpdate(bool, Action) override {}
            void showUpdateInstalledAndRelaunched(bool, Action) override {}
            void dismissUpdateInstallation() override {}
        } driver;
        UpdateFeed feed;
        feed.writeArchive("Pelmora-1.1.0.tar.gz", UpdateFeed::programMembers("1.1.0"));
        feed.addVersion("1.1.0", "Pelmora-1.1.0.tar.gz");
        QVERIFY(feed.writeFeed());
        LocalShop shop;
        QVERIFY(shop.start({"--updates-dir", feed.dir()}));
        QTemporaryDir settings;
        FeedUpdater::Configuration configuration;
        // Neither a public key nor an installation is set, so the update can only be announced.
        // That is enough here, since the reply is what matters.
        configuration.feedURL = shop.fileHostURL().resolved(QUrl("/updates/feed.json"));
        configuration.currentVersion = QStringLiteral("1.0.0");
        configuration.settingsPath = settings.filePath("updater.json");
        FeedUpdater updater(configuration, driver);
        // start() returns an error or nothing, so the negation means that it went well.
        QVERIFY(!updater.start());
        updater.checkForUpdates();
        QVERIFY(!updater.canCheckForUpdates());
        QTRY_COMPARE_WITH_TIMEOUT(driver.found, 1, 20000);
        // If a dropped reply were ignored, the session would wait for an answer for ever and this
        // would time out.
        QTRY_VERIFY(updater.canCheckForUpdates());
        QCOMPARE(updater.stagedVersion(), std::nullopt);
    }

    void permissionIsAskedOnceAndTheDailyCheckRuns()
    {
        Live live;
        live.feed.addInformationOnly("1.0.0", "https://example.com/1.0");
        QVERIFY(live.feed.writeFeed());
        // A check a day and more ago: the daily check is due at start.
        Platform::UserDefaults stored(live.settings.filePath("updater.json"));
        // Written to the file that launch() hands over as settings, and before start(), because
        // the updater decides at its start whether a check is due. Two days is well past the daily
        // interval.
        stored.setValue(FeedUpdater::lastCheckKey, QDateTime::currentDateTimeUtc().addDays(-2));
        QVERIFY(live.start());
        QVERIFY(live.backend->automaticallyChecksForUpdates()); // the driver said yes
        // The test itself asks for no check, so this request can only come from the start.
        QTRY_COMPARE_WITH_TIMEOUT(live.shop.requestCount("/updates/feed.json"), 1, 20000);
        QTRY_VERIFY(live.backend->canCheckForUpdates());
        QCOMPARE(live.host.presented, 0);
        // The stored date was two days old, or 172800 seconds, so less than 60 shows that the new
        // check replaced it.
        QVERIFY(live.updater->lastChecked()->secsTo(QDateTime::currentDateTimeUtc()) < 60);
    }

private:
    Platform::RecordingUrlOpener m_opener;
};

// The class is defined in a .cpp and uses Q_OBJECT, so its moc output has to be included after it,
// as the next line does.
PELMORA_TEST_MAIN_GUI(FeedUpdaterTest)
#include "tst_FeedUpdater.moc"
