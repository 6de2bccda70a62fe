#pragma once

#include <QtQml/qqmlregistration.h>

#include "Pelmora/shop/Notice.h"

#include <QLocale>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QVariant>

#include <functional>
#include <optional>

#include "Pelmora/shop/Shop.h"

// The notice line at the bottom of the packs page and the pack detail: what it says for
// the current notice, and its one action. It follows the store's notice when given a
// store, or shows what setNotice hands it.
class NoticeViewModel : public QObject
{
    Q_OBJECT
    QML_NAMED_ELEMENT(NoticeViewModel)
    Q_PROPERTY(Shop *shop READ shop WRITE setShop NOTIFY shopChanged)
    Q_PROPERTY(QLocale locale READ locale WRITE setLocale NOTIFY localeChanged)
    Q_PROPERTY(bool isPresent READ isPresent NOTIFY isPresentChanged)
    Q_PROPERTY(Kind kind READ kind NOTIFY kindChanged)
    // The morph surface's id: the notice's identity, or undefined without a notice.
    Q_PROPERTY(QVariant surfaceId READ surfaceId NOTIFY surfaceIdChanged)
    Q_PROPERTY(QString text READ text NOTIFY textChanged)
    Q_PROPERTY(QString percentText READ percentText NOTIFY percentTextChanged)
    Q_PROPERTY(double fraction READ fraction NOTIFY fractionChanged)
    Q_PROPERTY(QString actionText READ actionText NOTIFY actionTextChanged)

public:
    enum class Kind { None, Downloading, Saved, Failed };
    Q_ENUM(Kind)

    // Shows a saved file in the file manager; the line reports nothing of its own.
    using Reveal = std::function<void(const QUrl &)>;

    explicit NoticeViewModel(QObject *parent = nullptr);

    Shop *shop() const { return m_shop; }
    void setShop(Shop *shop);
    QLocale locale() const { return m_locale; }
    void setLocale(const QLocale &locale);
    void setReveal(Reveal reveal) { m_reveal = std::move(reveal); }

    const std::optional<Notice> &notice() const { return m_notice; }
    // Ignored while a store supplies the notice.
    void setNotice(const std::optional<Notice> &notice);

    bool isPresent() const { return m_notice.has_value(); }
    Kind kind() const { return m_content.kind; }
    QVariant surfaceId() const { return m_content.id ? QVariant(*m_content.id) : QVariant(); }
    QString text() const { return m_content.text; }
    QString percentText() const { return m_content.percentText; }
    double fraction() const { return m_content.fraction; }
    QString actionText() const { return m_content.actionText; }

    // The saved notice's button: hands its file to the file manager.
    Q_INVOKABLE void revealFile();

    // "Downloading" for one file, "Downloading 3 files" for more.
    static QString downloadingText(qint64 count);
    // The nearest whole per cent, ties to even; 0 for a fraction that is no number.
    static QString formatPercent(double fraction, const QLocale &locale);
    static QString savedText(const QUrl &url);
    static QString revealText() { return QStringLiteral("Show in Files"); }

signals:
    void shopChanged();
    void localeChanged();
    void isPresentChanged();
    void kindChanged();
    void surfaceIdChanged();
    void textChanged();
    void percentTextChanged();
    void fractionChanged();
    void actionTextChanged();

private:
    struct Content {
        Kind kind = Kind::None;
        std::optional<QString> id;
        QString text;
        QString percentText;
        double fraction = 0;
        QString actionText;
    };
    static Content contentFor(const std::optional<Notice> &notice, const QLocale &locale);
    void apply(const std::optional<Notice> &notice);

    QPointer<Shop> m_shop;
    QMetaObject::Connection m_shopConnection;
    QLocale m_locale;
    Reveal m_reveal;
    std::optional<Notice> m_notice;
    Content m_content;
};
