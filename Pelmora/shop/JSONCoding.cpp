/*
 * Decodes JSON by pulling values straight from the caller's bytes, encodes it into a growing byte
 * array, and converts ISO 8601 times and URLs. The decoder moves one cursor forward and keeps a
 * stack of open objects and arrays. A caller opens a container, calls its next method until that
 * returns false, and consumes exactly one value after each true; finish() comes last. The same
 * stack supplies the path carried by a DecodingError, and malformed input ends decoding by that
 * exception. The encoder keeps one flag per open container to place commas, and take() hands over
 * the finished text.
 */
#include "Pelmora/shop/JSONCoding.h"

#include "Pelmora/shop/URLReference.h"

#include <algorithm>
#include <limits>

// m_what is built by description(), which reads the path and the text, so the class must declare
// those two members ahead of m_what.
DecodingError::DecodingError(Kind kind, QStringList codingPath, QString debugDescription)
    : m_kind(kind)
    , m_codingPath(std::move(codingPath))
    , m_debugDescription(std::move(debugDescription))
    , m_what(description().toUtf8())
{
}

QString DecodingError::description() const
{
    if (m_codingPath.isEmpty())
        return m_debugDescription;
    // With the path items, 2, name the text reads "Expected a string but found null (at
    // items.2.name)".
    return m_debugDescription + QStringLiteral(" (at ") + m_codingPath.join(u'.') + u')';
}

namespace {

// Deep enough for any reply; shallow enough that skipping a hostile document cannot
// exhaust the stack.
constexpr qsizetype maximumDepth = 512;

bool isWhitespace(char c)
{
    return c == ' ' || c == '\n' || c == '\r' || c == '\t';
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Returns -1 for a byte that is no hex digit, which readHex4 passes on as a malformed escape.
int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Spreads the code over lead and continuation bytes, six bits to each continuation: U+20AC becomes
// E2 82 AC. It does not test for surrogates; decodeString has joined or refused them before
// calling.
void appendUtf8(QByteArray &out, char32_t code)
{
    if (code < 0x80) {
        out.append(char(code));
    } else if (code < 0x800) {
        out.append(char(0xC0 | (code >> 6)));
        out.append(char(0x80 | (code & 0x3F)));
    } else if (code < 0x10000) {
        out.append(char(0xE0 | (code >> 12)));
        out.append(char(0x80 | ((code >> 6) & 0x3F)));
        out.append(char(0x80 | (code & 0x3F)));
    } else {
        out.append(char(0xF0 | (code >> 18)));
        out.append(char(0x80 | ((code >> 12) & 0x3F)));
        out.append(char(0x80 | ((code >> 6) & 0x3F)));
        out.append(char(0x80 | (code & 0x3F)));
    }
}

// Length of the well-formed UTF-8 sequence at p (overlong forms and encoded
// surrogates refused), or 0.
int utf8SequenceLength(const unsigned char *p, const unsigned char *end)
{
    // Bounds are checked before the byte is read, so a sequence cut off by the end counts as
    // malformed. The default range is that of an ordinary continuation byte; the calls below
    // narrow it for the second byte where the lead byte requires it.
    const auto continuation = [&](int i, unsigned char low = 0x80, unsigned char high = 0xBF) {
        return p + i < end && p[i] >= low && p[i] <= high;
    };
    const unsigned char c = p[0];
    // C0 and C1 could only start overlong forms, so they fall through to 0, as do stray
    // continuation bytes and F5 upwards.
    if (c >= 0xC2 && c <= 0xDF)
        return continuation(1) ? 2 : 0;
    // After E0, a second byte below A0 would encode something that fits two bytes.
    if (c == 0xE0)
        return continuation(1, 0xA0) && continuation(2) ? 3 : 0;
    if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF)
        return continuation(1) && continuation(2) ? 3 : 0;
    // After ED, a second byte above 9F would encode a surrogate, D800 to DFFF.
    if (c == 0xED)
        return continuation(1, 0x80, 0x9F) && continuation(2) ? 3 : 0;
    if (c == 0xF0)
        return continuation(1, 0x90) && continuation(2) && continuation(3) ? 4 : 0;
    if (c >= 0xF1 && c <= 0xF3)
        return continuation(1) && continuation(2) && continuation(3) ? 4 : 0;
    // After F4, a second byte above 8F would go past U+10FFFF, the last code point.
    if (c == 0xF4)
        return continuation(1, 0x80, 0x8F) && continuation(2) && continuation(3) ? 4 : 0;
    return 0;
}

// Reads a fixed-width decimal field, or gives -1 if it runs past the text or holds anything but
// ASCII digits. Signs and spaces are therefore refused too. The result is an int without an
// overflow check, so count has to stay small; the callers use 2 and 4.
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

// The phrases carry their article because failType inserts them into "Expected ... but found ...".
const char *typeName(JSONDecoder::Type type)
{
    switch (type) {
    case JSONDecoder::Type::null:
        return "null";
    case JSONDecoder::Type::boolean:
        return "a boolean";
    case JSONDecoder::Type::number:
        return "a number";
    case JSONDecoder::Type::string:
        return "a string";
    case JSONDecoder::Type::array:
        return "an array";
    case JSONDecoder::Type::object:
        return "an object";
    }
    return "a value";
}

} // namespace

