/*
 * Checks URI references and resolves them against a base, working on text throughout. split cuts a
 * text into views without judging it, isValid then checks each part against a character table, and
 * Base::resolve joins the parts with those of the base. The free resolve runs these steps in that
 * order and splits only once. Parts only point into the text they came from, so that text must
 * outlive them.
 */
#include "Pelmora/shop/URLReference.h"

#include <QStringBuilder>

#include <algorithm>
#include <array>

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

// Which characters each part may hold besides percent escapes.
enum CharacterClass : unsigned char {
    hostCharacter = 1,      // unreserved and sub-delimiters (reg-name)
    userCharacter = 2,      // the above and ":" (user info, IP literal)
    pathCharacter = 4,      // the above and "@" "/"
    queryCharacter = 8,     // the above and "?" (query, fragment)
};

// One bit per class, so a character can belong to several: ":" carries the user, path and query
// bits but not the host bit. Built at compile time; characters not added keep 0 and are refused.
constexpr std::array<unsigned char, 128> makeClasses()
{
    std::array<unsigned char, 128> classes{};
    const auto add = [&](const char *characters, unsigned char mask) {
        for (const char *c = characters; *c; ++c)
            classes[size_t(*c)] |= mask;
    };
    constexpr unsigned char all = hostCharacter | userCharacter | pathCharacter | queryCharacter;
    add("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-._~!$&'()*+,;=", all);
    add(":", userCharacter | pathCharacter | queryCharacter);
    add("@/", pathCharacter | queryCharacter);
    add("?", queryCharacter);
    return classes;
}

constexpr std::array<unsigned char, 128> characterClasses = makeClasses();

// Every character belongs to the class or is part of a well-formed percent escape.
bool consistsOf(QStringView text, CharacterClass allowed)
{
    const qsizetype size = text.size();
    for (qsizetype i = 0; i < size; ++i) {
        const char16_t c = text[i].unicode();
        // The test against 128 comes first because the table ends there; characters beyond ASCII
        // fall through and are refused.
        if (c < 128 && (characterClasses[c] & allowed))
            continue;
        // Both digits must lie inside the text: "%41" passes, "%4" at the end doesn't. The loop's
        // own ++i then steps past the last digit.
        if (c == '%' && i + 2 < size && isHex(text[i + 1].unicode()) && isHex(text[i + 2].unicode())) {
            i += 2;
            continue;
        }
        return false;
    }
    return true;
}

// The split of RFC 3986 Appendix B; it accepts any text.
Parts split(QStringView text)
{
    Parts parts;
    const qsizetype size = text.size();
    qsizetype i = 0;
    while (i < size) {
        const char16_t c = text[i].unicode();
        if (c == ':' || c == '/' || c == '?' || c == '#')
            break;
        ++i;
    }
    qsizetype at = 0;
    // A ":" at the very start is no scheme and stays in the path, where isValid refuses it.
    if (i > 0 && i < size && text[i] == u':') {
        parts.scheme = text.first(i);
        at = i + 1;
    }
    if (size - at >= 2 && text[at] == u'/' && text[at + 1] == u'/') {
        qsizetype end = at + 2;
        while (end < size && text[end] != u'/' && text[end] != u'?' && text[end] != u'#')
            ++end;
        parts.authority = text.sliced(at + 2, end - at - 2);
        at = end;
    }
    qsizetype end = at;
    while (end < size && text[end] != u'?' && text[end] != u'#')
        ++end;
    parts.path = text.sliced(at, end - at);
    // A bare "?" gives an empty query, which is not the same as none: resolve still writes the "?"
    // and doesn't take the base's query.
    if (end < size && text[end] == u'?') {
        qsizetype queryEnd = end + 1;
        while (queryEnd < size && text[queryEnd] != u'#')
            ++queryEnd;
        parts.query = text.sliced(end + 1, queryEnd - end - 1);
        end = queryEnd;
    }
    if (end < size)
        parts.fragment = text.sliced(end + 1);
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
    // Split at the last "@": an earlier one lands in the user info, whose class doesn't hold it,
    // so the authority is refused.
    const qsizetype at = authority.lastIndexOf(u'@');
    if (at >= 0) {
        if (!consistsOf(authority.first(at), userCharacter))
            return false;
        authority = authority.sliced(at + 1);
    }
    QStringView port;
    if (authority.startsWith(u'[')) {
        const qsizetype close = authority.indexOf(u']');
        // "[::1]:80" gives "::1" to check here and leaves ":80". Only the characters are checked,
        // not whether they form an address.
        if (close < 0 || !consistsOf(authority.sliced(1, close - 1), userCharacter))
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
        if (!consistsOf(host, hostCharacter))
            return false;
        if (colon >= 0)
            port = authority.sliced(colon + 1);
    }
    // No port and an empty one ("host:") both pass, as there is nothing to refuse. A second ":" as
    // in "a:1:2" fails here, since the port is then "1:2".
    return std::all_of(port.begin(), port.end(), [](QChar c) { return isDigit(c.unicode()); });
}

// Looks for a segment that is exactly "." or "..", also at the end. "..." and "%2E" don't count.
// This spares ordinary paths the rewriting below.
bool hasDotSegment(QStringView path)
{
    const qsizetype size = path.size();
    for (qsizetype start = 0; start < size;) {
        qsizetype end = start;
        while (end < size && path[end] != u'/')
            ++end;
        const qsizetype length = end - start;
        if ((length == 1 || length == 2) && path[start] == u'.' && (length == 1 || path[start + 1] == u'.'))
            return true;
        start = end + 1;
    }
    return false;
}

