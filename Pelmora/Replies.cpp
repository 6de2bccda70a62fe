/*
 * Turns library and catalogue replies into records and back, driven by one table of members per
 * record. Decoding enters decodeValue, which picks an overload by the member's type and walks down
 * through optionals, lists and nested records; encodeValue takes the same path the other way. A
 * new member therefore needs one entry in its Fields list, provided its type has both overloads. A
 * failure at any depth ends the whole decoding, so no partly read reply is returned. Times may
 * arrive with offsets and fractions but are written as whole UTC seconds.
 */
#include "Pelmora/Replies.h"

#include "Pelmora/URLReference.h"

#include <tuple>
#include <utility>

namespace {

// Each record lists its JSON members once, in field order; decoding and encoding both
// follow that list. Keys a record does not list are skipped when decoding.

template<typename Record, typename T>
struct Field {
    const char *key;
    T Record::*member;
    // Only decoding looks at this flag; encoding goes by whether the member's type is
    // std::optional.
    bool required;
    void (*read)(JSONDecoder &, T &) = nullptr; // a reader of its own, else the type's
};

template<typename Record, typename T>
constexpr Field<Record, T> required(const char *key, T Record::*member, void (*read)(JSONDecoder &, T &) = nullptr)
{
    return {key, member, true, read};
}

// Takes std::optional members only, so a plain member can't be listed as one that may be missing.
template<typename Record, typename T>
constexpr Field<Record, std::optional<T>> optional(const char *key, std::optional<T> Record::*member)
{
    return {key, member, false};
}

// Left undefined on purpose of the concept below: a type without a specialisation has no list(),
// fails Coded, and so never matches the record overloads.
template<typename Record>
struct Fields;

template<typename T>
concept Coded = requires { Fields<T>::list(); };

// The edition texts, shared by every file record that holds one of them.
const QString editionTexts[] = {rawValue(Edition::automatic), rawValue(Edition::timeOfDay),
                                rawValue(Edition::light), rawValue(Edition::dark)};

// The record keeps the edition as text, not as an Edition, so encoding needs no counterpart to
// this reader.
void readEditionText(JSONDecoder &decoder, QString &text)
{
    text = decoder.readString(editionTexts);
}

template<>
struct Fields<LibraryReply::FileReply> {
    using R = LibraryReply::FileReply;
    static constexpr auto list()
    {
        return std::tuple{required("id", &R::id), required("edition", &R::edition, readEditionText),
                          required("bytes", &R::bytes), optional("sha256", &R::sha256), optional("path", &R::path),
                          optional("url", &R::url)};
    }
};

template<>
struct Fields<LibraryReply::ArchiveReply> {
    using R = LibraryReply::ArchiveReply;
    static constexpr auto list()
    {
        return std::tuple{required("id", &R::id), required("device", &R::device), required("filename", &R::filename),
                          required("bytes", &R::bytes), optional("sha256", &R::sha256), optional("path", &R::path),
                          optional("url", &R::url)};
    }
};

template<>
struct Fields<LibraryReply::ColourwayReply> {
    using R = LibraryReply::ColourwayReply;
    static constexpr auto list() { return std::tuple{required("slug", &R::slug), required("files", &R::files)}; }
};

template<>
struct Fields<LibraryReply::PackReply> {
    using R = LibraryReply::PackReply;
    static constexpr auto list()
    {
        return std::tuple{required("slug", &R::slug), optional("since", &R::since), optional("updatedAt", &R::updatedAt),
                          required("colourways", &R::colourways), optional("archives", &R::archives)};
    }
};

template<>
struct Fields<LibraryReply> {
    using R = LibraryReply;
    static constexpr auto list() { return std::tuple{required("email", &R::email), required("packs", &R::packs)}; }
};

// Neither member is required, so an empty object decodes to a pair with both unset.
template<>
struct Fields<CatalogueReply::ArtReply::Pair> {
    using R = CatalogueReply::ArtReply::Pair;
    static constexpr auto list() { return std::tuple{optional("light", &R::light), optional("dark", &R::dark)}; }
};

template<>
struct Fields<CatalogueReply::ArtReply> {
    using R = CatalogueReply::ArtReply;
    static constexpr auto list()
    {
        return std::tuple{optional("light", &R::light), optional("dark", &R::dark), optional("desktop", &R::desktop),
                          optional("phases", &R::phases)};
    }
};

template<>
struct Fields<CatalogueReply::ColourwayReply> {
    using R = CatalogueReply::ColourwayReply;
    static constexpr auto list()
    {
        return std::tuple{required("slug", &R::slug), required("name", &R::name), required("art", &R::art)};
    }
};

template<>
struct Fields<CatalogueReply::FreeReply> {
    using R = CatalogueReply::FreeReply;
    static constexpr auto list()
    {
        // A pack may lack its free entry, but an entry that is present without colourways fails
        // the whole catalogue.
        return std::tuple{optional("updatedAt", &R::updatedAt), required("colourways", &R::colourways),
                          optional("archives", &R::archives)};
    }
};

template<>
struct Fields<CatalogueReply::PhaseReply> {
    using R = CatalogueReply::PhaseReply;
    static constexpr auto list() { return std::tuple{required("id", &R::id), required("label", &R::label)}; }
};

template<>
struct Fields<CatalogueReply::PackReply> {
    using R = CatalogueReply::PackReply;
    static constexpr auto list()
    {
        return std::tuple{required("slug", &R::slug),     required("name", &R::name),
                          required("line", &R::line),     required("price", &R::price),
                          required("url", &R::url),       required("onSale", &R::onSale),
                          required("colourways", &R::colourways), optional("free", &R::free)};
    }
};

template<>
struct Fields<CatalogueReply> {
    using R = CatalogueReply;
    static constexpr auto list() { return std::tuple{required("packs", &R::packs), required("phases", &R::phases)}; }
};

// Decoding. Every reader throws on null, so a required member that holds null fails
// with valueNotFound; optional members take null as absent.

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
    const QString text = decoder.readString();
    // An empty QUrl is invalid, so a text refused by URLReference and one refused by strict
    // parsing both end in the failure below.
    value = QUrl();
    if (URLReference::isValid(text))
        value.setUrl(text, QUrl::StrictMode);
    if (!value.isValid())
        decoder.fail(DecodingError::Kind::dataCorrupted, QStringLiteral("Invalid URL string: ") + text);
}

