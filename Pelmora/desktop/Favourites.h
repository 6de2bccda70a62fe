#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

namespace Platform {
class UserDefaults;
}

// The user's favourite colourways, each a key of the pack slug, "/" and the colourway
// slug, in the order they were added. Kept in the user defaults; changed by toggling.
class Favourites : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QStringList keys READ keys WRITE setKeys NOTIFY keysChanged)

public:
    static inline const QString defaultsKey = QStringLiteral("favouriteColourways");

    // The standard user defaults.
    explicit Favourites(QObject *parent = nullptr);
    explicit Favourites(Platform::UserDefaults &defaults, QObject *parent = nullptr);

    const QStringList &keys() const { return m_keys; }
    // Tells observers only of a different list, and stores nothing.
    void setKeys(const QStringList &keys);

    // Removes the first entry of the colourway's key, or appends the key; then stores the list.
    Q_INVOKABLE void toggle(const QString &packSlug, const QString &colourwaySlug);

signals:
    void keysChanged();

private:
    Platform::UserDefaults &m_defaults;
    QStringList m_keys;
};