// Only pointers into json are kept, and unescaped keys refer to the same memory, so the bytes must
// outlive the decoder and any key view taken from it.
JSONDecoder::JSONDecoder(QByteArrayView json)
    : m_begin(json.data())
    , m_end(json.data() + json.size())
    , m_pos(json.data())
{
}

void JSONDecoder::skipWhitespace()
{
    while (m_pos < m_end && isWhitespace(*m_pos))
        ++m_pos;
}

// Walks from the outermost container inwards. One that was opened but not yet advanced adds
// nothing, since it has no current key or index. While the second element in {"items":[1,"x"]} is
// being read, the path is items, 1.
QStringList JSONDecoder::codingPath() const
{
    QStringList path;
    for (const Frame &frame : m_frames) {
        if (frame.isObject && !frame.first)
            path.append(QString::fromUtf8(frame.key));
        else if (!frame.isObject && frame.index >= 0)
            path.append(QString::number(frame.index));
    }
    return path;
}

void JSONDecoder::fail(DecodingError::Kind kind, const QString &description) const
{
    throw DecodingError(kind, codingPath(), description);
}

void JSONDecoder::failMissingKey(QByteArrayView key) const
{
    fail(DecodingError::Kind::keyNotFound,
         QStringLiteral("No value associated with key \"%1\"").arg(QString::fromUtf8(key)));
}

void JSONDecoder::failNull(const char *expected) const
{
    fail(DecodingError::Kind::valueNotFound, QStringLiteral("Expected %1 but found null").arg(QLatin1String(expected)));
}

void JSONDecoder::failSyntax(const char *what) const
{
    const QString where = m_pos < m_end ? QStringLiteral("at byte %1").arg(m_pos - m_begin)
                                        : QStringLiteral("at the end");
    fail(DecodingError::Kind::dataCorrupted,
         QStringLiteral("The data is not valid JSON: %1 %2").arg(QLatin1String(what), where));
}

// Looks at the value without consuming it. Null is reported as valueNotFound rather than
// typeMismatch, so callers can tell an absent value from one of the wrong type. If no value starts
// here at all, peekType throws the syntax error first.
void JSONDecoder::failType(const char *expected)
{
    const Type found = peekType();
    if (found == Type::null)
        failNull(expected);
    fail(DecodingError::Kind::typeMismatch,
         QStringLiteral("Expected %1 but found %2").arg(QLatin1String(expected), QLatin1String(typeName(found))));
}

