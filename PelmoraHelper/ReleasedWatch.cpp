// The watch for pictures the user chose instead of a placed one, and the writing of
// "released.json".

#include "PelmoraHelper/HelperDelegate.h"

#include "Platform/Files.h"
#include "Platform/Logging.h"
#include "Platform/desktop/DesktopPictures.h"

#include <QFile>
#include <QFileInfo>

#include <cstdio>

// Compares what each screen shows with its recorded placement. The placement first has to be seen
// showing, then the same other picture must turn up on two ticks in succession. With placement A
// seen, B on one tick becomes the candidate and B on the next releases A; C instead would restart
// the count with C.
void HelperDelegate::tick()
{
    const std::optional<Loaded> loaded = load();
    if (!loaded)
        return;
    const QList<Platform::Screen> screens = m_workspace.screens();
    // A tick every 1.5 s should cost little: the desktop as last announced, which a
    // replaced picture reaches before the next tick.
    const QList<std::optional<QUrl>> shown = m_workspace.announcedImageURLs(screens);
    for (qsizetype i = 0; i < screens.size(); ++i) {
        const Platform::Screen &screen = screens[i];
        if (!screen.displayUUID)
            continue;
        const QString id = *screen.displayUUID;
        const auto found = loaded->file.placements.constFind(id);
        if (found == loaded->file.placements.constEnd()) {
            m_candidates.remove(id);
            continue;
        }
        const qint64 setAt = found->setAt;
        const auto released = loaded->released.constFind(id);
        // A release holds for one setAt only: released at 5, a display placed again at 9 is
        // watched anew.
        if (released != loaded->released.constEnd() && *released == setAt) {
            m_candidates.remove(id);
            continue;
        }
        // Screens and shown pictures are paired by index; past the end of the list, value gives an
        // empty optional, which never becomes a candidate.
        const std::optional<QString> current = picturePath(shown.value(i));
        if (current == found->path) {
            m_seen.insert(id, setAt);
            m_candidates.remove(id);
            continue;
        }
        const auto seen = m_seen.constFind(id);
        // A placement not yet seen showing may simply not have reached this desktop, so another
        // picture there is no sign of the user's choice.
        if (seen == m_seen.constEnd() || *seen != setAt || !current) {
            m_candidates.remove(id);
            continue;
        }
        const auto candidate = m_candidates.constFind(id);
        if (candidate == m_candidates.constEnd() || *candidate != *current) {
            m_candidates.insert(id, *current);
            continue;
        }
        // The same picture on two ticks in a row: the user's own choice.
        m_unsaved.insert(id, setAt);
        m_candidates.remove(id);
        m_seen.remove(id);
    }
    // Runs even when this tick released nothing, to retry entries whose earlier write failed.
    saveReleased();
}

// Merges the waiting releases over those on file and writes the result. m_unsaved is emptied only
// after a successful write; until then load merges it in, so the releases already count.
void HelperDelegate::saveReleased()
{
    if (m_unsaved.isEmpty())
        return;
    const QUrl url = releasedURL(m_appID);
    const QString path = url.toLocalFile();
    QMap<QString, qint64> released;
    if (QFileInfo::exists(path)) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return;
        const std::optional<ReleasedFile> record = ReleasedFile::decode(file.readAll());
        if (!record)
            return; // kept for a later tick
        released = record->released;
    }
    for (auto it = m_unsaved.cbegin(); it != m_unsaved.cend(); ++it)
        released.insert(it.key(), it.value());
    QString error;
    if (writeRecord(released, url, &error)) {
        m_unsaved.clear();
        m_saveFailing = false;
    } else if (!m_saveFailing) {
        // Tried again on every tick: told once until a save works.
        m_saveFailing = true;
        qCCritical(lcHelper, "Couldn't save the record of released placements: %s", qUtf8Printable(error));
    }
}

bool writeRecord(const QMap<QString, qint64> &released, const QUrl &url, QString *error)
{
    ReleasedFile record;
    record.released = released;
    return Platform::Files::writeAtomically(url.toLocalFile(), record.encode(), error);
}

bool replaceRecord(const QUrl &url, const QMap<QString, qint64> &released)
{
    const QString path = url.toLocalFile();
    const QString temporary = path + QStringLiteral(".new");
    QFile::remove(temporary);
    if (!writeRecord(released, QUrl::fromLocalFile(temporary)))
        return false;
    // This rename replaces an existing file in one step, where QFile::rename would refuse; if it
    // fails, the file at the final path is untouched.
    if (std::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(path).constData()) == 0)
        return true;
    QFile::remove(temporary);
    return false;
}
