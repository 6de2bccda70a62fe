/*
 * Checks URI references against the RFC 3986 grammar and resolves them against a base, working on
 * the text itself so that a reference's escapes stay as written. split() cuts the text into views,
 * isValid() tests each part against the characters it may hold, and Base keeps the parts of a base
 * URL that resolution can borrow. The free resolve() validates first and then hands over to
 * Base::resolve, which does no checking of its own. The views point into the text they were cut
 * from, so that text must outlive them.
 */
#include "Pelmora/URLReference.h"

#include <QStringBuilder>

#include <algorithm>

namespace URLReference {

namespace {

bool isAlpha(char16_t c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool isDigit(char16_t c)
{
    return c >= '0' && c <= '9';
}

bool isHex(char16_t c)
{
    return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool isUnreserved(char16_t c)
{
    return isAlpha(c) || isDigit(c) || c == '-' || c == '.' || c == '_' || c == '~';
}

bool isSubDelim(char16_t c)
{
    switch (c) {
    case '!':
    case '$':
    case '&':
    case '\'':
    case '(':
    case ')':
    case '*':
    case '+':
    case ',':
    case ';':
    case '=':
        return true;
    default:
        return false;
    }
}

// Every character is unreserved, a sub-delimiter, one of `extra` or part of a
// well-formed percent escape.
bool consistsOf(QStringView text, QStringView extra)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (isUnreserved(c) || isSubDelim(c) || extra.contains(QChar(c)))
            continue;
        // Both digits must exist: for "%4" at i = 0, i + 2 equals the size 2 and the escape is
        // refused. The loop's own increment steps over the third character.
        if (c == '%' && i + 2 < text.size() && isHex(text[i + 1].unicode()) && isHex(text[i + 2].unicode())) {
            i += 2;
            continue;
        }
        return false;
    }
    return true;
}

// An absent part differs from an empty one: "a?" has an empty query and "a" has none, and
// resolution writes the "?" only for the first.
struct Parts {
    std::optional<QStringView> scheme;
    std::optional<QStringView> authority;
    QStringView path;
    std::optional<QStringView> query;
    std::optional<QStringView> fragment;
};

// The split of RFC 3986 Appendix B; it accepts any text.
Parts split(QStringView text)
{
    Parts parts;
    qsizetype i = 0;
    while (i < text.size() && text[i] != u':' && text[i] != u'/' && text[i] != u'?' && text[i] != u'#')
        ++i;
    // The scan stopped at the first delimiter, so the colon in "a/b:c" starts no scheme. A leading
    // ":" stays in the path, where isValid refuses it.
    if (i > 0 && i < text.size() && text[i] == u':') {
        parts.scheme = text.first(i);
        text = text.sliced(i + 1);
    }
    if (text.startsWith(u"//")) {
        qsizetype end = 2;
        while (end < text.size() && text[end] != u'/' && text[end] != u'?' && text[end] != u'#')
            ++end;
        parts.authority = text.sliced(2, end - 2);
        text = text.sliced(end);
    }
    // The fragment goes first because a "?" after the "#" belongs to it: "p?q#r?s" has the query
    // "q" and the fragment "r?s".
    const qsizetype hash = text.indexOf(u'#');
    if (hash >= 0) {
        parts.fragment = text.sliced(hash + 1);
        text = text.first(hash);
    }
    const qsizetype question = text.indexOf(u'?');
    if (question >= 0) {
        parts.query = text.sliced(question + 1);
        text = text.first(question);
    }
    parts.path = text;
    return parts;
}

bool isValidScheme(QStringView scheme)
{
    if (scheme.isEmpty() || !isAlpha(scheme[0].unicode()))
        return false;
    for (QChar c : scheme) {
        const char16_t u = c.unicode();
        if (!isAlpha(u) && !isDigit(u) && u != '+' && u != '-' && u != '.')
            return false;
    }
    return true;
}

bool isValidAuthority(QStringView authority)
{
    // An "@" before the last one falls into the user information, where consistsOf refuses it.
    const qsizetype at = authority.lastIndexOf(u'@');
    if (at >= 0) {
        if (!consistsOf(authority.first(at), u":"))
            return false;
        authority = authority.sliced(at + 1);
    }
    QStringView port;
    // Brackets let the host hold colons: "[::1]:8080" gives the host "::1" and the port "8080".
    // The bracketed text is checked by character only, not as an address.
    if (authority.startsWith(u'[')) {
        const qsizetype close = authority.indexOf(u']');
        if (close < 0 || !consistsOf(authority.sliced(1, close - 1), u":"))
            return false;
        const QStringView rest = authority.sliced(close + 1);
        if (!rest.isEmpty()) {
            if (!rest.startsWith(u':'))
                return false;
            port = rest.sliced(1);
        }
    } else {
        const qsizetype colon = authority.indexOf(u':');
        const QStringView host = colon >= 0 ? authority.first(colon) : authority;
        if (!consistsOf(host, u""))
            return false;
        if (colon >= 0)
            port = authority.sliced(colon + 1);
    }
    // An empty port passes, so "host:" is valid, while "host:8:9" fails on the second colon. No
    // numeric range is checked.
    return std::all_of(port.begin(), port.end(), [](QChar c) { return isDigit(c.unicode()); });
}

bool hasDotSegment(QStringView path)
{
    return path == u"." || path == u".." || path.startsWith(u"./") || path.startsWith(u"../")
        || path.contains(u"/./") || path.contains(u"/../") || path.endsWith(u"/.") || path.endsWith(u"/..");
}

// RFC 3986 §5.2.4.
QString removeDotSegments(QStringView path)
{
    if (!hasDotSegment(path))
        return path.toString();
    QStringView input = path;
    QString output;
    // Cuts "/a/b" back to "/a". With no slash left the output becomes empty, so surplus ".."
    // segments can't climb above the root.
    const auto dropLastSegment = [&output] {
        const qsizetype slash = output.lastIndexOf(u'/');
        output.truncate(slash < 0 ? 0 : slash);
    };
    QString pending; // input rewritten by steps B and C
    // For "/a/b/../c" the output grows to "/a/b", then "/../c" shrinks to "/c" while the output
    // drops to "/a", and the result is "/a/c". Because input may be a view of pending, pending has
    // to live as long as the loop.
    while (!input.isEmpty()) {
        if (input.startsWith(u"../")) {
            input = input.sliced(3);
        } else if (input.startsWith(u"./")) {
            input = input.sliced(2);
        } else if (input.startsWith(u"/./")) {
            input = input.sliced(2);
        } else if (input == u"/.") {
            pending = QStringLiteral("/");
            input = pending;
        } else if (input.startsWith(u"/../")) {
            input = input.sliced(3);
            dropLastSegment();
        } else if (input == u"/..") {
            dropLastSegment();
            pending = QStringLiteral("/");
            input = pending;
        } else if (input == u"." || input == u"..") {
            input = {};
        } else {
            // A leading slash counts as part of its segment, so the search starts after it. At
            // least one character is consumed even for "//b", which guarantees that the loop ends.
            const qsizetype next = input.indexOf(u'/', input.startsWith(u'/') ? 1 : 0);
            const qsizetype length = next < 0 ? input.size() : next;
            output += input.first(length);
            input = input.sliced(length);
        }
    }
    return output;
}

} // namespace

bool isValid(QStringView text)
{
    if (text.isEmpty())
        return false;
    const Parts parts = split(text);
    if (parts.scheme && !isValidScheme(*parts.scheme))
        return false;
    if (parts.authority && !isValidAuthority(*parts.authority))
        return false;
    // Without a scheme the first segment may hold no ":", or it would read as one.
    if (!parts.scheme && !parts.authority && parts.path.startsWith(u':'))
        return false;
    if (!consistsOf(parts.path, u":@/"))
        return false;
    if (parts.query && !consistsOf(*parts.query, u":@/?"))
        return false;
    if (parts.fragment && !consistsOf(*parts.fragment, u":@/?"))
        return false;
    return true;
}

// Taking the parts from the fully encoded form lets them be joined to an encoded reference. The
// scheme keeps its ":" and the authority its "//", so resolve() can concatenate them without
// asking whether they are there. The base's fragment is dropped, as resolution never uses it.
Base::Base(const QUrl &url)
{
    const QString encoded = url.toString(QUrl::FullyEncoded);
    if (!url.scheme().isEmpty())
        m_scheme = url.scheme() + u':';
    const Parts parts = split(encoded);
    if (parts.authority)
        m_authority = u"//" % *parts.authority;
    m_path = parts.path.toString();
    if (parts.query)
        m_query = parts.query->toString();
}

// With the base path "/a/b" and query "x", "c" gives "/a/c", "?y" gives "/a/b?y" and "#z" gives
// "/a/b?x#z": the base's query survives only when the reference has neither path nor query nor
// authority.
QString Base::resolve(const QString &reference) const
{
    const Parts r = split(reference);
    if (r.scheme)
        return reference;
    QString path;
    QStringView query;
    bool hasQuery = r.query.has_value();
    if (r.query)
        query = *r.query;
    QStringView authority = m_authority;
    // Owns the text that authority may view, so it must live until the result is built.
    QString referenceAuthority;
    if (r.authority) {
        referenceAuthority = u"//" % *r.authority;
        authority = referenceAuthority;
        path = removeDotSegments(r.path);
    } else if (r.path.isEmpty()) {
        path = m_path;
        if (!r.query && m_query) {
            hasQuery = true;
            query = *m_query;
        }
    } else if (r.path.startsWith(u'/')) {
        path = removeDotSegments(r.path);
    } else if (!m_authority.isEmpty() && m_path.isEmpty()) {
        // A base with a host but no path counts as "/"; without the added slash, "x" would run
        // into the host name.
        path = removeDotSegments(QString(u'/' % r.path));
    } else {
        // Without a slash in the base path, slash + 1 is 0 and nothing of that path is kept.
        const qsizetype slash = m_path.lastIndexOf(u'/');
        path = removeDotSegments(QString(QStringView(m_path).first(slash + 1) % r.path));
    }
    QString result = m_scheme % authority % path;
    if (hasQuery)
        result += u'?' % query;
    if (r.fragment)
        result += u'#' % *r.fragment;
    return result;
}

std::optional<QString> resolve(const QString &text, const Base *base)
{
    if (!isValid(text))
        return std::nullopt;
    // Without a base the text comes back as it is, so the result may still be relative.
    if (!base)
        return text;
    return base->resolve(text);
}

} // namespace URLReference