// Decides by the first byte alone and leaves the cursor on it. The rest is checked when the value
// is consumed, so a text beginning "tru" counts as a boolean here and fails later in skipLiteral.
JSONDecoder::Type JSONDecoder::peekType()
{
    skipWhitespace();
    switch (current()) {
    case 'n':
        return Type::null;
    case 't':
    case 'f':
        return Type::boolean;
    case '"':
        return Type::string;
    case '[':
        return Type::array;
    case '{':
        return Type::object;
    default:
        if (current() == '-' || isDigit(current()))
            return Type::number;
        failSyntax(m_pos < m_end ? "unexpected character" : "unexpected end");
    }
}

void JSONDecoder::skipLiteral(const char *literal, qsizetype size)
{
    // The remaining length is compared first so that memcmp stays inside the input. What follows
    // the literal is not examined: in "nullx" the x is refused by the next structural step or by
    // finish().
    if (m_end - m_pos < size || memcmp(m_pos, literal, size_t(size)) != 0)
        failSyntax("unknown literal");
    m_pos += size;
}

// Lets a caller handle an optional value: null is consumed and gives true, any other value stays
// in place for the next read. A word that starts with n but is not null throws instead of giving
// false.
bool JSONDecoder::readNullIf()
{
    skipWhitespace();
    if (current() != 'n')
        return false;
    skipLiteral("null", 4);
    return true;
}

bool JSONDecoder::readBool()
{
    skipWhitespace();
    if (current() == 't') {
        skipLiteral("true", 4);
        return true;
    }
    if (current() == 'f') {
        skipLiteral("false", 5);
        return false;
    }
    failType("a boolean");
}

// Moves past one number in JSON's grammar and returns whether it was written without fraction or
// exponent. The value is not computed, so skipValue accepts numbers of any size.
bool JSONDecoder::scanNumber()
{
    bool integral = true;
    if (current() == '-')
        ++m_pos;
    // A leading zero ends the integer part. For "01" the scan stops after the 0, and the leftover
    // 1 is rejected by whichever step comes next.
    if (current() == '0') {
        ++m_pos;
    } else if (isDigit(current())) {
        while (isDigit(current()))
            ++m_pos;
    } else {
        failSyntax("malformed number");
    }
    if (current() == '.') {
        integral = false;
        ++m_pos;
        if (!isDigit(current()))
            failSyntax("malformed number");
        while (isDigit(current()))
            ++m_pos;
    }
    if (current() == 'e' || current() == 'E') {
        integral = false;
        ++m_pos;
        if (current() == '+' || current() == '-')
            ++m_pos;
        if (!isDigit(current()))
            failSyntax("malformed number");
        while (isDigit(current()))
            ++m_pos;
    }
    return integral;
}

// Goes by how the number is written, not by its value: 1.0 and 1e3 are type mismatches although
// both are whole.
qint64 JSONDecoder::readInteger()
{
    if (peekType() != Type::number)
        failType("an integer");
    const char *start = m_pos;
    if (!scanNumber()) {
        fail(DecodingError::Kind::typeMismatch,
             QStringLiteral("Expected an integer but found the number %1")
                 .arg(QString::fromLatin1(start, m_pos - start)));
    }
    const bool negative = *start == '-';
    // Accumulate negatively so that the minimum value fits too.
    qint64 value = 0;
    for (const char *p = negative ? start + 1 : start; p < m_pos; ++p) {
        const int digit = *p - '0';
        // Tests before multiplying, because signed overflow is undefined. Division truncates
        // towards zero, which makes the bound exact. With value at -922337203685477580, a digit 8
        // gives the bound -922337203685477580 and passes, reaching the minimum; a digit 9 gives
        // -922337203685477579 and fails.
        if (value < (std::numeric_limits<qint64>::min() + digit) / 10) {
            fail(DecodingError::Kind::dataCorrupted,
                 QStringLiteral("The number %1 does not fit a signed 64-bit integer")
                     .arg(QString::fromLatin1(start, m_pos - start)));
        }
        value = value * 10 - digit;
    }
    if (!negative) {
        // The minimum has no positive counterpart, so 9223372036854775808 without a minus sign is
        // refused here, before the negation would overflow.
        if (value == std::numeric_limits<qint64>::min()) {
            fail(DecodingError::Kind::dataCorrupted,
                 QStringLiteral("The number %1 does not fit a signed 64-bit integer")
                     .arg(QString::fromLatin1(start, m_pos - start)));
        }
        value = -value;
    }
    return value;
}

