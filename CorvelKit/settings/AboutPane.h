#pragma once

#include "Platform/Async.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <optional>

namespace CorvelKit {

// An outbound link of the About pane.
struct AboutLink {
    QString title;
    QUrl url;
    bool operator==(const AboutLink &) const = default;
};

// A licence notice shipped with the application: the file's name without its extension.
struct Acknowledgement {
    QString name;
    QString path;
    bool operator==(const Acknowledgement &) const = default;
};

namespace AboutPane {

// The application's settings values by bundle key; tests put their own in.
using InfoLookup = std::function<QVariant(QStringView key)>;
InfoLookup buildSettings();

// A value that is a text and not empty; none otherwise.
std::optional<QString> infoString(QStringView key, const InfoLookup &info = buildSettings());
// The display name, else the bundle name, else the process's name.
QString displayName(const InfoLookup &info = buildSettings());
// "Version <short> (<build>)", each missing part an em dash.
QString versionText(const InfoLookup &info = buildSettings());
// The "txt" files of the folder, sorted as a file manager sorts names.
QList<Acknowledgement> loadAcknowledgements(const QString &folder = QStringLiteral(":/Acknowledgements"));
// The notice's text; empty when it cannot be read or is not UTF-8.
QString noticeText(const QString &path);
// The links section is left out only when it would hold nothing at all.
bool showsLinksSection(bool hasLinks, bool hasAcknowledgements, bool hasCopyright);

inline constexpr int copiedMilliseconds = 1400;

} // namespace AboutPane

// The About pane's model for QML: the texts it shows, its acknowledgements, and the
// version button that copies the version and reads "Copied" until 1.4 s after the last click.
class AboutPaneModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    // Maps of title and url, in the order shown.
    Q_PROPERTY(QVariantList links READ links WRITE setLinks NOTIFY linksChanged)
    Q_PROPERTY(QString displayName READ displayName CONSTANT)
    Q_PROPERTY(QString versionText READ versionText CONSTANT)
    Q_PROPERTY(QString copyright READ copyright CONSTANT)
    // Maps of name and path.
    Q_PROPERTY(QVariantList acknowledgements READ acknowledgementList CONSTANT)
    Q_PROPERTY(bool showsLinksSection READ showsLinksSection NOTIFY linksChanged)
    Q_PROPERTY(bool copied READ copied NOTIFY copiedChanged)
    Q_PROPERTY(QString versionLabel READ versionLabel NOTIFY copiedChanged)
    Q_PROPERTY(int copyTrigger READ copyTrigger NOTIFY copyTriggerChanged)
    // Whether the version button is on screen: leaving cancels the wait, coming back restarts it.
    Q_PROPERTY(bool shown READ shown WRITE setShown NOTIFY shownChanged)
public:
    explicit AboutPaneModel(QObject *parent = nullptr);
    AboutPaneModel(AboutPane::InfoLookup info, const QString &acknowledgementsFolder, QObject *parent = nullptr);
    ~AboutPaneModel() override;

    QVariantList links() const { return m_links; }
    void setLinks(const QVariantList &links);
    QString displayName() const { return m_displayName; }
    QString versionText() const { return m_versionText; }
    QString copyright() const { return m_copyright; }
    QList<Acknowledgement> acknowledgements() const { return m_acknowledgements; }
    QVariantList acknowledgementList() const;
    bool showsLinksSection() const;
    bool copied() const { return m_copied; }
    QString versionLabel() const { return m_copied ? QStringLiteral("Copied") : m_versionText; }
    int copyTrigger() const { return m_copyTrigger; }
    bool shown() const { return m_shown; }
    void setShown(bool shown);

    // Puts the version text on the clipboard and reads "Copied" for a while.
    Q_INVOKABLE void copyVersion();
    Q_INVOKABLE static QString noticeText(const QString &path) { return AboutPane::noticeText(path); }
    Q_INVOKABLE static bool openLink(const QUrl &url);

signals:
    void linksChanged();
    void copiedChanged();
    void copyTriggerChanged();
    void shownChanged();

private:
    void restartReset();
    void setCopied(bool copied);

    QVariantList m_links;
    QString m_displayName;
    QString m_versionText;
    QString m_copyright;
    QList<Acknowledgement> m_acknowledgements;
    bool m_copied = false;
    int m_copyTrigger = 0;
    bool m_shown = true;
    std::optional<Platform::Cancellation> m_reset;
};

} // namespace CorvelKit
