#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <exception>
#include <optional>
#include <span>

// The failure of decoding a JSON document into a record. It names where the fault
// is (the coding path: keys and array indexes from the top) and what kind it is.
class DecodingError : public std::exception
{
public:
    enum class Kind {
        keyNotFound,   // a required key is missing
        valueNotFound, // a required key holds null
        typeMismatch,  // a value of another JSON type, or a fraction where an integer belongs
        dataCorrupted, // the bytes are no JSON, or a text is no valid URL, date or edition
    };

    DecodingError(Kind kind, QStringList codingPath, QString debugDescription);

    Kind kind() const { return m_kind; }
    // Components such as "packs", "3", "colourways": object keys and array indexes.
    const QStringList &codingPath() const { return m_codingPath; }
    // The fault itself, without the path ("Not an ISO 8601 time: 2025-03-01").
    const QString &debugDescription() const { return m_debugDescription; }
    // The fault with its path, for logs.
    QString description() const;
    const char *what() const noexcept override { return m_what.constData(); }

private:
    Kind m_kind;
    QStringList m_codingPath;
    QString m_debugDescription;
    QByteArray m_what;
};

// A strict pull decoder over the UTF-8 bytes of one JSON document (RFC 8259).
// Unlike QJsonDocument it keeps integers exact over the whole signed 64-bit range and
// tells 12 from 12.0, and it builds no document tree. Every failure throws
// DecodingError carrying the coding path of the value being read.
//
// Reading an object:  decoder.beginObject(); while (decoder.nextMember(key)) { read or skip the value }
// Reading an array:   decoder.beginArray();  while (decoder.nextElement()) { read or skip the value }
// The bytes must outlive the decoder.
class JSONDecoder
{
public:
    enum class Type { null, boolean, number, string, array, object };

    explicit JSONDecoder(QByteArrayView json);

    // The type of the next value; throws dataCorrupted when it starts no JSON value.
    Type peekType();
    // Consumes a null and returns true, or leaves any other value and returns false.
    bool readNullIf();

    bool readBool();
    // Only the integer form counts: "12.0", "1e3" and "12.5" are type mismatches.
    qint64 readInteger();
    QString readString();
    // As readString(), but hands back the equal entry of `interned` (no new text) when one matches.
    QString readString(std::span<const QString> interned);
    void skipValue();

    void beginObject();
    // Moves to the next member and returns its key (valid until the next call), or
    // returns false at the end of the object. The caller then reads or skips the value.
    bool nextMember(QByteArrayView &key);
    void beginArray();
    bool nextElement();
    // The key as text, shared with earlier equal keys of map-like objects (phase ids
    // repeat in every colourway of a catalogue).
    QString keyText(QByteArrayView key);

    // Checks that nothing but white space follows the top-level value.
    void finish();

    QStringList codingPath() const;
    // Throws with the current coding path.
    [[noreturn]] void fail(DecodingError::Kind kind, const QString &description) const;
    // keyNotFound for a required key of the object being read, reported at the object's path.
    [[noreturn]] void failMissingKey(QByteArrayView key) const;
    // valueNotFound for a required key that holds null.
    [[noreturn]] void failNull(const char *expected) const;

private:
    struct Frame {
        bool isObject = false;
        bool first = true;
        qsizetype index = -1;
        QByteArray key; // raw view into the document unless the key held escapes
    };

    void skipWhitespace();
    [[noreturn]] void failSyntax(const char *what) const;
    [[noreturn]] void failType(const char *expected);
    char current() const { return m_pos < m_end ? *m_pos : '\0'; }
    void pushFrame(bool isObject);
    // Scans a string token; on return m_pos is past the closing quote.
    struct StringToken {
        const char *begin;
        qsizetype size;
        bool plain; // ASCII without escapes: the bytes are the text
    };
    StringToken scanString();
    QString decodeString(const StringToken &token);
    QByteArray decodeKey(const StringToken &token);
    // Scans a number token and returns whether it is written as an integer.
    bool scanNumber();
    void skipLiteral(const char *literal, qsizetype size);

    const char *m_begin;
    const char *m_end;
    const char *m_pos;
    QList<Frame> m_frames;
    QByteArray m_scratch;
    QList<QString> m_keyTexts;
};

// A compact JSON writer (no white space, members in the order written). Texts are
// written as UTF-8 with the escapes JSON needs; integers exactly.
class JSONEncoder
{
public:
    JSONEncoder();

    void beginObject();
    void endObject();
    void beginArray();
    void endArray();
    // Writes a member's key; the next write is its value. The first form is for plain
    // ASCII names that need no escaping.
    void key(QByteArrayView name);
    void key(QStringView name);

    void writeNull();
    void writeBool(bool value);
    void writeInteger(qint64 value);
    void writeString(QStringView text);

    QByteArray take();

private:
    void beforeValue();
    void appendQuoted(QStringView text);

    QByteArray m_out;
    QList<bool> m_first;
    bool m_afterKey = false;
};

// Dates as every reply and the cache file hold them.
// "2025-03-01T09:30:00.250Z" or "2025-03-01T09:30:00+0100" (also "+01:00"), the fraction
// optional and read to the millisecond; a date alone or a time without zone gives none.
std::optional<QDateTime> parseISO8601Date(QStringView text);
// Reads one string value as a date; dataCorrupted "Not an ISO 8601 time: <text>" otherwise.
QDateTime decodeISO8601Date(JSONDecoder &decoder);
// UTC, whole seconds, "Z": "2025-03-01T09:30:00Z".
QString encodeISO8601Date(const QDateTime &date);

// Reads one string value that must parse as a URL (a relative reference included);
// dataCorrupted "Invalid URL string: <text>" otherwise.
QUrl decodeURL(JSONDecoder &decoder);