// Finds the closing quote and returns the raw bytes between the quotes, leaving the cursor behind
// the closing one. The first loop covers plain text, meaning ASCII without escapes, which can be
// used undecoded. At any other byte the second loop carries on from the same place and marks the
// token as not plain.
JSONDecoder::StringToken JSONDecoder::scanString()
{
    // m_pos is at the opening quote.
    const char *begin = ++m_pos;
    while (m_pos < m_end) {
        const unsigned char c = static_cast<unsigned char>(*m_pos);
        if (c == '"') {
            const StringToken token{begin, m_pos - begin, true};
            ++m_pos;
            return token;
        }
        if (c == '\\' || c < 0x20 || c >= 0x80)
            break;
        ++m_pos;
    }
    while (m_pos < m_end) {
        const unsigned char c = static_cast<unsigned char>(*m_pos);
        if (c == '"') {
            const StringToken token{begin, m_pos - begin, false};
            ++m_pos;
            return token;
        }
        if (c < 0x20)
            failSyntax("control character in a string");
        if (c == '\\') {
            // A backslash as the final byte has nothing to escape, so the string is unterminated.
            if (m_end - m_pos < 2)
                break;
            // The escaped byte is passed over unseen, so that \" does not end the string.
            // decodeString checks which escape it is, and relies on a token never ending in half
            // an escape pair.
            m_pos += 2;
            continue;
        }
        ++m_pos;
    }
    failSyntax("unterminated string");
}

// Turns a token into text, building it as UTF-8 in m_scratch, which is cleared and reused by each
// call that needs decoding. Before reporting an error it sets m_pos back to the trouble spot,
// since scanString has already moved the cursor behind the string and failSyntax prints its
// position.
QString JSONDecoder::decodeString(const StringToken &token)
{
    if (token.plain)
        return QString::fromLatin1(token.begin, token.size);
    m_scratch.clear();
    const char *p = token.begin;
    const char *end = token.begin + token.size;
    const auto readHex4 = [&](const char *at) -> int {
        // The limit is the token's end, so an escape cannot take digits from beyond the closing
        // quote.
        if (end - at < 4)
            return -1;
        int value = 0;
        for (int i = 0; i < 4; ++i) {
            const int digit = hexValue(at[i]);
            if (digit < 0)
                return -1;
            value = value * 16 + digit;
        }
        return value;
    };
    while (p < end) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c >= 0x80) {
            const int length = utf8SequenceLength(reinterpret_cast<const unsigned char *>(p),
                                                  reinterpret_cast<const unsigned char *>(end));
            if (length == 0) {
                m_pos = p;
                failSyntax("invalid UTF-8");
            }
            m_scratch.append(p, length);
            p += length;
            continue;
        }
        if (c != '\\') {
            m_scratch.append(char(c));
            ++p;
            continue;
        }
        // p[1] exists because scanString steps over a backslash together with the byte after it.
        const char escape = p[1];
        p += 2;
        switch (escape) {
        case '"':
        case '\\':
        case '/':
            m_scratch.append(escape);
            break;
        case 'b':
            m_scratch.append('\b');
            break;
        case 'f':
            m_scratch.append('\f');
            break;
        case 'n':
            m_scratch.append('\n');
            break;
        case 'r':
            m_scratch.append('\r');
            break;
        case 't':
            m_scratch.append('\t');
            break;
        case 'u': {
            int unit = readHex4(p);
            if (unit < 0) {
                m_pos = p;
                failSyntax("malformed \\u escape");
            }
            p += 4;
            char32_t code = char32_t(unit);
            if (unit >= 0xD800 && unit <= 0xDBFF) {
                const int low = (end - p >= 6 && p[0] == '\\' && p[1] == 'u') ? readHex4(p + 2) : -1;
                if (low < 0xDC00 || low > 0xDFFF) {
                    m_pos = p;
                    failSyntax("unpaired surrogate");
                }
                p += 6;
                code = 0x10000 + ((char32_t(unit) - 0xD800) << 10) + (char32_t(low) - 0xDC00);
            } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
                m_pos = p;
                failSyntax("unpaired surrogate");
            }
            appendUtf8(m_scratch, code);
            break;
        }
        default:
            m_pos = p - 1;
            failSyntax("unknown escape");
        }
    }
    return QString::fromUtf8(m_scratch);
}

