#include "Platform/pictures/DynamicDesktop.h"

#include <QXmlStreamReader>

#include <plist/plist.h>

#include <memory>

namespace Platform::DynamicDesktop {

namespace {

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
    QXmlStreamReader reader(QByteArray::fromRawData(xmp.data(), xmp.size()));
    while (!reader.atEnd()) {
        if (reader.readNext() != QXmlStreamReader::StartElement)
            continue;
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
    if (text.size() % 4 != 0)
        return std::nullopt;
    for (QChar c : text) {
        if (c.unicode() > 0x7f)
            return std::nullopt;
    }
    auto decoded = QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    return std::move(decoded.decoded);
}

std::optional<PropertyList> PropertyList::parse(QByteArrayView bytes)
{
    if (bytes.isEmpty() || bytes.size() > maximumPropertyListBytes || tooDeep(bytes))
        return std::nullopt;
    plist_t raw = nullptr;
    plist_from_memory(bytes.data(), uint32_t(bytes.size()), &raw);
    if (!raw)
        return std::nullopt;
    std::shared_ptr<void> root(raw, [](void *node) { plist_free(static_cast<plist_t>(node)); });
    return PropertyList(root, raw);
}

bool PropertyList::isDictionary() const
{
    return plist_get_node_type(static_cast<plist_t>(m_node)) == PLIST_DICT;
}

std::optional<PropertyList> PropertyList::entry(const char *key) const
{
    if (!isDictionary())
        return std::nullopt;
    plist_t item = plist_dict_get_item(static_cast<plist_t>(m_node), key);
    if (!item)
        return std::nullopt;
    return PropertyList(m_root, item);
}

std::optional<qint64> PropertyList::integer() const
{
    if (plist_get_node_type(static_cast<plist_t>(m_node)) != PLIST_UINT)
        return std::nullopt;
    // libplist keeps every integer in 64 bits; a negative one arrives as its two's complement.
    uint64_t value = 0;
    plist_get_uint_val(static_cast<plist_t>(m_node), &value);
    return qint64(value);
}

std::optional<double> PropertyList::real() const
{
    if (plist_get_node_type(static_cast<plist_t>(m_node)) != PLIST_REAL)
        return std::nullopt;
    double value = 0;
    plist_get_real_val(static_cast<plist_t>(m_node), &value);
    return value;
}

std::optional<QString> PropertyList::text() const
{
    uint64_t length = 0;
    const char *bytes = plist_get_string_ptr(static_cast<plist_t>(m_node), &length);
    if (!bytes || length > uint64_t(maximumPropertyListBytes))
        return std::nullopt;
    return QString::fromUtf8(bytes, qsizetype(length));
}

std::optional<PropertyList> table(QByteArrayView xmp, QStringView name)
{
    const auto text = metadataText(xmp, name);
    if (!text)
        return std::nullopt;
    const auto bytes = strictBase64(*text);
    if (!bytes)
        return std::nullopt;
    auto list = PropertyList::parse(*bytes);
    if (!list || !list->isDictionary())
        return std::nullopt;
    return list;
}

std::optional<int> frameIndex(int imageCount, const std::optional<QByteArray> &xmp, bool dark)
{
    if (imageCount < 2 || !xmp)
        return std::nullopt;
    const char *wanted = dark ? "d" : "l";
    for (const QString &property : {QStringLiteral("apr"), QStringLiteral("solar")}) {
        const auto dictionary = table(*xmp, property);
        if (!dictionary)
            continue;
        const auto indices = property == QLatin1String("apr") ? dictionary : dictionary->entry("ap");
        if (!indices || !indices->isDictionary())
            continue;
        const auto entry = indices->entry(wanted);
        const std::optional<qint64> index = entry ? entry->integer() : std::nullopt;
        if (index && *index >= 0 && *index < imageCount)
            return int(*index);
    }
    return std::nullopt;
}

} // namespace Platform::DynamicDesktop
