/*
 * Converts single JSON values and text maps to and from Qt types; the coding of records and lists
 * ends at these overloads. A reader of a single value assigns only after the decoder has returned,
 * so a DecodingError leaves the target as it was.
 */
#include "Pelmora/shop/JSONRecord.h"

namespace JSONRecord {

void decodeValue(JSONDecoder &decoder, QString &value)
{
    value = decoder.readString();
}

void decodeValue(JSONDecoder &decoder, qint64 &value)
{
    value = decoder.readInteger();
}

void decodeValue(JSONDecoder &decoder, bool &value)
{
    value = decoder.readBool();
}

void decodeValue(JSONDecoder &decoder, QDateTime &value)
{
    value = decodeISO8601Date(decoder);
}

void decodeValue(JSONDecoder &decoder, QUrl &value)
{
    value = decodeURL(decoder);
}

void decodeValue(JSONDecoder &decoder, QMap<QString, QString> &map)
{
    map.clear();
    decoder.beginObject();
    QByteArrayView key;
    while (decoder.nextMember(key)) {
        // The key view lasts only until the decoder's next call, so its text is taken before the
        // value is read.
        const QString name = decoder.keyText(key);
        // A repeated key replaces the earlier entry: {"a":"1","a":"2"} leaves "2" under "a".
        map.insert(name, decoder.readString());
    }
}

void encodeValue(JSONEncoder &encoder, const QString &value)
{
    encoder.writeString(value);
}

void encodeValue(JSONEncoder &encoder, qint64 value)
{
    encoder.writeInteger(value);
}

void encodeValue(JSONEncoder &encoder, bool value)
{
    encoder.writeBool(value);
}

void encodeValue(JSONEncoder &encoder, const QDateTime &value)
{
    // A fraction is lost here: 09:30:00.250Z is written as 09:30:00Z.
    encoder.writeString(encodeISO8601Date(value));
}

void encodeValue(JSONEncoder &encoder, const QUrl &value)
{
    encoder.writeString(value.toString(QUrl::FullyEncoded));
}

void encodeValue(JSONEncoder &encoder, const QMap<QString, QString> &map)
{
    encoder.beginObject();
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
        encoder.key(QStringView(it.key()));
        encoder.writeString(it.value());
    }
    encoder.endObject();
}

} // namespace JSONRecord