// A plain key is not copied: the array refers to the input bytes. Only keys with escapes or
// non-ASCII characters get memory of their own.
QByteArray JSONDecoder::decodeKey(const StringToken &token)
{
    if (token.plain)
        return QByteArray::fromRawData(token.begin, token.size);
    return decodeString(token).toUtf8();
}

QString JSONDecoder::readString()
{
    if (peekType() != Type::string)
        failType("a string");
    return decodeString(scanString());
}

// Returns the matching candidate itself, so repeated values share one QString instead of
// allocating a new one. Only plain tokens are compared, since their bytes can be read as Latin-1;
// others are decoded normally and come out with equal text, just unshared.
QString JSONDecoder::readString(std::span<const QString> interned)
{
    if (peekType() != Type::string)
        failType("a string");
    const StringToken token = scanString();
    if (token.plain) {
        const QLatin1StringView text(token.begin, token.size);
        for (const QString &candidate : interned) {
            if (candidate == text)
                return candidate;
        }
    }
    return decodeString(token);
}

// Steps over the opening bracket, which the caller has already checked. The 513th nested container
// is refused, which also bounds the recursion of skipValue. The index starts at -1 so that the
// first nextElement makes it 0.
void JSONDecoder::pushFrame(bool isObject)
{
    if (m_frames.size() >= maximumDepth)
        failSyntax("nested too deeply");
    ++m_pos;
    m_frames.append(Frame{isObject, true, -1, {}});
}

void JSONDecoder::beginObject()
{
    if (peekType() != Type::object)
        failType("an object");
    pushFrame(true);
}

// Steps to the next key and leaves the cursor at its value, which must be consumed before the next
// call. At the closing brace it removes the frame and returns false, so a further call would act
// on the enclosing container.
bool JSONDecoder::nextMember(QByteArrayView &key)
{
    Frame &frame = m_frames.last();
    Q_ASSERT(frame.isObject);
    skipWhitespace();
    if (current() == '}') {
        ++m_pos;
        m_frames.removeLast();
        return false;
    }
    if (!frame.first) {
        if (current() != ',')
            failSyntax("expected , or }");
        ++m_pos;
        skipWhitespace();
    }
    // Reached after a comma as well, so a trailing comma as in {"a":1,} fails here on the brace.
    if (current() != '"')
        failSyntax("expected a key");
    frame.first = false;
    frame.key = decodeKey(scanString());
    skipWhitespace();
    if (current() != ':')
        failSyntax("expected :");
    ++m_pos;
    // The view refers to the key held in the frame. It should be used before the next call for
    // this object, which replaces that key or removes the frame.
    key = frame.key;
    return true;
}

void JSONDecoder::beginArray()
{
    if (peekType() != Type::array)
        failType("an array");
    pushFrame(false);
}

// Works like nextMember for arrays, counting the index for the error path. After a comma it
// returns true without looking further, so in [1,] it is the following read that fails on the
// bracket.
bool JSONDecoder::nextElement()
{
    Frame &frame = m_frames.last();
    Q_ASSERT(!frame.isObject);
    skipWhitespace();
    if (current() == ']') {
        ++m_pos;
        m_frames.removeLast();
        return false;
    }
    if (!frame.first) {
        if (current() != ',')
            failSyntax("expected , or ]");
        ++m_pos;
    }
    frame.first = false;
    ++frame.index;
    return true;
}