void decodeValue(JSONDecoder &decoder, QMap<QString, QString> &map)
{
    map.clear();
    decoder.beginObject();
    QByteArrayView key;
    while (decoder.nextMember(key)) {
        // Taken in a statement of its own: as two arguments of insert(), the key and the value
        // could be read in either order.
        const QString name = decoder.keyText(key);
        map.insert(name, decoder.readString());
    }
}

// Declared ahead because the optional and list readers below call these for nested types, and
// argument-dependent lookup would not find them in an unnamed namespace.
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
    // Decoded aside and moved in, so the field is set only once its value has been read
    // completely.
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
    unsigned seen = 0;
    QByteArrayView key;
    while (decoder.nextMember(key)) {
        // The comma chain ends in true, so the fold stops at the first match and reads the value
        // once. Should a key come twice, the later value replaces the earlier one.
        const bool known = ((key == QByteArrayView(std::get<I>(fields).key)
                             && (decodeField(decoder, record, std::get<I>(fields)), seen |= 1u << I, true))
                            || ...);
        // The value of an unlisted key must still be consumed, or the next call to nextMember
        // would start in the middle of it.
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
    // Starts from defaults, so members missing from the JSON can't keep values from an earlier use
    // of the record.
    record = Record{};
    decoder.beginObject();
    decodeMembers(decoder, record,
                  std::make_index_sequence<std::tuple_size_v<decltype(Fields<Record>::list())>>{});
}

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

void encodeValue(JSONEncoder &encoder, const QString &value)
{
    encoder.writeString(value);
}

void encodeValue(JSONEncoder &encoder, qint64 value)
{
    encoder.writeInteger(value);
}

// Without this overload a bool would convert to qint64 and be written as a number.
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
    // Percent-encodes what a URL can't hold literally, so a space goes out as %20.
    encoder.writeString(value.toString(QUrl::FullyEncoded));
}

void encodeValue(JSONEncoder &encoder, const QMap<QString, QString> &map)
{
    encoder.beginObject();
    // QMap iterates in key order, so equal maps give the same text however they were filled.
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
        encoder.key(QStringView(it.key()));
        encoder.writeString(it.value());
    }
    encoder.endObject();
}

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

