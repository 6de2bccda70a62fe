/*
 * Gathers the texts of the About pane and runs its copy button. The free functions read values
 * through a lookup and notices from a folder; the model calls them in its constructor and keeps
 * the results, so later changes to the sources don't show. A click on the version sets the copied
 * flag and starts a cancellable wait, which clears the flag when it runs out. The wait, the flag
 * and the on-screen state meet in restartReset(), which replaces one wait with the next.
 */
#include "CorvelKit/settings/AboutPane.h"

#include "CorvelKit/Feedback.h"
#include "Platform/BuildSettings.h"

#include <QClipboard>
#include <QCollator>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPointer>
#include <QStringDecoder>

#include <algorithm>

namespace CorvelKit {

AboutPane::InfoLookup AboutPane::buildSettings()
{
    return [](QStringView key) { return Platform::BuildSettings::infoValue(key); };
}

std::optional<QString> AboutPane::infoString(QStringView key, const InfoLookup &info)
{
    const QVariant value = info ? info(key) : QVariant();
    // No conversion takes place: a number 42 counts as missing, not as "42". An empty lookup
    // function gives an invalid value and ends here too.
    if (value.typeId() != QMetaType::QString || value.toString().isEmpty())
        return std::nullopt;
    return value.toString();
}

QString AboutPane::displayName(const InfoLookup &info)
{
    if (auto name = infoString(u"CFBundleDisplayName", info))
        return *name;
    if (auto name = infoString(u"CFBundleName", info))
        return *name;
    return QFileInfo(QCoreApplication::applicationFilePath()).fileName();
}

QString AboutPane::versionText(const InfoLookup &info)
{
    const QString dash = QStringLiteral("\u2014");
    return QStringLiteral("Version ") + infoString(u"CFBundleShortVersionString", info).value_or(dash) + QStringLiteral(" (")
           + infoString(u"CFBundleVersion", info).value_or(dash) + u')';
}

QList<Acknowledgement> AboutPane::loadAcknowledgements(const QString &folder)
{
    QList<Acknowledgement> list;
    const QDir dir(folder);
    for (const QFileInfo &file : dir.entryInfoList(QDir::Files | QDir::Readable, QDir::NoSort)) {
        // The match is case-sensitive, so "A.TXT" is passed over.
        if (file.suffix() != u"txt")
            continue;
        // Only the last extension goes: "Some.Library.txt" is "Some.Library".
        list.append({file.completeBaseName(), file.filePath()});
    }
    // A file manager's order whatever the process's locale (the C locale has no
    // numeric collation): digits by value, case ignored.
    QCollator collator(QLocale(QLocale::English, QLocale::UnitedStates));
    collator.setNumericMode(true);
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    std::stable_sort(list.begin(), list.end(), [&](const Acknowledgement &a, const Acknowledgement &b) {
        const int order = collator.compare(a.name, b.name);
        // Names the collator holds equal, such as "zlib" and "ZLib", fall back to a plain
        // comparison ("ZLib" first); the unsorted folder listing would otherwise decide.
        return order != 0 ? order < 0 : a.name < b.name;
    });
    return list;
}

QString AboutPane::noticeText(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = file.readAll();
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString text = decoder(bytes);
    // Checked after decoding, since errors only show up then; one bad sequence drops the whole
    // notice.
    return decoder.hasError() ? QString() : text;
}

bool AboutPane::showsLinksSection(bool hasLinks, bool hasAcknowledgements, bool hasCopyright)
{
    return hasLinks || hasAcknowledgements || hasCopyright;
}

// MARK: Model

AboutPaneModel::AboutPaneModel(QObject *parent)
    : AboutPaneModel(AboutPane::buildSettings(), QStringLiteral(":/Acknowledgements"), parent)
{
}

AboutPaneModel::AboutPaneModel(AboutPane::InfoLookup info, const QString &acknowledgementsFolder, QObject *parent)
    : QObject(parent)
    , m_displayName(AboutPane::displayName(info))
    , m_versionText(AboutPane::versionText(info))
    , m_copyright(AboutPane::infoString(u"NSHumanReadableCopyright", info).value_or(QString()))
    , m_acknowledgements(AboutPane::loadAcknowledgements(acknowledgementsFolder))
{
}

AboutPaneModel::~AboutPaneModel()
{
    if (m_reset)
        m_reset->cancel();
}

void AboutPaneModel::setLinks(const QVariantList &links)
{
    if (links == m_links)
        return;
    m_links = links;
    // showsLinksSection shares this signal, so QML rereads both.
    emit linksChanged();
}

QVariantList AboutPaneModel::acknowledgementList() const
{
    QVariantList list;
    for (const Acknowledgement &acknowledgement : m_acknowledgements)
        list.append(QVariantMap{{"name", acknowledgement.name}, {"path", acknowledgement.path}});
    return list;
}

bool AboutPaneModel::showsLinksSection() const
{
    return AboutPane::showsLinksSection(!m_links.isEmpty(), !m_acknowledgements.isEmpty(), !m_copyright.isEmpty());
}

void AboutPaneModel::setCopied(bool copied)
{
    if (copied == m_copied)
        return;
    m_copied = copied;
    emit copiedChanged();
}

void AboutPaneModel::setShown(bool shown)
{
    if (shown == m_shown)
        return;
    m_shown = shown;
    emit shownChanged();
    // Hiding leaves the copied flag set. Coming back starts a full new wait of 1400 ms, however
    // much of the old one had passed.
    if (!shown) {
        if (m_reset)
            m_reset->cancel();
        m_reset.reset();
    } else {
        restartReset();
    }
}

void AboutPaneModel::copyVersion()
{
    if (QClipboard *clipboard = QGuiApplication::clipboard()) {
        clipboard->clear();
        clipboard->setText(m_versionText);
    }
    setCopied(true);
    // Counts clicks, so it changes even while the label already reads "Copied". It must rise
    // before restartReset(), which starts no wait at zero.
    ++m_copyTrigger;
    emit copyTriggerChanged();
    Feedback::play(FeedbackEvent::Selection);
    restartReset();
}

namespace {
// Pointer and token come by value: the coroutine outlives the call that started it.
QCoro::Task<> resetCopied(QPointer<AboutPaneModel> model, Platform::Cancellation cancellation,
                          std::function<void()> reset)
{
    auto waiting = Platform::sleep(std::chrono::milliseconds(AboutPane::copiedMilliseconds), cancellation);
    const bool elapsed = co_await std::move(waiting);
    // The model can be gone or the wait cancelled by the time this resumes.
    if (elapsed && model && !cancellation.isCancelled())
        reset();
}
} // namespace

void AboutPaneModel::restartReset()
{
    // Clicks at 0 and 1000 ms: the second cancels the first wait, and the label turns back at
    // about 2400 ms.
    if (m_reset)
        m_reset->cancel();
    m_reset.reset();
    if (m_copyTrigger == 0 || !m_shown)
        return;
    Platform::Cancellation cancellation;
    m_reset = cancellation;
    QPointer<AboutPaneModel> self(this);
    Platform::spawn(resetCopied(self, cancellation, [self] {
        if (self)
            self->setCopied(false);
    }));
}

bool AboutPaneModel::openLink(const QUrl &url)
{
    if (!url.isValid())
        return false;
    return QDesktopServices::openUrl(url);
}

} // namespace CorvelKit
