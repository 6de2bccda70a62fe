/*
 * Builds the value of the status line and gives it two notions of sameness. The factories fill the
 * payload of one kind and leave the other fields at their defaults; noBrowser is a failure with a
 * ready sentence. id() ignores progress, while == and qHash work on the whole payload of the
 * active kind.
 */
#include "Pelmora/shop/Notice.h"

Notice Notice::downloading(qint64 count, double fraction)
{
    Notice notice;
    notice.kind = Kind::downloading;
    notice.count = count;
    notice.fraction = fraction;
    return notice;
}

Notice Notice::saved(const QUrl &url)
{
    Notice notice;
    notice.kind = Kind::saved;
    notice.url = url;
    return notice;
}

QString Notice::noBrowserText(const QUrl &page)
{
    return QStringLiteral("No browser opened. The page is at %1").arg(page.toDisplayString());
}

Notice Notice::noBrowser(const QUrl &page) { return failed(noBrowserText(page)); }

Notice Notice::failed(const QString &text)
{
    Notice notice;
    notice.kind = Kind::failed;
    notice.text = text;
    return notice;
}

// downloading(2, 0.25) and downloading(3, 0.5) differ under == but share the id "downloading", so
// progress doesn't count as a new line.
QString Notice::id() const
{
    switch (kind) {
    case Kind::downloading:
        return QStringLiteral("downloading");
    case Kind::saved:
        return QStringLiteral("saved-") + url.path();
    case Kind::failed:
        break;
    }
    return QStringLiteral("failed-") + text;
}

bool Notice::operator==(const Notice &other) const
{
    if (kind != other.kind)
        return false;
    switch (kind) {
    case Kind::downloading:
        return count == other.count && fraction == other.fraction;
    case Kind::saved:
        return url == other.url;
    case Kind::failed:
        break;
    }
    return text == other.text;
}

// Must mix in the same fields that == compares, or equal notices could land in different buckets.
size_t qHash(const Notice &notice, size_t seed) noexcept
{
    switch (notice.kind) {
    case Notice::Kind::downloading:
        return qHashMulti(seed, int(notice.kind), notice.count, notice.fraction);
    case Notice::Kind::saved:
        return qHashMulti(seed, int(notice.kind), notice.url);
    case Notice::Kind::failed:
        break;
    }
    return qHashMulti(seed, int(notice.kind), notice.text);
}