// Appends the path without its "." and ".." segments (RFC 3986 §5.2.4).
void appendWithoutDotSegments(QString &output, QStringView path)
{
    if (!hasDotSegment(path)) {
        output += path;
        return;
    }
    // The output already holds the scheme and authority. Without this limit, ".." in "/../x" would
    // eat into "//host".
    const qsizetype floor = output.size(); // segments before it are not the path's
    const auto dropLastSegment = [&] {
        const qsizetype slash = output.lastIndexOf(u'/');
        output.truncate(slash < floor ? floor : slash);
    };
    // For "/a/b/../c" the output grows to "/a/b", then "/../c" drops "/b" and leaves "/c" as
    // input, which gives "/a/c".
    QStringView input = path;
    // Lives outside the loop because input may become a view of it.
    const QString slash = QStringLiteral("/");
    while (!input.isEmpty()) {
        if (input.startsWith(u"../")) {
            input = input.sliced(3);
        } else if (input.startsWith(u"./")) {
            input = input.sliced(2);
        } else if (input.startsWith(u"/./")) {
            input = input.sliced(2);
        } else if (input == u"/.") {
            input = slash;
        } else if (input.startsWith(u"/../")) {
            input = input.sliced(3);
            dropLastSegment();
        } else if (input == u"/..") {
            dropLastSegment();
            // The "/" left over is appended in the next round, so "/a/.." ends as "/" and keeps
            // its closing slash.
            input = slash;
        } else if (input == u"." || input == u"..") {
            input = {};
        } else {
            // The search skips a leading "/", so that a segment is taken together with the slash
            // before it: "/a" from "/a/b". At least one character goes each round, so the loop
            // ends.
            const qsizetype next = input.indexOf(u'/', input.startsWith(u'/') ? 1 : 0);
            const qsizetype length = next < 0 ? input.size() : next;
            output += input.first(length);
            input = input.sliced(length);
        }
    }
}

bool isValid(const Parts &parts)
{
    if (parts.scheme && !isValidScheme(*parts.scheme))
        return false;
    if (parts.authority && !isValidAuthority(*parts.authority))
        return false;
    // Without a scheme the first segment may hold no ":", or it would read as one.
    if (!parts.scheme && !parts.authority && parts.path.startsWith(u':'))
        return false;
    if (!consistsOf(parts.path, pathCharacter))
        return false;
    if (parts.query && !consistsOf(*parts.query, queryCharacter))
        return false;
    if (parts.fragment && !consistsOf(*parts.fragment, queryCharacter))
        return false;
    return true;
}

} // namespace

bool isValid(QStringView text)
{
    return !text.isEmpty() && isValid(split(text));
}

Base::Base(const QUrl &url)
{
    const QString encoded = url.toString(QUrl::FullyEncoded);
    if (!url.scheme().isEmpty())
        m_scheme = url.scheme() + u':';
    const Parts parts = split(encoded);
    if (parts.authority)
        m_authority = u"//" % *parts.authority;
    // Copied, because the parts are views into encoded, which ends with the constructor.
    m_path = parts.path.toString();
    if (parts.query)
        m_query = parts.query->toString();
}

QString Base::resolve(const QString &reference) const
{
    return resolve(reference, split(reference));
}

// The parts must come from this very reference, and its text must still exist.
QString Base::resolve(const QString &reference, const Parts &r) const
{
    if (r.scheme)
        return reference;
    QString result;
    // Exact for the common "/path" reference, so that a large catalogue carries no slack.
    const bool rooted = r.path.startsWith(u'/') && !r.authority;
    result.reserve(m_scheme.size() + m_authority.size() + reference.size() + (rooted ? 0 : m_path.size() + 3));
    result += m_scheme;
    if (r.authority) {
        result += u"//";
        result += *r.authority;
        appendWithoutDotSegments(result, r.path);
    } else {
        result += m_authority;
        if (r.path.isEmpty()) {
            result += m_path;
        } else if (r.path.startsWith(u'/')) {
            appendWithoutDotSegments(result, r.path);
        } else {
            // Merge: the base path up to its last "/" (or "/" alone under an authority), then the reference.
            const qsizetype slash = m_path.lastIndexOf(u'/');
            // With the base path "/a/b", "c" becomes "/a/c". A base without a slash in its path
            // gives "/c" under an authority and plain "c" otherwise.
            const QString merged = (slash < 0 && !m_authority.isEmpty())
                ? QString(u'/' % r.path)
                : QString(QStringView(m_path).first(slash + 1) % r.path);
            appendWithoutDotSegments(result, merged);
        }
    }
    if (r.query) {
        result += u'?';
        // A query in the reference replaces the base's. The base's query survives only when the
        // reference has neither path, authority nor query, as in "#x".
        result += *r.query;
    } else if (r.path.isEmpty() && !r.authority && m_query) {
        result += u'?';
        result += *m_query;
    }
    if (r.fragment) {
        result += u'#';
        result += *r.fragment;
    }
    return result;
}

std::optional<QString> resolve(const QString &text, const Base *base)
{
    if (text.isEmpty())
        return std::nullopt;
    // Checked even without a base, so text that is no valid reference never comes back.
    const Parts parts = split(text);
    if (!isValid(parts))
        return std::nullopt;
    if (!base)
        return text;
    return base->resolve(text, parts);
}

} // namespace URLReference
