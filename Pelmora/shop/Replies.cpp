/*
 * Maps the two server replies to JSON and back through one field table per record. Each Fields
 * specialisation lists the keys, whether they must be present and the member each one fills;
 * nested records are reached through their own tables. fromJson and toJson handle a whole
 * document, decode and encode one value inside a larger one, and all four work from the same
 * tables, so a key added there is both read and written. The tables must stay above these
 * functions, since a specialisation has to be declared before its first use.
 */
#include "Pelmora/shop/Replies.h"

#include "Pelmora/shop/JSONRecord.h"

using JSONRecord::optional;
using JSONRecord::required;

namespace {

// The edition texts, shared by every file record that holds one of them.
const QString editionTexts[] = {rawValue(Edition::automatic), rawValue(Edition::timeOfDay),
                                rawValue(Edition::light), rawValue(Edition::dark)};

// Keeps the edition as text, so an unknown one still decodes here; makeOwnedPack later drops just
// that file.
void readEditionText(JSONDecoder &decoder, QString &text)
{
    text = decoder.readString(editionTexts);
}

} // namespace

template<>
struct JSONRecord::Fields<LibraryReply::FileReply> {
    using R = LibraryReply::FileReply;
    static constexpr auto list()
    {
        // sha256 is optional so that a file without one costs only itself: makeOwnedPack skips it,
        // while a missing required key would fail the whole reply.
        return std::tuple{required("id", &R::id), required("edition", &R::edition, readEditionText),
                          required("bytes", &R::bytes), optional("sha256", &R::sha256), optional("path", &R::path),
                          optional("url", &R::url)};
    }
};

template<>
struct JSONRecord::Fields<LibraryReply::ArchiveReply> {
    using R = LibraryReply::ArchiveReply;
    static constexpr auto list()
    {
        return std::tuple{required("id", &R::id), required("device", &R::device), required("filename", &R::filename),
                          required("bytes", &R::bytes), optional("sha256", &R::sha256), optional("path", &R::path),
                          optional("url", &R::url)};
    }
};

template<>
struct JSONRecord::Fields<LibraryReply::ColourwayReply> {
    using R = LibraryReply::ColourwayReply;
    static constexpr auto list() { return std::tuple{required("slug", &R::slug), required("files", &R::files)}; }
};

template<>
struct JSONRecord::Fields<LibraryReply::PackReply> {
    using R = LibraryReply::PackReply;
    static constexpr auto list()
    {
        // An absent archives list stays absent in the record and is taken as empty only by
        // makeOwnedPacks.
        return std::tuple{required("slug", &R::slug), optional("since", &R::since), optional("updatedAt", &R::updatedAt),
                          required("colourways", &R::colourways), optional("archives", &R::archives)};
    }
};

template<>
struct JSONRecord::Fields<LibraryReply> {
    using R = LibraryReply;
    static constexpr auto list() { return std::tuple{required("email", &R::email), required("packs", &R::packs)}; }
};

template<>
struct JSONRecord::Fields<CatalogueReply::ArtReply::Pair> {
    using R = CatalogueReply::ArtReply::Pair;
    static constexpr auto list() { return std::tuple{optional("light", &R::light), optional("dark", &R::dark)}; }
};

template<>
struct JSONRecord::Fields<CatalogueReply::ArtReply> {
    using R = CatalogueReply::ArtReply;
    static constexpr auto list()
    {
        // Every key is optional, so an empty art object decodes and gives a colourway without
        // thumbnails, desktop or phase images.
        return std::tuple{optional("light", &R::light), optional("dark", &R::dark), optional("desktop", &R::desktop),
                          optional("phases", &R::phases)};
    }
};

template<>
struct JSONRecord::Fields<CatalogueReply::ColourwayReply> {
    using R = CatalogueReply::ColourwayReply;
    static constexpr auto list()
    {
        return std::tuple{required("slug", &R::slug), required("name", &R::name), required("art", &R::art)};
    }
};

template<>
struct JSONRecord::Fields<CatalogueReply::FreeReply> {
    using R = CatalogueReply::FreeReply;
    static constexpr auto list()
    {
        // Reuses the library's colourway and archive records. There is no slug here because
        // makeFreePacks takes that of the enclosing pack.
        return std::tuple{optional("updatedAt", &R::updatedAt), required("colourways", &R::colourways),
                          optional("archives", &R::archives)};
    }
};

template<>
struct JSONRecord::Fields<CatalogueReply::PhaseReply> {
    using R = CatalogueReply::PhaseReply;
    static constexpr auto list() { return std::tuple{required("id", &R::id), required("label", &R::label)}; }
};

template<>
struct JSONRecord::Fields<CatalogueReply::PackReply> {
    using R = CatalogueReply::PackReply;
    static constexpr auto list()
    {
        // The mere presence of free marks the pack as free in makePacks, even when its colourways
        // list is empty.
        return std::tuple{required("slug", &R::slug),     required("name", &R::name),
                          required("line", &R::line),     required("price", &R::price),
                          required("url", &R::url),       required("onSale", &R::onSale),
                          required("colourways", &R::colourways), optional("free", &R::free)};
    }
};

template<>
struct JSONRecord::Fields<CatalogueReply> {
    using R = CatalogueReply;
    static constexpr auto list() { return std::tuple{required("packs", &R::packs), required("phases", &R::phases)}; }
};

LibraryReply LibraryReply::fromJson(QByteArrayView json)
{
    return JSONRecord::decodeDocument<LibraryReply>(json);
}

LibraryReply LibraryReply::decode(JSONDecoder &decoder)
{
    // A DecodingError on the way leaves the function before the return, so no half-filled reply
    // gets out.
    LibraryReply reply;
    JSONRecord::decodeValue(decoder, reply);
    return reply;
}

void LibraryReply::encode(JSONEncoder &encoder) const
{
    JSONRecord::encodeValue(encoder, *this);
}

// Dates lose their fraction of a second here, so a reply with such a date doesn't compare equal
// after toJson and fromJson.
QByteArray LibraryReply::toJson() const
{
    return JSONRecord::encodeDocument(*this);
}

CatalogueReply CatalogueReply::fromJson(QByteArrayView json)
{
    return JSONRecord::decodeDocument<CatalogueReply>(json);
}

CatalogueReply CatalogueReply::decode(JSONDecoder &decoder)
{
    CatalogueReply reply;
    JSONRecord::decodeValue(decoder, reply);
    return reply;
}

void CatalogueReply::encode(JSONEncoder &encoder) const
{
    JSONRecord::encodeValue(encoder, *this);
}

QByteArray CatalogueReply::toJson() const
{
    return JSONRecord::encodeDocument(*this);
}
