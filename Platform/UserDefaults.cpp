/*
 * Keeps typed settings in memory as encoded JSON and mirrors them to one file. Each value is
 * wrapped in an object with a single member whose name is its kind, so 5 becomes {"integer": "5"};
 * encoding and decoding are inverses around that form. The constructor loads the file once, reads
 * are answered from memory, and each accepted change rewrites the whole file before it is
 * announced. A file that can't be understood leaves the store empty and is moved aside before the
 * first write.
 */
#include "Platform/UserDefaults.h"

#include "Platform/Files.h"
#include "Platform/Logging.h"
#include "Platform/Paths.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QStringList>

#include <cmath>

namespace Platform {

namespace {

// These names are part of the file format: renaming one makes existing files fail to decode, and
// the whole file then counts as unreadable.
const QLatin1String kBool("bool"), kInteger("integer"), kDouble("double"), kText("text"),
    kArray("array"), kDictionary("dictionary"), kDate("date"), kData("data");

// Integers travel as text so that the whole signed 64-bit range survives JSON.
std::optional<QJsonObject> encode(const QVariant &value)
{
    // Exactly one member is inserted on each successful path, which decode() and kind() rely on.
    // Nothing is returned for a value that could not be read back, and one such item inside a list
    // or map refuses the whole container.
    QJsonObject out;
    switch (value.metaType().id()) {
    case QMetaType::Bool:
        out.insert(kBool, value.toBool());
        break;
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar:
        out.insert(kInteger, QString::number(value.toLongLong()));
        break;
    // Unsigned 64-bit values get their own case because the upper half doesn't fit the signed type
    // used for reading: 9223372036854775807 is accepted, one more is refused instead of turning
    // negative.
    case QMetaType::ULong:
    case QMetaType::ULongLong: {
        bool ok = false;
        const qulonglong v = value.toULongLong(&ok);
        if (!ok || v > qulonglong(std::numeric_limits<qint64>::max()))
            return std::nullopt;
        out.insert(kInteger, QString::number(qint64(v)));
        break;
    }
    case QMetaType::Double:
    case QMetaType::Float: {
        const double d = value.toDouble();
        // JSON has no form for infinity or NaN.
        if (!std::isfinite(d))
            return std::nullopt;
        out.insert(kDouble, d);
        break;
    }
    case QMetaType::QString:
        out.insert(kText, value.toString());
        break;
    case QMetaType::QStringList:
    case QMetaType::QVariantList: {
        QJsonArray items;
        // A string list takes the same path as a variant list, so it is read back as a
        // QVariantList of strings.
        for (const QVariant &item : value.toList()) {
            auto encoded = encode(item);
            if (!encoded)
                return std::nullopt;
            items.append(*encoded);
        }
        out.insert(kArray, items);
        break;
    }
    case QMetaType::QVariantMap: {
        QJsonObject entries;
        const QVariantMap map = value.toMap();
        for (auto it = map.cbegin(); it != map.cend(); ++it) {
            auto encoded = encode(it.value());
            if (!encoded)
                return std::nullopt;
            entries.insert(it.key(), *encoded);
        }
        out.insert(kDictionary, entries);
        break;
    }
    case QMetaType::QDateTime: {
        const QDateTime date = value.toDateTime();
        if (!date.isValid())
            return std::nullopt;
        // Stored in UTC to the millisecond, so the same instant given in two time zones encodes
        // alike: 12:00 at +02:00 is written as 10:00 with a Z.
        out.insert(kDate, date.toUTC().toString(Qt::ISODateWithMs));
        break;
    }
    case QMetaType::QByteArray:
        // JSON text can't hold arbitrary bytes, so they travel as Base64: the bytes "hi" become
        // "aGk=".
        out.insert(kData, QString::fromLatin1(value.toByteArray().toBase64()));
        break;
    default:
        return std::nullopt;
    }
    return out;
}

// Reads one wrapped value back, checking both the kind's name and the JSON type beneath it, so
// {"bool": 1} is refused rather than converted. Containers recurse, and one bad item fails the
// whole container. An unknown kind reaches the end and gives nothing.
std::optional<QVariant> decode(const QJsonValue &json)
{
    if (!json.isObject())
        return std::nullopt;
    const QJsonObject object = json.toObject();
    if (object.size() != 1)
        return std::nullopt;
    const QString kind = object.constBegin().key();
    const QJsonValue v = object.constBegin().value();
    if (kind == kBool && v.isBool())
        return QVariant(v.toBool());
    if (kind == kInteger && v.isString()) {
        bool ok = false;
        // Text that isn't a whole number, or lies outside the signed 64-bit range, fails here.
        const qint64 n = v.toString().toLongLong(&ok);
        return ok ? std::optional<QVariant>(QVariant(n)) : std::nullopt;
    }
    if (kind == kDouble && v.isDouble())
        return QVariant(v.toDouble());
    if (kind == kText && v.isString())
        return QVariant(v.toString());
    if (kind == kArray && v.isArray()) {
        QVariantList list;
        for (const QJsonValue &item : v.toArray()) {
            auto decoded = decode(item);
            if (!decoded)
                return std::nullopt;
            list.append(*decoded);
        }
        return QVariant(list);
    }
    if (kind == kDictionary && v.isObject()) {
        QVariantMap map;
        const QJsonObject entries = v.toObject();
        for (auto it = entries.constBegin(); it != entries.constEnd(); ++it) {
            auto decoded = decode(it.value());
            if (!decoded)
                return std::nullopt;
            map.insert(it.key(), *decoded);
        }
        return QVariant(map);
    }
    if (kind == kDate && v.isString()) {
        QDateTime date = QDateTime::fromString(v.toString(), Qt::ISODateWithMs);
        if (!date.isValid())
            return std::nullopt;
        return QVariant(date.toUTC());
    }
    if (kind == kData && v.isString()) {
        // The strict option matters: by default Qt skips illegal characters and would return
        // altered bytes as if they were good.
        auto result = QByteArray::fromBase64Encoding(v.toString().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
        if (!result)
            return std::nullopt;
        return QVariant(*result);
    }
    return std::nullopt;
}

} // namespace

UserDefaults::UserDefaults(const QString &filePath, QObject *parent)
    : QObject(parent)
    , m_path(filePath)
{
    load();
}

UserDefaults &UserDefaults::standard()
{
    // Created at first use and never deleted, so it stays usable while other static objects are
    // being destroyed at exit.
    static UserDefaults *instance = new UserDefaults(Paths::configuration() + QStringLiteral("/defaults.json"));
    return *instance;
}

void UserDefaults::load()
{
    QFile file(m_path);
    // No file is the normal first start: the store is empty, and there is nothing to move aside
    // later.
    if (!file.exists())
        return;
    if (!file.open(QIODevice::ReadOnly)) {
        m_unreadable = true;
        qCWarning(lcPlatform, "Settings file unreadable; starting empty");
        return;
    }
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
    const QJsonObject values = document.object().value(QLatin1String("values")).toObject();
    bool valid = error.error == QJsonParseError::NoError && document.isObject()
        && document.object().value(QLatin1String("values")).isObject();
    // Every entry is decoded once up front, so later reads can count on well-formed values. A
    // single bad entry rejects the whole file, since keeping only the good ones would drop the
    // rest at the next save.
    for (auto it = values.constBegin(); valid && it != values.constEnd(); ++it)
        valid = decode(it.value()).has_value();
    if (!valid) {
        m_unreadable = true;
        qCWarning(lcPlatform, "Settings file unreadable; starting empty");
        return;
    }
    m_values = values;
}

void UserDefaults::save()
{
    // Runs at most until one rename succeeds. If the rename fails nothing is written, and the flag
    // stays set so that the next save tries again.
    if (m_unreadable) {
        // Keep what could not be read instead of overwriting it.
        const QString aside = Files::unusedName(m_path, QStringLiteral(".unreadable"));
        if (!QFile::rename(m_path, aside)) {
            m_lastError = QStringLiteral("Couldn't move the unreadable settings file aside");
            qCWarning(lcPlatform, "Couldn't move the unreadable settings file aside");
            return;
        }
        // Cleared before writing, or the next save would move the new, good file aside too.
        m_unreadable = false;
    }
    QJsonObject root;
    root.insert(QLatin1String("values"), m_values);
    QString error;
    if (Files::writeAtomically(m_path, QJsonDocument(root).toJson(QJsonDocument::Indented), &error)) {
        m_lastError.clear();
    } else {
        m_lastError = error;
        qCWarning(lcPlatform, "Couldn't save the settings: %s", qPrintable(error));
    }
}

UserDefaults::Kind UserDefaults::kind(const QString &key) const
{
    const QJsonValue stored = m_values.value(key);
    if (!stored.isObject())
        return Kind::Missing;
    // Taking the first member is valid because stored objects hold exactly one: load() checks it
    // through decode(), and setValue() stores only what encode() built.
    const QString name = stored.toObject().constBegin().key();
    if (name == kBool) return Kind::Bool;
    if (name == kInteger) return Kind::Integer;
    if (name == kDouble) return Kind::Double;
    if (name == kText) return Kind::Text;
    if (name == kArray) return Kind::Array;
    if (name == kDictionary) return Kind::Dictionary;
    if (name == kDate) return Kind::Date;
    if (name == kData) return Kind::Data;
    return Kind::Missing;
}

QVariant UserDefaults::value(const QString &key) const
{
    if (!m_values.contains(key))
        return {};
    return decode(m_values.value(key)).value_or(QVariant());
}

template<typename T>
static std::optional<T> typed(const UserDefaults &defaults, const QString &key, UserDefaults::Kind wanted)
{
    // Compared before converting, because QVariant would readily turn a stored true into the
    // integer 1.
    if (defaults.kind(key) != wanted)
        return std::nullopt;
    return defaults.value(key).value<T>();
}

std::optional<bool> UserDefaults::boolValue(const QString &key) const { return typed<bool>(*this, key, Kind::Bool); }
std::optional<qint64> UserDefaults::integerValue(const QString &key) const { return typed<qint64>(*this, key, Kind::Integer); }
std::optional<double> UserDefaults::doubleValue(const QString &key) const { return typed<double>(*this, key, Kind::Double); }
std::optional<QString> UserDefaults::stringValue(const QString &key) const { return typed<QString>(*this, key, Kind::Text); }
std::optional<QVariantList> UserDefaults::arrayValue(const QString &key) const { return typed<QVariantList>(*this, key, Kind::Array); }
std::optional<QVariantMap> UserDefaults::dictionaryValue(const QString &key) const { return typed<QVariantMap>(*this, key, Kind::Dictionary); }
std::optional<QDateTime> UserDefaults::dateValue(const QString &key) const { return typed<QDateTime>(*this, key, Kind::Date); }
std::optional<QByteArray> UserDefaults::dataValue(const QString &key) const { return typed<QByteArray>(*this, key, Kind::Data); }

// The result tells whether the value's type was accepted, not whether the file was written; a
// failed write is reported through lastError(), and the new value stays in memory.
bool UserDefaults::setValue(const QString &key, const QVariant &value)
{
    const auto encoded = encode(value);
    if (!encoded) {
        qCWarning(lcPlatform, "Refusing a settings value of an unsupported type for %s", qPrintable(key));
        return false;
    }
    // Compares the encoded forms, so kind counts as well as value: the integer 1 over a stored
    // double 1 is a change, while an int 5 over a 64-bit 5 is not. An equal value causes neither a
    // write nor a signal.
    if (m_values.value(key) == QJsonValue(*encoded))
        return true;
    m_values.insert(key, *encoded);
    // Saved before the signal, so a listener that reads the store, the file or lastError() sees
    // the outcome of this change.
    save();
    emit changed(key);
    return true;
}

void UserDefaults::remove(const QString &key)
{
    // Removing an absent key does nothing, so listeners hear only of real removals.
    if (!m_values.contains(key))
        return;
    m_values.remove(key);
    save();
    emit changed(key);
}

} // namespace Platform