// Gives a QString for a key, sharing one instance among repeats. ASCII keys are compared bytewise
// as Latin-1, so a hit needs no conversion; for other keys that comparison would misread the UTF-8
// bytes, so they are converted first.
QString JSONDecoder::keyText(QByteArrayView key)
{
    const bool ascii = std::all_of(key.begin(), key.end(), [](char c) { return uchar(c) < 0x80; });
    if (ascii) {
        for (const QString &known : std::as_const(m_keyTexts)) {
            if (known == QLatin1StringView(key.data(), key.size()))
                return known;
        }
    }
    const QString text = QString::fromUtf8(key);
    if (!ascii) {
        for (const QString &known : std::as_const(m_keyTexts)) {
            if (known == text)
                return known;
        }
    }
    // A few distinct keys are worth sharing; an open-ended set is not.
    if (m_keyTexts.size() < 16)
        m_keyTexts.append(text);
    return text;
}

// Consumes one value of any type, nested ones by recursion. Skipped content still has to be valid
// JSON, so an unknown member can make a document fail.
void JSONDecoder::skipValue()
{
    switch (peekType()) {
    case Type::null:
        skipLiteral("null", 4);
        break;
    case Type::boolean:
        readBool();
        break;
    case Type::number:
        scanNumber();
        break;
    case Type::string: {
        // A skipped text is held to the same rules as one that is read.
        const StringToken token = scanString();
        if (!token.plain)
            decodeString(token);
        break;
    }
    case Type::array:
        beginArray();
        while (nextElement())
            skipValue();
        break;
    case Type::object: {
        beginObject();
        QByteArrayView key;
        while (nextMember(key))
            skipValue();
        break;
    }
    }
}

// Call after the outermost value. Only whitespace may follow; without this call, trailing data
// would go unnoticed.
void JSONDecoder::finish()
{
    skipWhitespace();
    if (m_pos != m_end)
        failSyntax("unexpected data after the value");
}

JSONEncoder::JSONEncoder()
{
    // The bottom entry stands for the top level, so m_first.last() is valid before any container
    // is opened.
    m_first.append(true);
}

// Runs ahead of every key and value to write the separating comma. A value right after a key gets
// none, because the key has already taken it: in {"a":1,"b":2} the comma is written by key("b"),
// and the 2 merely clears m_afterKey.
void JSONEncoder::beforeValue()
{
    if (m_afterKey) {
        m_afterKey = false;
        return;
    }
    if (!m_first.last())
        m_out.append(',');
    m_first.last() = false;
}

void JSONEncoder::beginObject()
{
    beforeValue();
    m_out.append('{');
    // beforeValue has already marked the enclosing container as non-empty; this new flag belongs
    // to the inner one, and endObject removes it. Begin and end calls must therefore balance.
    m_first.append(true);
}

void JSONEncoder::endObject()
{
    m_first.removeLast();
    m_out.append('}');
}

void JSONEncoder::beginArray()
{
    beforeValue();
    m_out.append('[');
    m_first.append(true);
}

void JSONEncoder::endArray()
{
    m_first.removeLast();
    m_out.append(']');
}

// Copies the name as it stands, so it must be UTF-8 without quotes, backslashes or control
// characters. Names that may need escaping go through the QStringView overload.
void JSONEncoder::key(QByteArrayView name)
{
    beforeValue();
    m_out.append('"');
    m_out.append(name);
    m_out.append("\":", 2);
    m_afterKey = true;
}

void JSONEncoder::key(QStringView name)
{
    beforeValue();
    appendQuoted(name);
    m_out.append(':');
    m_afterKey = true;
}

void JSONEncoder::writeNull()
{
    beforeValue();
    m_out.append("null", 4);
}

void JSONEncoder::writeBool(bool value)
{
    beforeValue();
    m_out.append(value ? QByteArrayView("true") : QByteArrayView("false"));
}

void JSONEncoder::writeInteger(qint64 value)
{
    beforeValue();
    m_out.append(QByteArray::number(value));
}

