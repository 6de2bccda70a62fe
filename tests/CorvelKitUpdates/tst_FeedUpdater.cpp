#include "CorvelKitUpdates/FeedUpdater.h"
#include "CorvelKitUpdates/UpdateArchive.h"
#include "CorvelKitUpdates/UpdateScreen.h"
#include "UpdatesTestSupport.h"
#include "support/LocalShop.h"
#include "support/TestEnvironment.h"
#include "support/UpdateFeed.h"

#include "CorvelKit/Feedback.h"
#include "Platform/session/UrlOpener.h"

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
Q_DECLARE_METATYPE(UpdateFeed::Member)

namespace {

const QString connectionSentence = QStringLiteral("The update server can’t be reached. Check your connection and try again.");
const QString verificationSentence = QStringLiteral("The update couldn’t be verified, so nothing was installed.");

// A per-user prefix with one installed version: <root>/1.0.0/bin/Pelmora and "current".
struct Prefix {
    QTemporaryDir dir;
    QString root() const { return dir.filePath(QStringLiteral("lib/pelmora")); }
    bool make(const QString &version = QStringLiteral("1.0.0"))
    {
        const QString bin = root() + u'/' + version + QStringLiteral("/bin");
        if (!QDir().mkpath(bin))
            return false;
        QFile program(bin + QStringLiteral("/Pelmora"));
        if (!program.open(QIODevice::WriteOnly))
            return false;
        program.write("#!/bin/sh\nprintf '%s' '" + version.toUtf8() + "' > \"$PELMORA_TEST_REPORT\"\n");
        program.close();
        program.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return QFile::link(version, root() + QStringLiteral("/current"));
    }
    QString program() const { return root() + QStringLiteral("/1.0.0/bin/Pelmora"); }
    QString current() const { return QFileInfo(QFileInfo(root() + QStringLiteral("/current")).symLinkTarget()).fileName(); }
    QStringList entries() const
    {
        return QDir(root()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot | QDir::System);
    }
};

// The version a program reports when run.
QString reportedVersion(const QString &program)
{
    QTemporaryDir dir;
    const QString report = dir.filePath(QStringLiteral("report"));
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("PELMORA_TEST_REPORT"), report);
    process.setProcessEnvironment(environment);
    process.start(program, {});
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
        UpdateFeed feed;
        LocalShop shop;
        Prefix prefix;
        QTemporaryDir settings;
        QStringList relaunched;
        RecordingWindowHost host;
        FeedUpdater *backend = nullptr;
        std::unique_ptr<Updater> updater;

