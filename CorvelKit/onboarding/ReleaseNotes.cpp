/*
 * Turns the Markdown of release notes into rich text and keeps the section list that a view
 * displays. Inline.render() walks a note once from left to right and calls itself for the inside
 * of spans and labels, escaping the plain text it copies. The model's setters store their input
 * and call update(), which rebuilds the sections and announces them only if they differ. Links are
 * held to the same isOpenable() test when they are rendered and when they are opened.
 */
#include "CorvelKit/onboarding/ReleaseNotes.h"

#include <QDesktopServices>

namespace CorvelKit {

namespace {

// Quotes are escaped too because the result also goes into an href attribute. Line breaks become
// spaces, so a wrapped note reads as one line.
QString escaped(QStringView text)
{
    QString out;
    out.reserve(text.size());
    for (QChar c : text) {
        switch (c.unicode()) {
        case u'<':
            out += u"&lt;";
            break;
        case u'>':
            out += u"&gt;";
            break;
        case u'&':
            out += u"&amp;";
            break;
        case u'"':
            out += u"&quot;";
            break;
        case u'\n':
        case u'\r':
            out += u' ';
            break;
        default:
            out += c;
        }
    }
    return out;
}

// Both tests are needed: Unicode counts characters such as + ` ~ and < as symbols, not
// punctuation.
bool isAsciiPunctuation(QChar c)
{
    return c.unicode() < 128 && (c.isPunct() || c.isSymbol());
}

// Positions are indexes into the whole text. A nested render gets the text cut at its end but not
// at its start, so the indexes stay valid and the character before a span can still be looked at.
struct Inline {
    QStringView text;

    // Where `marker` closes a span opened just before `from`: not at once, not after a space.
    qsizetype closing(qsizetype from, QStringView marker) const
    {
        for (qsizetype i = from + 1; i + marker.size() <= text.size(); ++i) {
            // An escaped character can't close a span, so the backslash and the character after it
            // are both skipped.
            if (text[i] == u'\\') {
                ++i;
                continue;
            }
            if (text.mid(i, marker.size()) == marker && !text[i - 1].isSpace())
                return i;
        }
        return -1;
    }

    // "](url)" after a label that starts at `from`: the label's end, the url's range.
    bool linkTail(qsizetype from, qsizetype &labelEnd, qsizetype &urlStart, qsizetype &urlEnd) const
    {
        // Counts brackets opened inside the label. In "[a [b] c](u)" the first ] only closes [b];
        // the second finds the depth at 0 and ends the label.
        int depth = 0;
        for (qsizetype i = from; i < text.size(); ++i) {
            if (text[i] == u'\\') {
                ++i;
            } else if (text[i] == u'[') {
                ++depth;
            } else if (text[i] == u']') {
                if (depth-- > 0)
                    continue;
                // A label without "(" right after it is no link, and the caller then treats the
                // bracket as plain text.
                if (i + 1 >= text.size() || text[i + 1] != u'(')
                    return false;
                // The url ends at the first closing parenthesis.
                const qsizetype close = text.indexOf(u')', i + 2);
                if (close < 0)
                    return false;
                labelEnd = i;
                urlStart = i + 2;
                urlEnd = close;
                return true;
            }
        }
        return false;
    }

