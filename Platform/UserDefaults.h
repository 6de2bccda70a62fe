#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <optional>

namespace Platform {

// A typed key-value store over one JSON file. Each value keeps its kind (Bool,
// integer, double, text, array, dictionary, date, data) through the file, so a rule
// such as "only a Bool counts" still holds after a restart. Every change is written
// at once, atomically.
class UserDefaults : public QObject
{
    Q_OBJECT
public:
    enum class Kind { Missing, Bool, Integer, Double, Text, Array, Dictionary, Date, Data };

    explicit UserDefaults(const QString &filePath, QObject *parent = nullptr);

    // The application's store, $XDG_CONFIG_HOME/<bundle id>/defaults.json.
    static UserDefaults &standard();

    QString filePath() const { return m_path; }

    bool contains(const QString &key) const { return m_values.contains(key); }
    // Every key stored, in no particular order.
    QStringList keys() const { return m_values.keys(); }
    Kind kind(const QString &key) const;
    // The stored value: bool, qint64, double, QString, QVariantList, QVariantMap,
    // QDateTime (UTC) or QByteArray; invalid when missing.
    QVariant value(const QString &key) const;

    // Each returns a value only when it is stored with exactly that kind.
    std::optional<bool> boolValue(const QString &key) const;
    std::optional<qint64> integerValue(const QString &key) const;
    std::optional<double> doubleValue(const QString &key) const;
    std::optional<QString> stringValue(const QString &key) const;
    std::optional<QVariantList> arrayValue(const QString &key) const;
    std::optional<QVariantMap> dictionaryValue(const QString &key) const;
    std::optional<QDateTime> dateValue(const QString &key) const;
    std::optional<QByteArray> dataValue(const QString &key) const;

    // Stores a value of one of the kinds above (QStringList counts as an array);
    // returns false for any other type. Emits changed(key) only when the stored
    // value or its kind differs.
    bool setValue(const QString &key, const QVariant &value);
    void remove(const QString &key);

    // Where the last write failed; empty when it worked.
    QString lastError() const { return m_lastError; }

signals:
    void changed(const QString &key);

private:
    void load();
    void save();

    QString m_path;
    QJsonObject m_values; // key -> {"<kind>": encoded value}
    bool m_unreadable = false;
    QString m_lastError;
};

} // namespace Platform
