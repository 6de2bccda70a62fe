#pragma once

#include "Pelmora/shop/JSONCoding.h"

#include <QDateTime>
#include <QList>
#include <QMap>
#include <QString>
#include <QUrl>

#include <optional>
#include <tuple>
#include <utility>

// JSON coding of plain records from one list of their members. A record names its
// members once, in field order, by specialising Fields:
//
//   template<> struct JSONRecord::Fields<Link> {
//       static constexpr auto list() { return std::tuple{required("id", &Link::id), optional("expiresAt", &Link::expiresAt)}; }
//   };
//
// Decoding then fails on a required member that is missing or null, takes a missing or
// null optional member as absent, skips keys the list does not name, and fails the
// whole document on any value of the wrong type. Encoding writes the members in list
// order and leaves absent optional ones out.
namespace JSONRecord {

template<typename Record, typename T>
struct Field {
    const char *key;
    T Record::*member;
    bool required;
    void (*read)(JSONDecoder &, T &) = nullptr; // a reader of its own, else the type's
};

template<typename Record, typename T>
constexpr Field<Record, T> required(const char *key, T Record::*member, void (*read)(JSONDecoder &, T &) = nullptr)
{
    return {key, member, true, read};
}

template<typename Record, typename T>
constexpr Field<Record, std::optional<T>> optional(const char *key, std::optional<T> Record::*member)
{
    return {key, member, false};
}

// Specialised for each coded record: static constexpr auto list() returning a tuple of Fields.
template<typename Record>
struct Fields;

template<typename T>
concept Coded = requires { Fields<T>::list(); };

// Values of the JSON types, as the replies and the cache file hold them.
void decodeValue(JSONDecoder &decoder, QString &value);
void decodeValue(JSONDecoder &decoder, qint64 &value);
void decodeValue(JSONDecoder &decoder, bool &value);
void decodeValue(JSONDecoder &decoder, QDateTime &value); // ISO 8601 text
void decodeValue(JSONDecoder &decoder, QUrl &value);      // text that parses as a URL
void decodeValue(JSONDecoder &decoder, QMap<QString, QString> &map);
void encodeValue(JSONEncoder &encoder, const QString &value);
void encodeValue(JSONEncoder &encoder, qint64 value);
void encodeValue(JSONEncoder &encoder, bool value);
void encodeValue(JSONEncoder &encoder, const QDateTime &value); // UTC, whole seconds, "Z"
void encodeValue(JSONEncoder &encoder, const QUrl &value);
void encodeValue(JSONEncoder &encoder, const QMap<QString, QString> &map);

// Decoding. Every reader throws on null, so a required member that holds null fails
// with valueNotFound; optional members take null as absent.

template<Coded Record>
void decodeValue(JSONDecoder &decoder, Record &record);
template<typename T>
void decodeValue(JSONDecoder &decoder, QList<T> &list);

template<typename T>
void decodeValue(JSONDecoder &decoder, std::optional<T> &field)
{
    if (decoder.readNullIf()) {
        field.reset();
        return;
    }
    T value;
    decodeValue(decoder, value);
    field = std::move(value);
}

template<typename T>
void decodeValue(JSONDecoder &decoder, QList<T> &list)
{
    list.clear();
    decoder.beginArray();
    while (decoder.nextElement())
        decodeValue(decoder, list.emplaceBack());
    // Growing leaves spare room; a large reply keeps many small lists for long.
    list.squeeze();
}

template<typename Record, typename T>
void decodeField(JSONDecoder &decoder, Record &record, const Field<Record, T> &field)
{
    if (field.read)
        field.read(decoder, record.*field.member);
    else
        decodeValue(decoder, record.*field.member);
}

template<Coded Record, size_t... I>
void decodeMembers(JSONDecoder &decoder, Record &record, std::index_sequence<I...>)
{
    constexpr auto fields = Fields<Record>::list();
    static_assert(sizeof...(I) <= 32, "one bit a member");
    unsigned seen = 0;
    QByteArrayView key;
    while (decoder.nextMember(key)) {
        const bool known = ((key == QByteArrayView(std::get<I>(fields).key)
                             && (decodeField(decoder, record, std::get<I>(fields)), seen |= 1u << I, true))
                            || ...);
        if (!known)
            decoder.skipValue();
    }
    ((std::get<I>(fields).required && !(seen & (1u << I)) ? decoder.failMissingKey(std::get<I>(fields).key)
                                                          : void()),
     ...);
}

template<Coded Record>
void decodeValue(JSONDecoder &decoder, Record &record)
{
    record = Record{};
    decoder.beginObject();
    decodeMembers(decoder, record,
                  std::make_index_sequence<std::tuple_size_v<decltype(Fields<Record>::list())>>{});
}

// A whole document; throws DecodingError.
template<Coded Reply>
Reply decodeDocument(QByteArrayView json)
{
    JSONDecoder decoder(json);
    Reply reply;
    decodeValue(decoder, reply);
    decoder.finish();
    return reply;
}

// Encoding: required members always, optional ones only when present.

template<Coded Record>
void encodeValue(JSONEncoder &encoder, const Record &record);

template<typename T>
void encodeValue(JSONEncoder &encoder, const QList<T> &list)
{
    encoder.beginArray();
    for (const T &element : list)
        encodeValue(encoder, element);
    encoder.endArray();
}

template<typename T>
void encodeMember(JSONEncoder &encoder, const char *key, const T &value)
{
    encoder.key(key);
    encodeValue(encoder, value);
}

template<typename T>
void encodeMember(JSONEncoder &encoder, const char *key, const std::optional<T> &value)
{
    if (value)
        encodeMember(encoder, key, *value);
}

template<Coded Record>
void encodeValue(JSONEncoder &encoder, const Record &record)
{
    encoder.beginObject();
    std::apply([&](const auto &...field) { (encodeMember(encoder, field.key, record.*field.member), ...); },
               Fields<Record>::list());
    encoder.endObject();
}

template<Coded Reply>
QByteArray encodeDocument(const Reply &reply)
{
    JSONEncoder encoder;
    encodeValue(encoder, reply);
    return encoder.take();
}

} // namespace JSONRecord
