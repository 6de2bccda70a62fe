#pragma once

// What the tests of the desktops' own backends share: pictures in the application's
// folder, placements on record, the released record, and the helper's watch.

#include "Pelmora/desktop/Placements.h"
#include "PelmoraHelper/HelperDelegate.h"
#include "Platform/Files.h"
#include "Platform/desktop/DesktopPictures.h"
#include "Platform/desktop/PhaseOfHour.h"
#include "fixtures/DynamicPictures.h"
#include "support/ClientTestSupport.h"
#include "support/Pictures.h"
#include "support/XServer.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

#include <chrono>
#include <memory>

namespace DesktopTest {

inline QString appID()
{
    return HelperDelegate::defaultAppID();
}

// A solid picture in the application's downloaded pictures, where the helper sets from.
inline QString picture(const QString &name, const QColor &colour, QSize size = {640, 360})
{
    const QString folder = wallpapersURL(appID()).toLocalFile();
    QDir().mkpath(folder);
    const QString path = folder + QLatin1Char('/') + name;
    solid(size, colour).save(path, "png");
    return path;
}

inline Placement placement(const QString &path, qint64 setAt)
{
    Placement p;
    p.pack = QStringLiteral("clover");
    p.colourway = QStringLiteral("green");
    p.edition = QStringLiteral("light");
    p.path = path;
    p.setAt = setAt;
    return p;
}

inline bool writePlacements(const QMap<QString, Placement> &placements)
{
    PlacementFile file;
    file.placements = placements;
    for (const Placement &p : placements)
        file.applied.insert(p.path);
    return Platform::Files::writeAtomically(placementsURL(appID()).toLocalFile(), file.encode());
}

// Display -> setAt in "released.json"; empty when there is none.
inline QMap<QString, qint64> released()
{
    QFile file(releasedURL(appID()).toLocalFile());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const std::optional<ReleasedFile> record = ReleasedFile::decode(file.readAll());
    return record ? record->released : QMap<QString, qint64>();
}

inline QRgb centre(const QImage &image, const QRect &rect)
{
    return image.pixel(rect.center());
}

// Whether the middle of the server's monitor shows the colour.
inline bool shows(const XServer &x, int monitor, const QColor &colour)
{
    const QImage root = x.grabRoot();
    return !root.isNull() && near(centre(root, x.monitors().at(monitor)), colour, 20);
}

// Sets the picture on the screen; the test fails when it isn't set.
inline void setPicture(Platform::Workspace &workspace, const QString &path, const Platform::Screen &screen)
{
    const auto outcome = awaitTask(workspace.setDesktopImage(QUrl::fromLocalFile(path), screen), 60000);
    QVERIFY2(outcome.finished && !outcome.error, qPrintable(outcome.errorText()));
}

// A picture that follows the sun, in the application's folder: `dusk` for the evening,
// `night` for the night and its primary image `noon` for the day, by its sun's places.
// Empty when this libheif can't encode.
inline QString sunPicture(const QString &name, const QColor &noon, const QColor &dusk, const QColor &night)
{
    const QString folder = wallpapersURL(appID()).toLocalFile();
    QDir().mkpath(folder);
    const QString path = folder + QLatin1Char('/') + name;
    const QByteArray xmp = DynamicPictures::xmp({DynamicPictures::desktopProperty(
        "solar", DynamicPictures::sunTable({{55, 180, 0}, {-9, 285, 1}, {-40, 10, 2}}, 0, 2))});
    return DynamicPictures::writeHeic(path, {noon, dusk, night}, xmp, QSize(320, 180)) ? path : QString();
}

// The phase of the hour on a clock the test moves, from a minute before dusk turns into
// night; the shared clock is the test's while it lives.
class MovedHour
{
public:
    MovedHour()
    {
        Platform::Clock::setShared(&m_clock);
        m_phase = std::make_unique<Platform::PhaseOfHour>([this] {
            return m_start.addMSecs(std::chrono::duration_cast<std::chrono::milliseconds>(m_clock.now()).count());
        });
    }
    ~MovedHour() { m_phase.reset(); }

    Platform::PhaseOfHour *phase() const { return m_phase.get(); }
    // Over the boundary into the night.
    void intoTheNight() { m_clock.advance(std::chrono::seconds(61)); }

private:
    Platform::ManualClock m_clock;
    const QDateTime m_start{QDate(2026, 6, 10), QTime(20, 59)};
    std::unique_ptr<Platform::PhaseOfHour> m_phase;
};

} // namespace DesktopTest
