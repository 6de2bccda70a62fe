#include "Pelmora/Replies.h"

#include "Pelmora/URLReference.h"

#include <initializer_list>

namespace {

// The four edition texts, shared by every file record that holds one of them.
const QString editionTexts[] = {rawValue(Edition::automatic), rawValue(Edition::timeOfDay),
                                rawValue(Edition::light), rawValue(Edition::dark)};

template<typename T>
void decodeValue(JSONDecoder &decoder, QList<T> &list);
void decodeValue(JSONDecoder &decoder, QMap<QString, QString> &map);
void decodeValue(JSONDecoder &decoder, LibraryReply::FileReply &file);
void decodeValue(JSONDecoder &decoder, LibraryReply::ArchiveReply &archive);
void decodeValue(JSONDecoder &decoder, LibraryReply::ColourwayReply &colourway);
void decodeValue(JSONDecoder &decoder, LibraryReply::PackReply &pack);
void decodeValue(JSONDecoder &decoder, CatalogueReply::ArtReply::Pair &pair);
void decodeValue(JSONDecoder &decoder, CatalogueReply::ArtReply &art);
void decodeValue(JSONDecoder &decoder, CatalogueReply::ColourwayReply &colourway);
void decodeValue(JSONDecoder &decoder, CatalogueReply::FreeReply &free);
void decodeValue(JSONDecoder &decoder, CatalogueReply::PhaseReply &phase);
void decodeValue(JSONDecoder &decoder, CatalogueReply::PackReply &pack);
void encodeValue(JSONEncoder &encoder, const LibraryReply::FileReply &file);
void encodeValue(JSONEncoder &encoder, const LibraryReply::ArchiveReply &archive);
void encodeValue(JSONEncoder &encoder, const LibraryReply::ColourwayReply &colourway);
void encodeValue(JSONEncoder &encoder, const LibraryReply::PackReply &pack);
void encodeValue(JSONEncoder &encoder, const CatalogueReply::ArtReply::Pair &pair);
void encodeValue(JSONEncoder &encoder, const CatalogueReply::ArtReply &art);
void encodeValue(JSONEncoder &encoder, const CatalogueReply::ColourwayReply &colourway);
void encodeValue(JSONEncoder &encoder, const CatalogueReply::FreeReply &free);
void encodeValue(JSONEncoder &encoder, const CatalogueReply::PhaseReply &phase);
void encodeValue(JSONEncoder &encoder, const CatalogueReply::PackReply &pack);

// Decoding: each record's keys are read in any order; `seen` collects the required ones.

void requireKeys(const JSONDecoder &decoder, unsigned seen, std::initializer_list<const char *> keys)
{
    unsigned bit = 1;
    for (const char *key : keys) {
        if (!(seen & bit))
            decoder.failMissingKey(key);
        bit <<= 1;
    }
}

void decodeValue(JSONDecoder &decoder, QString &value)
{
    value = decoder.readString();
}

void decodeValue(JSONDecoder &decoder, QDateTime &value)
{
    value = decodeISO8601Date(decoder);
}

template<typename T>
void decodeOptional(JSONDecoder &decoder, std::optional<T> &field)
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

void decodeValue(JSONDecoder &decoder, QMap<QString, QString> &map)
{
    map.clear();
    decoder.beginObject();
    QByteArrayView key;
    while (decoder.nextMember(key)) {
        const QString name = decoder.keyText(key);
        map.insert(name, decoder.readString());
    }
}

QUrl decodeURL(JSONDecoder &decoder)
{
    const QString text = decoder.readString();
    QUrl url;
    if (URLReference::isValid(text))
        url.setUrl(text, QUrl::StrictMode);
    if (!url.isValid())
        decoder.fail(DecodingError::Kind::dataCorrupted, QStringLiteral("Invalid URL string: ") + text);
    return url;
}

void decodeValue(JSONDecoder &decoder, LibraryReply::FileReply &file)
{
    decoder.beginObject();
    unsigned seen = 0;
    QByteArrayView key;
    while (decoder.nextMember(key)) {
        if (key == "id") {
            file.id = decoder.readString();
            seen |= 1;
        } else if (key == "edition") {
            file.edition = decoder.readString(editionTexts);
            seen |= 2;
        } else if (key == "bytes") {
            file.bytes = decoder.readInteger();
            seen |= 4;
        } else if (key == "sha256") {
            decodeOptional(decoder, file.sha256);
        } else if (key == "path") {
            decodeOptional(decoder, file.path);
        } else if (key == "url") {
            decodeOptional(decoder, file.url);
        } else {
            decoder.skipValue();
        }
    }
    requireKeys(decoder, seen, {"id", "edition", "bytes"});
}

void decodeValue(JSONDecoder &decoder, LibraryReply::ArchiveReply &archive)
{
    decoder.beginObject();
    unsigned seen = 0;
    QByteArrayView key;
    while (decoder.nextMember(key)) {
        if (key == "id") {
            archive.id = decoder.readString();
            seen |= 1;
        } else if (key == "device") {
            archive.device = decoder.readString();
            seen |= 2;
        } else if (key == "filename") {
            archive.filename = decoder.readString();
            seen |= 4;
        } else if (key == "bytes") {
            archive.bytes = decoder.readInteger();
            seen |= 8;
        } else if (key == "sha256") {
            decodeOptional(decoder, archive.sha256);
        } else if (key == "path") {
            decodeOptional(decoder, archive.path);
        } else if (key == "url") {
            decodeOptional(decoder, archive.url);
        } else {
            decoder.skipValue();
        }
    }
    requireKeys(decoder, seen, {"id", "device", "filename", "bytes"});
}

void decodeValue(JSONDecoder &decoder, LibraryReply::ColourwayReply &colourway)
{
    decoder.beginObject();
    unsigned seen = 0;
    QByteArrayView key;
    while (decoder.nextMember(key)) {
        if (key == "slug") {
            colourway.slug = decoder.readString();
            seen |= 1;
        } else if (key == "files") {
            decodeValue(decoder, colourway.files);
            seen |= 2;
        } else {
            decoder.skipValue();
        }
    }
    requireKeys(decoder, seen, {"slug", "files"});
}

void decodeValue(JSONDecoder &decoder, LibraryReply::PackReply &pack)
{
    decoder.beginObject();
    unsigned seen = 0;
    QByteArrayView key;
    while (decoder.nextMember(key)) {
        if (key == "slug") {
            pack.slug = decoder.readString();
            seen |= 1;
        } else if (key == "since") {
            decodeOptional(decoder, pack.since);
        } else if (key == "updatedAt") {
            decodeOptional(decoder, pack.updatedAt);
        } else if (key == "colourways") {
            decodeValue(decoder, pack.colourways);
            seen |= 2;
        } else if (key == "archives") {
            decodeOptional(decoder, pack.archives);
        } else {
            decoder.skipValue();
        }
    }
    requireKeys(decoder, seen, {"slug", "colourways"});
}

void decodeValue(JSONDecoder &decoder, CatalogueReply::ArtReply::Pair &pair)
{
    decoder.beginObject();
    QByteArrayView key;
    while (decoder.nextMember(key)) {
        if (key == "light")
            decodeOptional(decoder, pair.light);
        else if (key == "dark")
            decodeOptional(decoder, pair.dark);
        else
            decoder.skipValue();
    }
}

void decodeValue(JSONDecoder &decoder, CatalogueReply::ArtReply &art)
{
    decoder.beginObject();
    QByteArrayView key;
    while (decoder.nextMember(key)) {
        if (key == "light")
            decodeOptional(decoder, art.light);
        else if (key == "dark")
            decodeOptional(decoder, art.dark);
        else if (key == "desktop")
            decodeOptional(decoder, art.desktop);
        else if (key == "phases")
            decodeOptional(decoder, art.phases);
        else
            decoder.skipValue();
    }
}

void decodeValue(JSONDecoder &decoder, CatalogueReply::ColourwayReply &colourway)
{
    decoder.beginObject();
    unsigned seen = 0;
    QByteArrayView key;
    while (decoder.nextMember(key)) {
        if (key == "slug") {
            colourway.slug = decoder.readString();
            seen |= 1;
        } else if (key == "name") {
            colourway.name = decoder.readString();
            seen |= 2;
        } else if (key == "art") {
            colourway.art = {};
            decodeValue(decoder, colourway.art);
            seen |= 4;
        } else {
            decoder.skipValue();
        }
    }
    requireKeys(decoder, seen, {"slug", "name", "art"});
}

void decodeValue(JSONDecoder &decoder, CatalogueReply::FreeReply &free)
{
    decoder.beginObject();
    unsigned seen = 0;
    QByteArrayView key;
    while (decoder.nextMember(key)) {
        if (key == "updatedAt") {
            decodeOptional(decoder, free.updatedAt);
        } else if (key == "colourways") {
            decodeValue(decoder, free.colourways);
            seen |= 1;
        } else if (key == "archives") {
            decodeOptional(decoder, free.archives);
        } else {
            decoder.skipValue();
        }
    }
    requireKeys(decoder, seen, {"colourways"});
}

void decodeValue(JSONDecoder &decoder, CatalogueReply::PhaseReply &phase)
{
    decoder.beginObject();
    unsigned seen = 0;
    QByteArrayView key;
    while (decoder.nextMember(key)) {
        if (key == "id") {
            phase.id = decoder.readString();
            seen |= 1;
        } else if (key == "label") {
            phase.label = decoder.readString();
            seen |= 2;
        } else {
            decoder.skipValue();
        }
    }
    requireKeys(decoder, seen, {"id", "label"});
}

void decodeValue(JSONDecoder &decoder, CatalogueReply::PackReply &pack)
{
    decoder.beginObject();
    unsigned seen = 0;
    QByteArrayView key;
    while (decoder.nextMember(key)) {
        if (key == "slug") {
            pack.slug = decoder.readString();
            seen |= 1;
        } else if (key == "name") {
            pack.name = decoder.readString();
            seen |= 2;
        } else if (key == "line") {
            pack.line = decoder.readString();
            seen |= 4;
        } else if (key == "price") {
            pack.price = decoder.readString();
            seen |= 8;
        } else if (key == "url") {
            pack.url = decodeURL(decoder);
            seen |= 16;
        } else if (key == "onSale") {
            pack.onSale = decoder.readBool();
            seen |= 32;
        } else if (key == "colourways") {
            decodeValue(decoder, pack.colourways);
            seen |= 64;
        } else if (key == "free") {
            decodeOptional(decoder, pack.free);
        } else {
            decoder.skipValue();
        }
    }
    requireKeys(decoder, seen, {"slug", "name", "line", "price", "url", "onSale", "colourways"});
}

template<typename Reply>
Reply decodeDocument(QByteArrayView json)
{
    JSONDecoder decoder(json);
    Reply reply = Reply::decode(decoder);
    decoder.finish();
    return reply;
}

// Encoding: required fields always, optional ones only when present.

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

template<typename T>
void encodeValue(JSONEncoder &encoder, const QList<T> &list);

template<typename T>
void member(JSONEncoder &encoder, const char *key, const T &value)
{
    encoder.key(key);
    encodeValue(encoder, value);
}

template<typename T>
void member(JSONEncoder &encoder, const char *key, const std::optional<T> &value)
{
    if (value)
        member(encoder, key, *value);
}

void encodeValue(JSONEncoder &encoder, const LibraryReply::FileReply &file)
{
    encoder.beginObject();
    member(encoder, "id", file.id);
    member(encoder, "edition", file.edition);
    member(encoder, "bytes", file.bytes);
    member(encoder, "sha256", file.sha256);
    member(encoder, "path", file.path);
    member(encoder, "url", file.url);
    encoder.endObject();
}

void encodeValue(JSONEncoder &encoder, const LibraryReply::ArchiveReply &archive)
{
    encoder.beginObject();
    member(encoder, "id", archive.id);
    member(encoder, "device", archive.device);
    member(encoder, "filename", archive.filename);
    member(encoder, "bytes", archive.bytes);
    member(encoder, "sha256", archive.sha256);
    member(encoder, "path", archive.path);
    member(encoder, "url", archive.url);
    encoder.endObject();
}

void encodeValue(JSONEncoder &encoder, const LibraryReply::ColourwayReply &colourway)
{
    encoder.beginObject();
    member(encoder, "slug", colourway.slug);
    member(encoder, "files", colourway.files);
    encoder.endObject();
}

void encodeValue(JSONEncoder &encoder, const LibraryReply::PackReply &pack)
{
    encoder.beginObject();
    member(encoder, "slug", pack.slug);
    member(encoder, "since", pack.since);
    member(encoder, "updatedAt", pack.updatedAt);
    member(encoder, "colourways", pack.colourways);
    member(encoder, "archives", pack.archives);
    encoder.endObject();
}

void encodeValue(JSONEncoder &encoder, const CatalogueReply::ArtReply::Pair &pair)
{
    encoder.beginObject();
    member(encoder, "light", pair.light);
    member(encoder, "dark", pair.dark);
    encoder.endObject();
}

void encodeValue(JSONEncoder &encoder, const CatalogueReply::ArtReply &art)
{
    encoder.beginObject();
    member(encoder, "light", art.light);
    member(encoder, "dark", art.dark);
    member(encoder, "desktop", art.desktop);
    member(encoder, "phases", art.phases);
    encoder.endObject();
}

void encodeValue(JSONEncoder &encoder, const CatalogueReply::ColourwayReply &colourway)
{
    encoder.beginObject();
    member(encoder, "slug", colourway.slug);
    member(encoder, "name", colourway.name);
    member(encoder, "art", colourway.art);
    encoder.endObject();
}

void encodeValue(JSONEncoder &encoder, const CatalogueReply::FreeReply &free)
{
    encoder.beginObject();
    member(encoder, "updatedAt", free.updatedAt);
    member(encoder, "colourways", free.colourways);
    member(encoder, "archives", free.archives);
    encoder.endObject();
}

void encodeValue(JSONEncoder &encoder, const CatalogueReply::PhaseReply &phase)
{
    encoder.beginObject();
    member(encoder, "id", phase.id);
    member(encoder, "label", phase.label);
    encoder.endObject();
}

void encodeValue(JSONEncoder &encoder, const CatalogueReply::PackReply &pack)
{
    encoder.beginObject();
    member(encoder, "slug", pack.slug);
    member(encoder, "name", pack.name);
    member(encoder, "line", pack.line);
    member(encoder, "price", pack.price);
    member(encoder, "url", pack.url);
    member(encoder, "onSale", pack.onSale);
    member(encoder, "colourways", pack.colourways);
    member(encoder, "free", pack.free);
    encoder.endObject();
}

template<typename T>
void encodeValue(JSONEncoder &encoder, const QList<T> &list)
{
    encoder.beginArray();
    for (const T &element : list)
        encodeValue(encoder, element);
    encoder.endArray();
}

// Dates: the two accepted forms, read by hand because Qt's ISO reader also takes
// date-only and zone-less texts.

int digitsAt(QStringView text, qsizetype at, qsizetype count)
{
    if (at + count > text.size())
        return -1;
    int value = 0;
    for (qsizetype i = at; i < at + count; ++i) {
        const char16_t c = text[i].unicode();
        if (c < '0' || c > '9')
            return -1;
        value = value * 10 + (c - '0');
    }
    return value;
}

} // namespace

