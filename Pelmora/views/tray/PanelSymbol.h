#pragma once

#include <QColor>
#include <QPainterPath>
#include <QQuickPaintedItem>
#include <QString>
#include <QtQml/qqmlregistration.h>

// The panel's symbols by name ("backward.fill", "forward.fill", "ellipsis", "heart",
// "heart.fill", "shuffle", "pause.fill", "exclamationmark.triangle.fill"), drawn at any
// size in one colour; the warning triangle keeps its own colours. An unknown name draws
// nothing.
class PanelSymbol : public QQuickPaintedItem
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY nameChanged)
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY colorChanged)

public:
    explicit PanelSymbol(QQuickItem *parent = nullptr);

    QString name() const { return m_name; }
    void setName(const QString &name);
    QColor color() const { return m_color; }
    void setColor(const QColor &color);

    // The outline on a 24-unit square; empty for an unknown name.
    static QPainterPath path(const QString &name);
    static bool isKnown(const QString &name);

    void paint(QPainter *painter) override;

signals:
    void nameChanged();
    void colorChanged();

private:
    QString m_name;
    QColor m_color = Qt::black;
};

// The small round progress of a colourway cell: a ring filled to `fraction` (0…1), or,
// with `spinning`, a turning arc without a fraction.
class PanelProgressRing : public QQuickPaintedItem
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(double fraction READ fraction WRITE setFraction NOTIFY fractionChanged)
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY colorChanged)

public:
    explicit PanelProgressRing(QQuickItem *parent = nullptr);

    double fraction() const { return m_fraction; }
    void setFraction(double fraction);
    QColor color() const { return m_color; }
    void setColor(const QColor &color);

    void paint(QPainter *painter) override;

signals:
    void fractionChanged();
    void colorChanged();

private:
    double m_fraction = 0;
    QColor m_color = Qt::black;
};
