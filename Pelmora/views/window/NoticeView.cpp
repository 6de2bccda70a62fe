/*
 * Turns a notice, taken from a shop or handed in directly, into the texts, kind, id and fraction
 * that the QML properties show. New shops, locales and notices all go through apply, which stores
 * the notice, builds a fresh Content with contentFor and announces just the properties that
 * differ. While a shop is set, its notices win over setNotice.
 */
#include "Pelmora/views/window/NoticeView.h"

#include "Platform/session/FileReveal.h"

#include "Pelmora/shop/Shop.h"

#include <algorithm>
#include <cmath>
#include <utility>

NoticeViewModel::NoticeViewModel(QObject *parent)
    : QObject(parent)
    , m_reveal([](const QUrl &file) { Platform::FileReveal::reveal(file); })
{
}

void NoticeViewModel::setShop(Shop *shop)
{
    if (m_shop == shop)
        return;
    // Without this the previous shop's signal would go on triggering apply. Before the first shop
    // the connection is empty and disconnecting it does nothing.
    disconnect(m_shopConnection);
    m_shop = shop;
    if (shop) {
        m_shopConnection = connect(shop, &Shop::noticeChanged, this, [this] {
            if (m_shop)
                apply(m_shop->notice());
        });
        apply(shop->notice());
    } else {
        apply(std::nullopt);
    }
    emit shopChanged();
}

void NoticeViewModel::setLocale(const QLocale &locale)
{
    if (m_locale == locale)
        return;
    m_locale = locale;
    apply(m_notice);
    emit localeChanged();
}

void NoticeViewModel::setNotice(const std::optional<Notice> &notice)
{
    if (m_shop)
        return;
    apply(notice);
}

void NoticeViewModel::revealFile()
{
    if (m_notice && m_notice->kind == Notice::Kind::saved && m_reveal)
        m_reveal(m_notice->url);
}

QString NoticeViewModel::downloadingText(qint64 count)
{
    if (count == 1)
        return QStringLiteral("Downloading");
    return QStringLiteral("Downloading ") + QString::number(count) + QStringLiteral(" files");
}

QString NoticeViewModel::formatPercent(double fraction, const QLocale &locale)
{
    // A tie goes to the even neighbour: 0.125 gives 12.5 and then 12, 0.375 gives 37.5 and then
    // 38.
    const double percent = std::isfinite(fraction) ? std::nearbyint(fraction * 100) : 0;
    // Whole per cents far beyond 100 can't come from a fraction of 0…1; keep them in range of an integer.
    const qint64 whole = qint64(std::clamp(percent, -1e15, 1e15));
    return locale.toString(whole) + locale.percent();
}

QString NoticeViewModel::savedText(const QUrl &url)
{
    QString path = url.path();
    // A trailing slash would leave an empty name: "/a/Pack/" becomes "/a/Pack" and yields "Pack".
    // A lone "/" is kept and gives an empty name.
    while (path.size() > 1 && path.endsWith(u'/'))
        path.chop(1);
    const QString name = path.mid(path.lastIndexOf(u'/') + 1);
    return QStringLiteral("Saved ") + name + QStringLiteral(" to Downloads");
}

NoticeViewModel::Content NoticeViewModel::contentFor(const std::optional<Notice> &notice, const QLocale &locale)
{
    Content content;
    if (!notice)
        return content;
    content.id = notice->id();
    switch (notice->kind) {
    case Notice::Kind::downloading:
        content.kind = Kind::Downloading;
        content.text = downloadingText(notice->count);
        content.percentText = formatPercent(notice->fraction, locale);
        // The per cent text isn't capped at 100, but this value is: 1.2 gives 120 per cent and a
        // fraction of 1.0.
        content.fraction = std::isfinite(notice->fraction) ? std::clamp(notice->fraction, 0.0, 1.0) : 0.0;
        break;
    case Notice::Kind::saved:
        content.kind = Kind::Saved;
        content.text = savedText(notice->url);
        content.actionText = revealText();
        break;
    case Notice::Kind::failed:
        content.kind = Kind::Failed;
        content.text = notice->text;
        break;
    }
    return content;
}

void NoticeViewModel::apply(const std::optional<Notice> &notice)
{
    const bool wasPresent = isPresent();
    m_notice = notice;
    const Content content = contentFor(notice, m_locale);
    // The new state is in place before the first signal, so a handler that reads another property
    // gets its new value too.
    const Content old = std::exchange(m_content, content);
    if (isPresent() != wasPresent)
        emit isPresentChanged();
    if (content.kind != old.kind)
        emit kindChanged();
    if (content.id != old.id)
        emit surfaceIdChanged();
    if (content.text != old.text)
        emit textChanged();
    if (content.percentText != old.percentText)
        emit percentTextChanged();
    // Plain comparison works since contentFor lets no NaN through; NaN differs from itself and
    // would signal on each call.
    if (content.fraction != old.fraction)
        emit fractionChanged();
    if (content.actionText != old.actionText)
        emit actionTextChanged();
}