LibraryReply LibraryReply::fromJson(QByteArrayView json)
{
    return decodeDocument<LibraryReply>(json);
}

LibraryReply LibraryReply::decode(JSONDecoder &decoder)
{
    LibraryReply reply;
    decoder.beginObject();
    unsigned seen = 0;
    QByteArrayView key;
    while (decoder.nextMember(key)) {
        if (key == "email") {
            reply.email = decoder.readString();
            seen |= 1;
        } else if (key == "packs") {
            decodeValue(decoder, reply.packs);
            seen |= 2;
        } else {
            decoder.skipValue();
        }
    }
    requireKeys(decoder, seen, {"email", "packs"});
    return reply;
}

void LibraryReply::encode(JSONEncoder &encoder) const
{
    encoder.beginObject();
    member(encoder, "email", email);
    member(encoder, "packs", packs);
    encoder.endObject();
}

QByteArray LibraryReply::toJson() const
{
    JSONEncoder encoder;
    encode(encoder);
    return encoder.take();
}

CatalogueReply CatalogueReply::fromJson(QByteArrayView json)
{
    return decodeDocument<CatalogueReply>(json);
}

CatalogueReply CatalogueReply::decode(JSONDecoder &decoder)
{
    CatalogueReply reply;
    decoder.beginObject();
    unsigned seen = 0;
    QByteArrayView key;
    while (decoder.nextMember(key)) {
        if (key == "packs") {
            decodeValue(decoder, reply.packs);
            seen |= 1;
        } else if (key == "phases") {
            decodeValue(decoder, reply.phases);
            seen |= 2;
        } else {
            decoder.skipValue();
        }
    }
    requireKeys(decoder, seen, {"packs", "phases"});
    return reply;
}