    // Renders the range from begin up to but not including end. Each pass tries an escape, code,
    // an image, a link and then the emphasis spans; the first that fits moves i past itself.
    // inLink is true inside a link's label, where further links give only their label, as anchors
    // can't be nested.
    QString render(qsizetype begin, qsizetype end, bool inLink) const
    {
        QString out;
        qsizetype i = begin;
        const auto sub = [&](qsizetype from, qsizetype to) { return Inline{text.first(to)}.render(from, to, inLink); };
        while (i < end) {
            const QChar c = text[i];
            // Before any other character the backslash is kept as plain text.
            if (c == u'\\' && i + 1 < end && isAsciiPunctuation(text[i + 1])) {
                out += escaped(text.mid(i + 1, 1));
                i += 2;
                continue;
            }
            if (c == u'`') {
                const qsizetype close = text.indexOf(u'`', i + 1);
                // An empty pair or a backtick without a partner before end stays plain. The inside
                // is only escaped, so markers within code show as written.
                if (close > i + 1 && close < end) {
                    out += QStringLiteral("<tt>") + escaped(text.mid(i + 1, close - i - 1)) + QStringLiteral("</tt>");
                    i = close + 1;
                    continue;
                }
            }
            if (c == u'!' && i + 1 < end && text[i + 1] == u'[') {
                qsizetype labelEnd, urlStart, urlEnd;
                if (linkTail(i + 2, labelEnd, urlStart, urlEnd) && urlEnd < end) {
                    // An image shows as its alt text; nothing is fetched.
                    out += sub(i + 2, labelEnd);
                    i = urlEnd + 1;
                    continue;
                }
            }
            if (c == u'[') {
                qsizetype labelEnd, urlStart, urlEnd;
                // The tail is searched for in the whole text, so a url that ends beyond this range
                // has to be turned down here.
                if (linkTail(i + 1, labelEnd, urlStart, urlEnd) && urlEnd < end) {
                    const QString target = text.mid(urlStart, urlEnd - urlStart).trimmed().toString();
                    const QUrl url(target, QUrl::StrictMode);
                    const QString label = Inline{text.first(labelEnd)}.render(i + 1, labelEnd, true);
                    // A target that can't be opened leaves just the label, with its own formatting
                    // kept.
                    if (!inLink && url.isValid() && ReleaseNotes::isOpenable(url))
                        out += QStringLiteral("<a href=\"") + escaped(url.toString(QUrl::FullyEncoded)) + QStringLiteral("\">") + label
                               + QStringLiteral("</a>");
                    else
                        out += label;
                    i = urlEnd + 1;
                    continue;
                }
            }
            // Double markers come first; otherwise "**x**" would be taken as starting with a
            // single "*".
            static constexpr std::pair<QStringView, QStringView> spans[] = {
                {u"**", u"b"}, {u"__", u"b"}, {u"~~", u"s"}, {u"*", u"i"}, {u"_", u"i"}};
            bool matched = false;
            for (const auto &[marker, tag] : spans) {
                if (text.mid(i, marker.size()) != marker || i + marker.size() >= end)
                    continue;
                // A marker followed by a space opens nothing, so "2 * 3" keeps its asterisk.
                if (text[i + marker.size()].isSpace())
                    continue;
                // An underscore inside a word is a plain character.
                if (marker.front() == u'_' && i > 0 && text[i - 1].isLetterOrNumber())
                    continue;
                // The search starts right after the opening marker and stops at end. A closing
                // marker found at once means an empty span, which the next check leaves as plain
                // text.
                qsizetype close = Inline{text.first(end)}.closing(i + marker.size() - 1, marker);
                if (close < 0 || close == i + marker.size())
                    continue;
                // "***x***": the inner span takes the first of the closing run.
                while (close + marker.size() < end && text[close + marker.size()] == marker.front())
                    ++close;
                // Both values are filled in by one arg() call, so a "%1" within the note's own
                // text isn't replaced.
                out += QStringLiteral("<%1>%2</%1>").arg(tag, sub(i + marker.size(), close));
                i = close + marker.size();
                matched = true;
                break;
            }
            if (matched)
                continue;
            // Nothing matched: one character is copied and i moves on, so the loop always
            // advances.
            out += escaped(text.mid(i, 1));
            ++i;
        }
        return out;
    }
};

} // namespace

QString ReleaseNotes::markup(QStringView markdown)
{
    return Inline{markdown}.render(0, markdown.size(), false);
}

// Both the scheme and a host are required, so http, file and mailto addresses are refused.
bool ReleaseNotes::isOpenable(const QUrl &url)
{
    return url.isValid() && url.scheme() == u"https" && !url.host().isEmpty();
}

// MARK: Model

void ReleaseNotesModel::setReleases(const QList<Changelog::Release> &releases)
{
    // Until update() has run once, even an unchanged list goes through, so that the sections get
    // built for an empty list too.
    if (releases == m_releases && m_built)
        return;
    m_releases = releases;
    // Goes out before the sections are rebuilt; sectionsChanged() tells when they match the new
    // releases.
    emit releasesChanged();
    update();
}

void ReleaseNotesModel::setReleasesVariant(const QVariant &releases)
{
    setReleases(Changelog::releasesFrom(releases));
}

void ReleaseNotesModel::setRevealed(int revealed)
{
    if (revealed == m_revealed)
        return;
    m_revealed = revealed;
    emit revealedChanged();
    update();
}

void ReleaseNotesModel::setDark(bool dark)
{
    if (dark == m_dark)
        return;
    m_dark = dark;
    emit darkChanged();
    update();
}

void ReleaseNotesModel::toggle(int kind)
{
    // The number comes in as a plain int, so it is checked before the cast to a kind.
    if (kind < 0 || kind >= int(Changelog::allKinds.size()))
        return;
    const auto k = Changelog::Kind(kind);
    // remove() reports whether the kind was collapsed: if so it is now expanded, if not it gets
    // collapsed. The set isn't cleared by setReleases(), so the choice outlasts a change of
    // releases.
    if (!m_collapsed.remove(k))
        m_collapsed.insert(k);
    update();
}

bool ReleaseNotesModel::openLink(const QString &link)
{
    // Checked again here because the link arrives as a string from the caller, not straight from
    // markup().
    const QUrl url(link, QUrl::StrictMode);
    if (!ReleaseNotes::isOpenable(url))
        return false;
    return QDesktopServices::openUrl(url);
}

// Builds one entry for each kind in allKinds, with or without notes, so an entry keeps its place
// in the list while releases change.
void ReleaseNotesModel::update()
{
    const QList<NotesGroup> groups = groupNotes(m_releases);
    QVariantList built;
    for (Changelog::Kind kind : Changelog::allKinds) {
        // The kind's index among the groups that have notes, or -1 for none. With m_revealed at 1,
        // the group at position 0 is shown and the one at position 1 isn't yet.
        qsizetype position = -1;
        QStringList notes;
        for (qsizetype i = 0; i < groups.size(); ++i) {
            if (groups[i].kind == kind) {
                position = i;
                for (const QString &note : groups[i].notes)
                    notes << ReleaseNotes::markup(note);
            }
        }
        const bool expanded = !m_collapsed.contains(kind);
        built.append(QVariantMap{
            {"kind", int(kind)},
            {"title", Changelog::title(kind)},
            {"symbol", Changelog::symbol(kind)},
            {"tint", Changelog::tint(kind, m_dark)},
            {"present", position >= 0},
            {"position", int(position)},
            {"shown", position >= 0 && position < m_revealed},
            {"expanded", expanded},
            {"accessibleValue", accessibleValue(expanded)},
            {"notes", notes},
        });
    }
    m_built = true;
    const int count = int(groups.size());
    // An equal result sends no signal, which spares the view a needless refresh.
    if (built == m_sections && count == m_sectionCount)
        return;
    m_sections = built;
    m_sectionCount = count;
    emit sectionsChanged();
}

// MARK: Version pill

QString VersionPill::accessibilityLabel(const QString &from, const QString &to, const QString &label)
{
    // A given label wins. Otherwise equal versions read "Version 2.1" and different ones "Updated
    // from 2.0 to 2.1".
    if (!label.isEmpty())
        return label;
    if (from == to)
        return QStringLiteral("Version ") + to;
    return QStringLiteral("Updated from ") + from + QStringLiteral(" to ") + to;
}

bool VersionPill::showsArrow(const QString &from, const QString &to)
{
    return from != to;
}

} // namespace CorvelKit