void JSONEncoder::writeString(QStringView text)
{
    beforeValue();
    appendQuoted(text);
}

// Copies unescaped stretches in one piece and interrupts them only for quotes, backslashes and
// control characters. Since none of these is a surrogate, a pair is never split between two UTF-8
// conversions.
void JSONEncoder::appendQuoted(QStringView text)
{
    static const char hex[] = "0123456789abcdef";
    m_out.append('"');
    qsizetype plainFrom = 0;
    const auto flushUtf8 = [&](qsizetype upTo) {
        if (upTo > plainFrom)
            m_out.append(text.sliced(plainFrom, upTo - plainFrom).toUtf8());
    };
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c >= 0x20 && c != '"' && c != '\\')
            continue;
        flushUtf8(i);
        plainFrom = i + 1;
        switch (c) {
        case '"':
            m_out.append("\\\"", 2);
            break;
        case '\\':
            m_out.append("\\\\", 2);
            break;
        case '\n':
            m_out.append("\\n", 2);
            break;
        case '\r':
            m_out.append("\\r", 2);
            break;
        case '\t':
            m_out.append("\\t", 2);
            break;
        default: {
            const char escape[] = {'\\', 'u', '0', '0', hex[(c >> 4) & 0xF], hex[c & 0xF]};
            m_out.append(escape, sizeof escape);
        }
        }
    }
    flushUtf8(text.size());
    m_out.append('"');
}

// Resets the nesting and key state along with the output, so the encoder can start a new document.
QByteArray JSONEncoder::take()
{
    m_first = {true};
    m_afterKey = false;
    return std::exchange(m_out, {});
}

// Dates: the two accepted forms, read by hand because Qt's ISO reader also takes
// date-only and zone-less texts.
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
    // digitsAt's -1 for a malformed field is caught by the same range checks. Second 60 is
    // refused, so leap seconds are not accepted; month and day limits are left to QDate.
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
            // Digits past the third are read but dropped, not rounded: .1239 gives 123 ms. The
            // loop below pads short fractions, so .5 becomes 500.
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
    // Whatever remains must be the zone in full. A text that ends after its fraction leaves this
    // empty and is refused by the length check.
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
    // The fields were read as if they were UTC, so the offset is subtracted: 12:00:00+02:00
    // becomes 10:00:00Z. This can cross a year boundary, which is why the year is checked again
    // afterwards.
    result = result.addSecs(-offsetSeconds);
    // Whatever is read must be writable again as a four-digit year.
    const int utcYear = result.date().year();
    if (utcYear < 1 || utcYear > 9999)
        return std::nullopt;
    return result;
}

// The text is already consumed when parsing fails, but the enclosing frames are unchanged, so the
// error still names the right key or index.
QDateTime decodeISO8601Date(JSONDecoder &decoder)
{
    const QString text = decoder.readString();
    if (auto date = parseISO8601Date(text))
        return *date;
    decoder.fail(DecodingError::Kind::dataCorrupted, QStringLiteral("Not an ISO 8601 time: ") + text);
}

// Converts to UTC first, since the Z is fixed. Fractions of a second are cut off, so a time read
// with milliseconds does not come back identical.
QString encodeISO8601Date(const QDateTime &date)
{
    const QDateTime utc = date.toUTC();
    const QDate day = utc.date();
    const QTime time = utc.time();
    return QString::asprintf("%04d-%02d-%02dT%02d:%02d:%02dZ", day.year(), day.month(), day.day(), time.hour(),
                             time.minute(), time.second());
}

QUrl decodeURL(JSONDecoder &decoder)
{
    const QString text = decoder.readString();
    QUrl url;
    if (URLReference::isValid(text))
        url.setUrl(text, QUrl::StrictMode);
    // An empty QUrl is not valid, so this one test covers text that URLReference refused, text
    // that strict parsing refused, and an empty result.
    if (!url.isValid())
        decoder.fail(DecodingError::Kind::dataCorrupted, QStringLiteral("Invalid URL string: ") + text);
    return url;
}