void CatalogueReply::encode(JSONEncoder &encoder) const
{
    encoder.beginObject();
    member(encoder, "packs", packs);
    member(encoder, "phases", phases);
    encoder.endObject();
}

QByteArray CatalogueReply::toJson() const
{
    JSONEncoder encoder;
    encode(encoder);
    return encoder.take();
}

std::optional<QDateTime> parseISO8601Date(QStringView text)
{
    // yyyy-MM-ddTHH:mm:ss
    if (text.size() < 20 || text[4] != u'-' || text[7] != u'-' || text[10] != u'T' || text[13] != u':'
        || text[16] != u':')
        return std::nullopt;
    const int year = digitsAt(text, 0, 4);
    const int month = digitsAt(text, 5, 2);
    const int day = digitsAt(text, 8, 2);
    const int hour = digitsAt(text, 11, 2);
    const int minute = digitsAt(text, 14, 2);
    const int second = digitsAt(text, 17, 2);
    if (year < 1 || month < 0 || day < 0 || hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0
        || second > 59)
        return std::nullopt;
    const QDate date(year, month, day);
    if (!date.isValid())
        return std::nullopt;

    qsizetype at = 19;
    int milliseconds = 0;
    if (text[at] == u'.') {
        const qsizetype first = ++at;
        while (at < text.size() && text[at] >= u'0' && text[at] <= u'9') {
            if (at - first < 3)
                milliseconds = milliseconds * 10 + (text[at].unicode() - '0');
            ++at;
        }
        if (at == first)
            return std::nullopt;
        for (qsizetype digits = at - first; digits < 3; ++digits)
            milliseconds *= 10;
    }

    int offsetSeconds = 0;
    const QStringView zone = text.sliced(at);
    if (zone != u"Z") {
        // "+hhmm", or "+hh:mm" as RFC 3339 writes it.
        if (zone.size() != 5 && zone.size() != 6)
            return std::nullopt;
        if (zone[0] != u'+' && zone[0] != u'-')
            return std::nullopt;
        const bool colon = zone.size() == 6;
        if (colon && zone[3] != u':')
            return std::nullopt;
        const int hours = digitsAt(zone, 1, 2);
        const int minutes = digitsAt(zone, colon ? 4 : 3, 2);
        if (hours < 0 || hours > 23 || minutes < 0 || minutes > 59)
            return std::nullopt;
        offsetSeconds = (hours * 60 + minutes) * 60 * (zone[0] == u'-' ? -1 : 1);
    }

    QDateTime result(date, QTime(hour, minute, second, milliseconds), Qt::UTC);
    result = result.addSecs(-offsetSeconds);
    // Whatever is read must be writable again as a four-digit year.
    const int utcYear = result.date().year();
    if (utcYear < 1 || utcYear > 9999)
        return std::nullopt;
    return result;
}

QDateTime decodeISO8601Date(JSONDecoder &decoder)
{
    const QString text = decoder.readString();
    if (auto date = parseISO8601Date(text))
        return *date;
    decoder.fail(DecodingError::Kind::dataCorrupted, QStringLiteral("Not an ISO 8601 time: ") + text);
}

QString encodeISO8601Date(const QDateTime &date)
{
    const QDateTime utc = date.toUTC();
    const QDate day = utc.date();
    const QTime time = utc.time();
    return QString::asprintf("%04d-%02d-%02dT%02d:%02d:%02dZ", day.year(), day.month(), day.day(), time.hour(),
                             time.minute(), time.second());
}
