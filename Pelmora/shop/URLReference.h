#pragma once

#include <QString>
#include <QStringView>
#include <QUrl>

#include <optional>

// URL references as text, by RFC 3986. The replies' addresses are resolved here rather
// than with QUrl: an absolute address stays exactly as sent (QUrl would lower-case its
// host and re-encode it), and a large catalogue needs no QUrl per address.
namespace URLReference {

// The five parts of a reference (RFC 3986 Appendix B), as views into its text.
struct Parts {
    std::optional<QStringView> scheme;
    std::optional<QStringView> authority;
    QStringView path;
    std::optional<QStringView> query;
    std::optional<QStringView> fragment;
};

// Whether the text is a non-empty URI reference: ASCII only, no spaces, each part
// (scheme, authority, path, query, fragment) made of the characters its grammar allows.
bool isValid(QStringView text);

// A base address taken apart once for many resolutions.
class Base
{
public:
    explicit Base(const QUrl &url);
    // The reference resolved by RFC 3986 §5.2; the reference must be valid. An absolute
    // reference comes back unchanged; "/x" keeps only the base's scheme and authority;
    // "x" replaces the base path's last segment.
    QString resolve(const QString &reference) const;
    QString resolve(const QString &reference, const Parts &parts) const;

private:
    QString m_scheme;    // with ":", or empty
    QString m_authority; // with "//", or empty when the base has none
    QString m_path;
    std::optional<QString> m_query;
};

// With a base: the reference resolved against it. Without one: the text as it is (a
// relative reference stays relative). None when the text is no valid reference.
std::optional<QString> resolve(const QString &text, const Base *base);

} // namespace URLReference
