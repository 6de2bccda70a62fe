#pragma once

#include "CorvelKit/onboarding/WhatsNew.h"

#include <QObject>
#include <QSet>
#include <QUrl>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

namespace CorvelKit {

namespace ReleaseNotes {

// A note's Markdown as rich text Qt's styled text shows safely: bold, italic,
// strikethrough, inline code and https links; everything else, raw HTML and images
// included, becomes the literal characters typed (an image its alt text, any other
// link its label). Unpaired markers stay as typed.
QString markup(QStringView markdown);
// Only https links with a host open.
bool isOpenable(const QUrl &url);

} // namespace ReleaseNotes

// The rules of the notes list: which sections exist, which are shown at the current
// reveal count and which the user collapsed. QML lays out one slot per kind, in kind
// order, so a section keeps its delegate (and its transition) as the count changes.
class ReleaseNotesModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    // A QList<Changelog::Release> in a QVariant, so callers hand releases over unchanged.
    Q_PROPERTY(QVariant releases READ releasesVariant WRITE setReleasesVariant NOTIFY releasesChanged)
    Q_PROPERTY(int revealed READ revealed WRITE setRevealed NOTIFY revealedChanged)
    Q_PROPERTY(bool dark READ dark WRITE setDark NOTIFY darkChanged)
    // Four maps, one per kind in kind order: kind, title, symbol, tint, present, position,
    // shown, expanded, accessibleValue, notes (markup).
    Q_PROPERTY(QVariantList sections READ sections NOTIFY sectionsChanged)
    Q_PROPERTY(int sectionCount READ sectionCount NOTIFY sectionsChanged)
public:
    using QObject::QObject;

    QList<Changelog::Release> releases() const { return m_releases; }
    void setReleases(const QList<Changelog::Release> &releases);
    QVariant releasesVariant() const { return QVariant::fromValue(m_releases); }
    void setReleasesVariant(const QVariant &releases);
    int revealed() const { return m_revealed; }
    void setRevealed(int revealed);
    bool dark() const { return m_dark; }
    void setDark(bool dark);

    bool isCollapsed(Changelog::Kind kind) const { return m_collapsed.contains(kind); }
    Q_INVOKABLE void toggle(int kind);

    QVariantList sections() const { return m_sections; }
    int sectionCount() const { return m_sectionCount; }

    static QString accessibleValue(bool expanded) { return expanded ? QStringLiteral("Expanded") : QStringLiteral("Collapsed"); }
    Q_INVOKABLE static bool openLink(const QString &link);

signals:
    void releasesChanged();
    void revealedChanged();
    void darkChanged();
    void sectionsChanged();

private:
    void update();

    QList<Changelog::Release> m_releases;
    int m_revealed = 0;
    bool m_dark = false;
    QSet<Changelog::Kind> m_collapsed;
    QVariantList m_sections = QVariantList();
    int m_sectionCount = 0;
    bool m_built = false;
};

// The version change in a pill: "from → to", the arrow and new version arriving later.
namespace VersionPill {
inline constexpr double arrivalDelay = 0.45;
QString accessibilityLabel(const QString &from, const QString &to, const QString &label = {});
bool showsArrow(const QString &from, const QString &to);
} // namespace VersionPill

// The pill's rules for QML.
class VersionPillRules : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
public:
    using QObject::QObject;
    Q_INVOKABLE static QString accessibilityLabel(const QString &from, const QString &to, const QString &label)
    {
        return VersionPill::accessibilityLabel(from, to, label);
    }
    Q_INVOKABLE static bool showsArrow(const QString &from, const QString &to) { return VersionPill::showsArrow(from, to); }
    Q_INVOKABLE static int arrivalMilliseconds() { return int(VersionPill::arrivalDelay * 1000); }
};

} // namespace CorvelKit