// An absent value writes neither key nor null. A present one is unwrapped and goes to the overload
// above.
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
    // Members are written in the order of the Fields list, which makes that order part of the
    // output.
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

// The caller owns the decoder and the reply may be part of a larger document, so finish() is not
// called here.
LibraryReply LibraryReply::decode(JSONDecoder &decoder)
{
    LibraryReply reply;
    decodeValue(decoder, reply);
    return reply;
}

void LibraryReply::encode(JSONEncoder &encoder) const
{
    encodeValue(encoder, *this);
}

QByteArray LibraryReply::toJson() const
{
    return encodeDocument(*this);
}

CatalogueReply CatalogueReply::fromJson(QByteArrayView json)
{
    return decodeDocument<CatalogueReply>(json);
}

CatalogueReply CatalogueReply::decode(JSONDecoder &decoder)
{
    CatalogueReply reply;
    decodeValue(decoder, reply);
    return reply;
}

void CatalogueReply::encode(JSONEncoder &encoder) const
{
    encodeValue(encoder, *this);
}

QByteArray CatalogueReply::toJson() const
{
    return encodeDocument(*this);
}

// Returns the moment in UTC, or nullopt for anything but a full date and time with a zone. The
// length check of 20 covers the 19 characters up to the seconds plus at least one more, which
// keeps the fixed indexes below, text[19] among them, within the text.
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
    // Only the year's lower bound is checked here; QDate below refuses months and days that don't
    // exist, such as February 30. A leap second written as 60 is refused too.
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
            // Digits past the third are skipped, not rounded: ".1239" gives 123.
            if (at - first < 3)
                milliseconds = milliseconds * 10 + (text[at].unicode() - '0');
            ++at;
        }
        if (at == first)
            return std::nullopt;
        // Scales a short fraction to milliseconds: ".5" is read as 5 and becomes 500.
        for (qsizetype digits = at - first; digits < 3; ++digits)
            milliseconds *= 10;
    }

    int offsetSeconds = 0;
    // May be empty when the text ends after its fraction; the size check then refuses it. Because
    // the whole remainder must match, trailing characters are refused as well.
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
        // The minutes start one place later when a colon is present: index 3 in "+0530", index 4
        // in "+05:30".
        const int minutes = digitsAt(zone, colon ? 4 : 3, 2);
        if (hours < 0 || hours > 23 || minutes < 0 || minutes > 59)
            return std::nullopt;
        // Both of those forms give (5 * 60 + 30) * 60 = 19800 seconds.
        offsetSeconds = (hours * 60 + minutes) * 60 * (zone[0] == u'-' ? -1 : 1);
    }

    QDateTime result(date, QTime(hour, minute, second, milliseconds), Qt::UTC);
    // The offset says how far local time is ahead of UTC, so it is subtracted: 12:00 at +05:30
    // becomes 06:30 UTC.
    result = result.addSecs(-offsetSeconds);
    // Whatever is read must be writable again as a four-digit year.
    const int utcYear = result.date().year();
    // The shift can cross a year boundary: 9999-12-31T23:30:00-01:00 lands in year 10000 and is
    // refused, though its written year is in range.
    if (utcYear < 1 || utcYear > 9999)
        return std::nullopt;
    return result;
}

QDateTime decodeISO8601Date(JSONDecoder &decoder)
{
    const QString text = decoder.readString();
    if (auto date = parseISO8601Date(text))
        return *date;
    // No return follows, so this relies on fail() throwing.
    decoder.fail(DecodingError::Kind::dataCorrupted, QStringLiteral("Not an ISO 8601 time: ") + text);
}

// Converts to UTC first and drops milliseconds, so 12:30:45.678 at +02:00 is written as 10:30:45Z.
// A time with a fraction therefore doesn't survive a round trip exactly.
QString encodeISO8601Date(const QDateTime &date)
{
    const QDateTime utc = date.toUTC();
    const QDate day = utc.date();
    const QTime time = utc.time();
    return QString::asprintf("%04d-%02d-%02dT%02d:%02d:%02dZ", day.year(), day.month(), day.day(), time.hour(),
                             time.minute(), time.second());
}
