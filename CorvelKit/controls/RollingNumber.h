#pragma once

#include "CorvelKit/motion/Motion.h"

#include <QLocale>
#include <QObject>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace CorvelKit {

// What the rolling number shows: the value as the user's locale writes it, and, for a
// change, which characters roll and which way. QML's `RollingNumber` draws it.
class RollingNumberModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(double value READ value WRITE setValue NOTIFY valueChanged)
    // -1: the locale's standard number format (up to three fraction digits); 0 or more:
    // exactly that many, as for an integer.
    Q_PROPERTY(int fractionDigits READ fractionDigits WRITE setFractionDigits NOTIFY textChanged)
    Q_PROPERTY(QString text READ text NOTIFY textChanged)
    Q_PROPERTY(QVariantList cells READ cellList NOTIFY textChanged)
    Q_PROPERTY(bool increasing READ increasing NOTIFY textChanged)
    // Counts the changes that should animate.
    Q_PROPERTY(int changes READ changes NOTIFY changesChanged)
public:
    // One character place, aligned from the right: what it showed and what it shows.
    struct Cell {
        QString from;
        QString to;
        bool isDigit = false;
        bool rolls() const { return from != to; }
        bool operator==(const Cell &) const = default;
    };

    static QString format(double value, const QLocale &locale, std::optional<int> fractionDigits);
    static QList<Cell> cells(const QString &from, const QString &to);
    // The kit's standard spring; an ease-in-out of 0.15 s under Reduce Motion.
    Q_INVOKABLE static CorvelKit::MotionAnimation animation(bool reduceMotion);

    explicit RollingNumberModel(QObject *parent = nullptr);

    double value() const { return m_value; }
    void setValue(double value);
    int fractionDigits() const { return m_fractionDigits; }
    void setFractionDigits(int digits);
    QString text() const { return m_text; }
    const QList<Cell> &currentCells() const { return m_cells; }
    QVariantList cellList() const;
    bool increasing() const { return m_increasing; }
    int changes() const { return m_changes; }

    // Once a change has played: the places that left are dropped.
    Q_INVOKABLE void settle();
    // The locale the standard format writes in; unless set, the user's, followed when the
    // application hears that it changed.
    void setLocale(const QLocale &locale);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

signals:
    void valueChanged();
    void textChanged();
    void changesChanged();

private:
    void reformat(bool animate);
    std::optional<int> digits() const;

    double m_value = 0;
    int m_fractionDigits = -1;
    QLocale m_locale;
    bool m_localeSet = false;
    QString m_text;
    QList<Cell> m_cells;
    bool m_increasing = true;
    int m_changes = 0;
};

} // namespace CorvelKit
