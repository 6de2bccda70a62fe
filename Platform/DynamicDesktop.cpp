/*
 * Picks the frame of a multi-image picture that suits a light or dark appearance, using data
 * embedded in its XMP. frameIndex asks table for a dictionary; table takes the text from
 * metadataText, decodes it with strictBase64 and hands the bytes to propertyList, whose recursive
 * helper turns libplist nodes into QVariants. A stage that fails returns an empty optional, and
 * table then stops. No state is kept between calls.
 */
#include "Platform/DynamicDesktop.h"

#include <QDateTime>
#include <QTimeZone>
#include <QXmlStreamReader>

#include <plist/plist.h>

#include <memory>

namespace Platform::DynamicDesktop {

namespace {

// plist_t is a void pointer, so a unique_ptr<void> can own it. plist_free releases the whole tree,
// so only the root belongs in a Plist; the nodes convert visits are borrowed from it.
struct PlistDeleter {
    void operator()(void *node) const { plist_free(static_cast<plist_t>(node)); }
};
using Plist = std::unique_ptr<void, PlistDeleter>;

struct StringDeleter {
    void operator()(char *text) const { std::free(text); }
};
using PlistString = std::unique_ptr<char, StringDeleter>;

// Seconds between 1970 and 2001, the property lists' epoch.
constexpr qint64 plistEpoch = 978307200;

// Calls itself once per nesting level and fails as a whole: one node of an unsupported type, or
// one too deep, empties the entire result rather than leaving a gap. The root has depth 0, so
// depths 0 to 16 are accepted and 17 is refused.
std::optional<QVariant> convert(plist_t node, int depth)
{
    if (!node || depth > maximumPropertyListDepth)
        return std::nullopt;
    switch (plist_get_node_type(node)) {
    case PLIST_DICT: {
        QVariantMap map;
        plist_dict_iter iter = nullptr;
        plist_dict_new_iter(node, &iter);
        if (!iter)
            return std::nullopt;
        for (;;) {
            char *rawKey = nullptr;
            plist_t value = nullptr;
            plist_dict_next_item(node, iter, &rawKey, &value);
            PlistString key(rawKey);
            // A null value marks the end of the dictionary. The key is already owned by then, so
            // leaving here can't leak it.
            if (!value)
                break;
            auto converted = convert(value, depth + 1);
            if (!converted || !key) {
                // The iterator is a plain allocation that no smart pointer holds, so each way out
                // after its creation has to free it.
                std::free(iter);
                return std::nullopt;
            }
            map.insert(QString::fromUtf8(key.get()), std::move(*converted));
        }
        std::free(iter);
        return map;
    }
    case PLIST_ARRAY: {
        QVariantList list;
        const uint32_t size = plist_array_get_size(node);
        for (uint32_t i = 0; i < size; ++i) {
            auto converted = convert(plist_array_get_item(node, i), depth + 1);
            if (!converted)
                return std::nullopt;
            list.append(std::move(*converted));
        }
        return list;
    }
    case PLIST_UINT: {
        // libplist keeps every integer in 64 bits; a negative one arrives as its two's complement.
        uint64_t value = 0;
        plist_get_uint_val(node, &value);
        // The cast brings the sign back: 0xFFFFFFFFFFFFFFFF becomes -1. The explicit qint64 also
        // fixes the type id that frameIndex tests for.
        return QVariant::fromValue(qint64(value));
    }
    case PLIST_REAL: {
        double value = 0;
        plist_get_real_val(node, &value);
        return value;
    }
    case PLIST_BOOLEAN: {
        uint8_t value = 0;
        plist_get_bool_val(node, &value);
        return bool(value);
    }
    case PLIST_STRING: {
        char *raw = nullptr;
        plist_get_string_val(node, &raw);
        PlistString text(raw);
        return text ? QString::fromUtf8(text.get()) : QString();
    }
    case PLIST_DATA: {
        char *raw = nullptr;
        uint64_t length = 0;
        plist_get_data_val(node, &raw, &length);
        PlistString data(raw);
        return QByteArray(data.get(), qsizetype(length));
    }
    case PLIST_DATE: {
        int32_t seconds = 0, microseconds = 0;
        plist_get_date_val(node, &seconds, &microseconds);
        // The 64-bit epoch widens the sum before it is multiplied, so the milliseconds don't
        // overflow 32 bits. A stored 0 becomes midnight UTC on 1 January 2001.
        return QDateTime::fromMSecsSinceEpoch((plistEpoch + seconds) * 1000 + microseconds / 1000, QTimeZone::utc());
    }
    default:
        return std::nullopt;
    }
}

// XML nesting deeper than the bound is refused before libplist, whose reader recurses, sees it.
bool tooDeep(QByteArrayView bytes)
{
    if (!bytes.startsWith("<?xml") && !bytes.startsWith("<plist") && !bytes.startsWith("<!DOCTYPE"))
        return false;
    int depth = 0;
    for (qsizetype i = 0; i + 1 < bytes.size(); ++i) {
        if (bytes[i] != '<')
            continue;
        const QByteArrayView rest = bytes.sliced(i + 1);
        // An empty "<dict/>" matches neither test and leaves the count alone. Sixteen open
        // containers pass and the seventeenth is refused; values inside the sixteenth then sit at
        // depth 16, which convert still takes.
        if (rest.startsWith("dict>") || rest.startsWith("array>")) {
            if (++depth > maximumPropertyListDepth)
                return true;
        } else if (rest.startsWith("/dict>") || rest.startsWith("/array>")) {
            --depth;
        }
    }
    return false;
}

} // namespace

std::optional<QString> metadataText(QByteArrayView xmp, QStringView name)
{
    if (xmp.isEmpty() || xmp.size() > maximumMetadataBytes)
        return std::nullopt;
    const QString ns = QString::fromLatin1(metadataNamespace);
    // fromRawData shares the caller's bytes without copying them, which works because the reader
    // doesn't outlive this call.
    QXmlStreamReader reader(QByteArray::fromRawData(xmp.data(), xmp.size()));
    while (!reader.atEnd()) {
        if (reader.readNext() != QXmlStreamReader::StartElement)
            continue;
        // Matching on the namespace URI rather than the prefix lets the packet bind any prefix it
        // likes. The first match in document order wins, and an element's attributes are looked at
        // before its own name.
        for (const QXmlStreamAttribute &attribute : reader.attributes()) {
            if (attribute.namespaceUri() == ns && attribute.name() == name)
                return attribute.value().toString();
        }
        if (reader.namespaceUri() == ns && reader.name() == name) {
            const QString text = reader.readElementText(QXmlStreamReader::ErrorOnUnexpectedElement);
            if (reader.hasError())
                return std::nullopt;
            return text;
        }
    }
    return std::nullopt;
}

std::optional<QByteArray> strictBase64(QStringView text)
{
    // Qt's decoder accepts missing padding even when told to abort on errors, hence this test:
    // "YWI=" decodes to "ab", while "YWI" is refused.
    if (text.size() % 4 != 0)
        return std::nullopt;
    // toLatin1 substitutes characters it can't represent, so anything beyond ASCII is refused
    // before the conversion.
    for (QChar c : text) {
        if (c.unicode() > 0x7f)
            return std::nullopt;
    }
    auto decoded = QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    return std::move(decoded.decoded);
}

std::optional<QVariant> propertyList(QByteArrayView bytes)
{
    // The order matters: the size limit keeps the later cast to uint32_t from truncating, and
    // tooDeep has to run before libplist parses anything.
    if (bytes.isEmpty() || bytes.size() > maximumPropertyListBytes || tooDeep(bytes))
        return std::nullopt;
    plist_t raw = nullptr;
    plist_from_memory(bytes.data(), uint32_t(bytes.size()), &raw);
    const Plist root(raw);
    if (!root)
        return std::nullopt;
    return convert(root.get(), 0);
}

std::optional<QVariantMap> table(QByteArrayView xmp, QStringView name)
{
    const auto text = metadataText(xmp, name);
    if (!text)
        return std::nullopt;
    const auto bytes = strictBase64(*text);
    if (!bytes)
        return std::nullopt;
    const auto value = propertyList(*bytes);
    if (!value || value->typeId() != QMetaType::QVariantMap)
        return std::nullopt;
    return value->toMap();
}

std::optional<int> frameIndex(int imageCount, const std::optional<QByteArray> &xmp, bool dark)
{
    if (imageCount < 2 || !xmp)
        return std::nullopt;
    const QString wanted = dark ? QStringLiteral("d") : QStringLiteral("l");
    // A property that is missing, malformed or out of range doesn't end the search but passes it
    // on. With two images and "apr" holding l = 0 and d = 1, dark gives 1; were d 5, "solar" would
    // be tried next.
    for (const QString &property : {QStringLiteral("apr"), QStringLiteral("solar")}) {
        auto dictionary = table(*xmp, property);
        if (!dictionary)
            continue;
        QVariantMap indices;
        if (property == QLatin1String("apr")) {
            indices = *dictionary;
        } else {
            const QVariant ap = dictionary->value(QStringLiteral("ap"));
            if (ap.typeId() != QMetaType::QVariantMap)
                continue;
            indices = ap.toMap();
        }
        const QVariant entry = indices.value(wanted);
        // A missing key yields an invalid QVariant, which fails this test just as a string or a
        // real number does.
        if (entry.typeId() != QMetaType::LongLong)
            continue;
        const qint64 index = entry.toLongLong();
        // The range is checked in 64 bits, before the cast to int could cut a huge value down to a
        // plausible one.
        if (index >= 0 && index < imageCount)
            return int(index);
    }
    return std::nullopt;
}

} // namespace Platform::DynamicDesktop