        bool start(bool installable = true, std::optional<QUrl> feedURL = std::nullopt)
        {
            if (!prefix.make() || !shop.start({"--updates-dir", feed.dir()}))
                return false;
            FeedUpdater::Configuration configuration;
            configuration.feedURL = feedURL ? feedURL : shop.fileHostURL().resolved(QUrl("/updates/feed.json"));
            configuration.publicKey = feed.publicKey();
            configuration.currentVersion = QStringLiteral("1.0.0");
            if (installable) {
                configuration.installation = Installation::locate(prefix.program());
                if (!configuration.installation)
                    return false;
            }
            configuration.settingsPath = settings.filePath(QStringLiteral("updater.json"));
            configuration.relaunch = [this](const QString &program) { relaunched << program; };
            FeedUpdater **made = &backend;
            updater = std::make_unique<Updater>(Updater::Configuration{
                [configuration, made](UserDriver &driver) {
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
    void init()
    {
        Platform::UrlOpener::setShared(&m_opener);
        m_opener.opened.clear();
        CorvelKit::Feedback::setPlaysSounds(false);
    }
    void cleanup() { Platform::UrlOpener::setShared(nullptr); }

    void installationIsFoundOnlyInAVersionFolder()
    {
        Prefix prefix;
        QVERIFY(prefix.make());
        const std::optional<Installation> found = Installation::locate(prefix.program());
        QVERIFY(found);
        QCOMPARE(found->root, prefix.root());
        QCOMPARE(found->version, QStringLiteral("1.0.0"));
        // The build tree, or a program "current" doesn't name, can't replace itself.
        QCOMPARE(Installation::locate(QCoreApplication::applicationFilePath()), std::nullopt);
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
        QTest::addColumn<QString>("member");
        QTest::addColumn<QString>("target");
        QTest::addColumn<bool>("safe");
        QTest::newRow("beside") << "bin/a" << "b" << true;
        QTest::newRow("up and down") << "share/a" << "../bin/b" << true;
        QTest::newRow("out of the top") << "a" << "../b" << false;
        QTest::newRow("out from deeper") << "bin/a" << "../../b" << false;
        QTest::newRow("absolute") << "bin/a" << "/usr/bin/env" << false;
    }
    void links()
    {
        QFETCH(QString, member);
        QFETCH(QString, target);
        QFETCH(bool, safe);
        QCOMPARE(UpdateArchive::isSafeLink(member, target), safe);
    }

    void feedEntries()
    {
        const QUrl feedURL("https://example.com/app/feed.json");
        const QString signature = QString::fromLatin1(QByteArray(64, 'x').toBase64());
        auto entry = [&](const char *version, const char *archive, const QString &sig, const char *info) {
            QJsonObject object{{"version", version}};
            if (*archive)
                object.insert("archive", archive), object.insert("length", 10), object.insert("signature", sig);
            if (*info)
                object.insert("infoURL", info);
            return object;
        };
        const QByteArray json = QJsonDocument(QJsonObject{{"versions", QJsonArray{
            entry("1.1.0", "a.tar.gz", signature, "http://example.com/x"),
            entry("1.2.0", "http://example.com/b.tar.gz", signature, ""),
            entry("../1.3", "c.tar.gz", signature, ""),
            entry("1.4.0", "d.tar.gz", "short", ""),
            entry("1.5.0", "", "", "https://example.com/1.5")}}}).toJson();
        const std::optional<QList<FeedEntry>> entries = parseFeed(json, feedURL);
        QVERIFY(entries);
        QCOMPARE(entries->size(), 2);
        QCOMPARE(entries->at(0).archive, QUrl("https://example.com/app/a.tar.gz"));
        QCOMPARE(entries->at(0).infoURL, QUrl()); // not https: dropped
        QCOMPARE(entries->at(1).version, QStringLiteral("1.5.0"));
        QVERIFY(entries->at(1).archive.isEmpty());
        QCOMPARE(parseFeed("[]", feedURL), std::nullopt);
        QCOMPARE(newestEntry(*entries, "1.0.0", std::nullopt)->version, QStringLiteral("1.5.0"));
        QCOMPARE(newestEntry(*entries, "1.0.0", QStringLiteral("1.5.0"))->version, QStringLiteral("1.1.0"));
        QCOMPARE(newestEntry(*entries, "2.0", std::nullopt), std::nullopt);
    }

    void goodUpdateInstallsAndRelaunches()
    {
        Live live;
        live.feed.writeArchive("Pelmora-1.1.0.tar.gz", UpdateFeed::programMembers("1.1.0"));
        live.feed.addVersion("1.1.0", "Pelmora-1.1.0.tar.gz");
        QVERIFY(live.feed.writeFeed());
        QVERIFY(live.feed.writeChangelog("## 1.1.0\n### New Features\n- Faster\n## 1.0.0\n### Fixes\n- Old\n"));
        QVERIFY(live.start());
        QVERIFY(live.updater->canCheck());

        live.updater->checkForUpdates();
        QCOMPARE(live.driver().phase(), Phase::checking());
        QVERIFY(!live.updater->canCheck() || live.driver().isShowing());
        QTRY_COMPARE_WITH_TIMEOUT(live.driver().phase(), Phase::available(), 20000);
        QCOMPARE(live.driver().version(), QStringLiteral("1.1.0"));
        QVERIFY(!live.driver().kind().isInformationOnly);
        QTRY_COMPARE_WITH_TIMEOUT(live.driver().releases().size(), 1, 20000);
        QCOMPARE(live.driver().releases().first().version, QStringLiteral("1.1.0"));
        QVERIFY(live.updater->lastChecked());

        live.driver().install();
        QTRY_COMPARE_WITH_TIMEOUT(live.driver().phase(), Phase::ready(), 20000);
        QCOMPARE(live.prefix.current(), QStringLiteral("1.0.0")); // nothing switched before restart
        QVERIFY(QFileInfo(live.prefix.root() + "/1.1.0/bin/Pelmora").isExecutable());

        live.driver().restart();
        QCOMPARE(live.driver().phase(), Phase::installing());
        QCOMPARE(live.prefix.current(), QStringLiteral("1.1.0"));
        QVERIFY(QFileInfo(live.prefix.root() + "/1.0.0/bin/Pelmora").isExecutable()); // the old one stays
        QCOMPARE(live.relaunched.size(), 1);
        QCOMPARE(reportedVersion(live.relaunched.first()), QStringLiteral("1.1.0"));
        QCOMPARE(QFileInfo(live.prefix.root() + "/1.1.0/share/current-program").symLinkTarget(),
                 live.prefix.root() + "/1.1.0/bin/Pelmora");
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
        QTRY_VERIFY(live.updater->canCheck());
        QCOMPARE(live.backend->stagedVersion(), QStringLiteral("1.1.0"));
        // A further check offers it ready to install.
        live.updater->checkForUpdates();
        QTRY_COMPARE_WITH_TIMEOUT(live.driver().phase(), Phase::ready(), 20000);
        live.driver().later();
        QTRY_VERIFY(live.updater->canCheck());
        live.backend->installStagedOnQuit();
        QCOMPARE(live.prefix.current(), QStringLiteral("1.1.0"));
        QVERIFY(live.relaunched.isEmpty());
    }

    void tamperedArchiveIsRefused_data()
    {
        QTest::addColumn<QString>("tamper");
        QTest::newRow("a changed byte") << "byte";
        QTest::newRow("signed by another key") << "key";
        QTest::newRow("longer than the feed says") << "length";
    }
    void tamperedArchiveIsRefused()
    {
        QFETCH(QString, tamper);
        Live live;
        const QString name = live.feed.writeArchive("Pelmora-1.1.0.tar.gz", UpdateFeed::programMembers("1.1.0"));
        const QString path = live.feed.dir() + u'/' + name;
        QByteArray signature;
        if (tamper == QLatin1String("key")) {
            UpdateFeed other;
            QFile original(path);
            QVERIFY(original.open(QIODevice::ReadOnly));
            signature = other.sign(original.readAll());
        }
        live.feed.addVersion("1.1.0", name, signature);
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadWrite));
        if (tamper == QLatin1String("byte")) {
            file.seek(file.size() / 2);
            const char c = file.peek(1).at(0);
            file.write(QByteArray(1, char(c ^ 0x5a)));
        } else if (tamper == QLatin1String("length")) {
            file.seek(file.size());
            file.write("more");
        }
        file.close();
        QVERIFY(live.feed.writeFeed());
        QVERIFY(live.start());
        live.updater->checkForUpdates();
        QTRY_COMPARE_WITH_TIMEOUT(live.driver().phase(), Phase::available(), 20000);
        live.driver().install();
        QTRY_COMPARE_WITH_TIMEOUT(live.driver().phase(), Phase::failed(verificationSentence), 20000);
        QCOMPARE(live.prefix.entries(), (QStringList{".staging", "1.0.0", "current"}));
        QCOMPARE(QDir(live.prefix.root() + "/.staging").entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
        QCOMPARE(live.prefix.current(), QStringLiteral("1.0.0"));
        live.driver().dismiss();
        QTRY_VERIFY(live.updater->canCheck());
    }

    void escapingMemberIsRefused_data()
    {
        QTest::addColumn<Member>("bad");
        QTest::newRow("climbing name") << Member{"../escaped", Member::Type::file, "x", 0644};
        QTest::newRow("absolute name") << Member{"/tmp/pelmora-escaped", Member::Type::file, "x", 0644};
        QTest::newRow("link out") << Member{"bin/out", Member::Type::link, "../../../escaped", 0777};
        QTest::newRow("absolute link") << Member{"bin/out", Member::Type::link, "/etc", 0777};
        QTest::newRow("fifo") << Member{"bin/pipe", Member::Type::fifo, {}, 0644};
    }
    void escapingMemberIsRefused()
    {
        QFETCH(Member, bad);
        Live live;
        // The bad member comes last: nothing before it may be written either.
        QList<Member> members = UpdateFeed::programMembers("1.1.0");
        members.append(bad);
        live.feed.addVersion("1.1.0", live.feed.writeArchive("Pelmora-1.1.0.tar.gz", members));
        QVERIFY(live.feed.writeFeed());
        QVERIFY(live.start());
        live.updater->checkForUpdates();
        QTRY_COMPARE_WITH_TIMEOUT(live.driver().phase(), Phase::available(), 20000);
        live.driver().install();
        QTRY_COMPARE_WITH_TIMEOUT(live.driver().phase().kind, Phase::Kind::Failed, 20000);
        QVERIFY2(live.driver().phase().message.startsWith(QStringLiteral("The update’s archive holds")),
                 qPrintable(live.driver().phase().message));
        QCOMPARE(live.prefix.entries(), (QStringList{".staging", "1.0.0", "current"}));
        QCOMPARE(QDir(live.prefix.root() + "/.staging").entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
        QVERIFY(!QFileInfo::exists(live.prefix.dir.filePath("lib/escaped")));
        QVERIFY(!QFileInfo::exists("/tmp/pelmora-escaped"));
    }

    void unreachableFeed()
    {
        Live live;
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
            QTRY_VERIFY_WITH_TIMEOUT(live.backend->canCheckForUpdates(), 20000);
            QCOMPARE(live.host.presented, 0); // a background check never pops the window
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
        QCOMPARE(live.driver().phase(), Phase::available());
        QCOMPARE(live.shop.requestCount("/updates/feed.json"), 1);
        live.driver().skip();
        QTRY_VERIFY(live.backend->canCheckForUpdates());
        live.backend->checkInBackground();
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
        auto *screen = qobject_cast<UpdateScreen *>(live.host.content());
        QVERIFY(screen);
        QCOMPARE(screen->prompt()->mainTitle(), QStringLiteral("Learn More…"));
        screen->prompt()->pressMain();
        QCOMPARE(m_opener.opened, QList<QUrl>{QUrl("https://example.com/pelmora/1.1.0")});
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
        configuration.feedURL = shop.fileHostURL().resolved(QUrl("/updates/feed.json"));
        configuration.currentVersion = QStringLiteral("1.0.0");
        configuration.settingsPath = settings.filePath("updater.json");
        FeedUpdater updater(configuration, driver);
        QVERIFY(!updater.start());
        updater.checkForUpdates();
        QVERIFY(!updater.canCheckForUpdates());
        QTRY_COMPARE_WITH_TIMEOUT(driver.found, 1, 20000);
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
        stored.setValue(FeedUpdater::lastCheckKey, QDateTime::currentDateTimeUtc().addDays(-2));
        QVERIFY(live.start());
        QVERIFY(live.backend->automaticallyChecksForUpdates()); // the driver said yes
        QTRY_COMPARE_WITH_TIMEOUT(live.shop.requestCount("/updates/feed.json"), 1, 20000);
        QTRY_VERIFY(live.backend->canCheckForUpdates());
        QCOMPARE(live.host.presented, 0);
        QVERIFY(live.updater->lastChecked()->secsTo(QDateTime::currentDateTimeUtc()) < 60);
    }

private:
    Platform::RecordingUrlOpener m_opener;
};

PELMORA_TEST_MAIN_GUI(FeedUpdaterTest)
#include "tst_FeedUpdater.moc"
