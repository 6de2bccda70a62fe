/*
 * Draws small landscapes from a base colour, a brightness and a seed, encodes them as PNG, HEIC
 * and uncompressed zip, and gathers the results in a Catalogue while also writing them to disk.
 * makeCatalogue drives this: it lists one job per pack, colourway and edition, encodes the jobs on
 * several threads, then walks the same definitions in the same order to hand out the results. Pack
 * entries and the id maps share blobs by pointer, so both routes reach the same bytes. Generated
 * blobs stand apart: they keep only a seed and compute their bytes when read.
 */
#include "Content.h"

#include "Crypto.h"

#include "Platform/pictures/HeifGrid.h"

#include <libheif/heif.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <stdexcept>
#include <thread>

namespace shop {

// ---- blobs ---------------------------------------------------------------------------

namespace {

// Mixes one 64-bit word with wrapping arithmetic. It keeps no state, so any word can be computed
// from its index alone, and each step is reversible, so different inputs never give the same word.
uint64_t splitmix(uint64_t x)
{
    x += 0x9e3779b97f4a7c15ULL;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
    return x ^ (x >> 31);
}

} // namespace

// Copies length bytes from offset into out. Nothing is checked against size: the caller keeps the
// range inside the blob and gives out enough room.
void Blob::read(int64_t offset, size_t length, char *out) const
{
    if (data) {
        std::memcpy(out, data->data() + offset, length);
        return;
    }
    // Generated content: word i of the file is splitmix(seed + i), little-endian.
    auto wordBytes = [this](int64_t index, unsigned char *bytes) {
        // Shifting the bytes out one by one gives the same order on any host, whatever its own
        // byte order.
        const uint64_t word = splitmix(seed + uint64_t(index));
        for (int i = 0; i < 8; ++i)
            bytes[i] = static_cast<unsigned char>(word >> (8 * i));
    };
    // With offset 5 and length 20, the first round takes bytes 5 to 7 of word 0, the second writes
    // words 1 and 2 whole (17 bytes left, 17 / 8 = 2), and the last takes one byte of word 3.
    size_t done = 0;
    unsigned char bytes[8];
    while (done < length) {
        const int64_t position = offset + int64_t(done);
        const size_t inWord = size_t(position % 8);
        if (inWord == 0 && length - done >= 8) {
            // Whole words straight into place: the large file is served at this rate.
            unsigned char *to = reinterpret_cast<unsigned char *>(out + done);
            const size_t words = (length - done) / 8;
            for (size_t w = 0; w < words; ++w)
                wordBytes(position / 8 + int64_t(w), to + 8 * w);
            done += words * 8;
            continue;
        }
        wordBytes(position / 8, bytes);
        const size_t take = std::min(length - done, size_t(8) - inWord);
        std::memcpy(out + done, bytes + inWord, take);
        done += take;
    }
}

std::shared_ptr<Blob> makeBlob(std::string id, std::string contentType, std::string bytes)
{
    auto blob = std::make_shared<Blob>();
    blob->id = std::move(id);
    blob->contentType = std::move(contentType);
    // Size and hash are taken before bytes is moved into data; after the move the string no longer
    // holds the content.
    blob->size = int64_t(bytes.size());
    blob->sha256 = sha256Hex(bytes);
    blob->data = std::make_shared<const std::string>(std::move(bytes));
    return blob;
}

// Hashes the content by reading it back 1 MiB at a time, so memory stays at one chunk while the
// time grows with size. data stays null, which is what makes read compute the bytes.
std::shared_ptr<Blob> makeGeneratedBlob(std::string id, int64_t size)
{
    auto blob = std::make_shared<Blob>();
    blob->id = std::move(id);
    blob->contentType = "application/octet-stream";
    blob->size = size;
    // The seed must be set before the first read below. std::hash promises equal results only
    // within one run, so take the hash from the blob instead of writing it down elsewhere.
    blob->seed = std::hash<std::string>{}(blob->id);
    Sha256 hash;
    std::vector<char> chunk(1 << 20);
    for (int64_t at = 0; at < size; at += int64_t(chunk.size())) {
        // The last chunk may be short: 2.5 MiB is read as 1, 1 and 0.5 MiB.
        const size_t n = size_t(std::min<int64_t>(int64_t(chunk.size()), size - at));
        blob->read(at, n, chunk.data());
        hash.update(chunk.data(), n);
    }
    blob->sha256 = hash.finishHex();
    return blob;
}

// Gives the first pack with this slug, or null. The pointer leads into packs and goes stale when
// that vector is changed or destroyed.
const PackEntry *Catalogue::pack(const std::string &slug) const
{
    for (const PackEntry &p : packs)
        if (p.slug == slug)
            return &p;
    return nullptr;
}

// ---- encoders ------------------------------------------------------------------------

namespace {

// Most significant byte first, as PNG wants it; the zip writers below use the opposite order.
void put32be(std::string &out, uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(char((v >> shift) & 0xff));
}

// Writes only the low 16 bits; higher bits are dropped without notice.
void put16le(std::string &out, uint32_t v)
{
    out.push_back(char(v & 0xff));
    out.push_back(char((v >> 8) & 0xff));
}

void put32le(std::string &out, uint32_t v)
{
    put16le(out, v & 0xffff);
    put16le(out, v >> 16);
}

// The length counts the payload alone, while the CRC covers type and payload, hence the joined
// string. An empty IEND chunk is 12 bytes: length 0, four letters and their CRC. type must have at
// least four characters.
void pngChunk(std::string &out, const char *type, const std::string &payload)
{
    put32be(out, uint32_t(payload.size()));
    std::string typed(type, 4);
    typed += payload;
    out += typed;
    put32be(out, uint32_t(crc32(0, reinterpret_cast<const Bytef *>(typed.data()), uInt(typed.size()))));
}

} // namespace

// rgb holds the rows from the top down, three bytes a pixel with no padding between rows, so it
// needs width * height * 3 bytes.
std::string encodePng(int width, int height, const std::vector<uint8_t> &rgb)
{
    std::string raw;
    raw.reserve(size_t(height) * (size_t(width) * 3 + 1));
    for (int y = 0; y < height; ++y) {
        // PNG puts a filter byte before each row; 0 means unfiltered. A 64×40 picture thus gives
        // 40 * 193 = 7720 bytes to compress.
        raw.push_back('\0');
        raw.append(reinterpret_cast<const char *>(rgb.data()) + size_t(y) * width * 3, size_t(width) * 3);
    }
    // compressBound gives the worst case. compress2 then puts the real length in packedSize, and
    // the string is cut to it so no filler ends up in IDAT.
    uLongf packedSize = compressBound(uLong(raw.size()));
    std::string packed(packedSize, '\0');
    compress2(reinterpret_cast<Bytef *>(packed.data()), &packedSize, reinterpret_cast<const Bytef *>(raw.data()),
              uLong(raw.size()), 9);
    packed.resize(packedSize);

    std::string out("\x89PNG\r\n\x1a\n", 8);
    std::string header;
    put32be(header, uint32_t(width));
    put32be(header, uint32_t(height));
    // The length is spelled out because the bytes contain zeros, at which a plain C string would
    // end.
    header += std::string("\x08\x02\x00\x00\x00", 5); // 8-bit RGB, no interlace
    pngChunk(out, "IHDR", header);
    pngChunk(out, "IDAT", packed);
    pngChunk(out, "IEND", std::string());
    return out;
}

// Builds two strings in one pass: out gets each member's header, name and bytes, directory the
// matching index record, which is appended at the end. Sizes and offsets are 32-bit and the count
// 16-bit, with no Zip64 records, so the archive must stay below 4 GiB and 65,535 members.
std::string encodeStoredZip(const std::vector<ZipMember> &members)
{
    // A zip without compression: every member is stored as is.
    const uint32_t dosTime = (10u << 11), dosDate = ((2025u - 1980u) << 9) | (3u << 5) | 1u;
    // The time stamp above is a constant, so the same members give the same archive bytes, and so
    // the same hash, in each run.
    std::string out, directory;
    for (const ZipMember &m : members) {
        const uint32_t crc = uint32_t(crc32(0, reinterpret_cast<const Bytef *>(m.bytes.data()), uInt(m.bytes.size())));
        // Taken before the header is added, so it points at the start of this member's local
        // header.
        const uint32_t offset = uint32_t(out.size());
        put32le(out, 0x04034b50);
        put16le(out, 20);
        put16le(out, 0x0800); // UTF-8 names
        // Method 0 means stored, which is why the compressed and the plain size below are the same
        // number.
        put16le(out, 0);
        put16le(out, dosTime);
        put16le(out, dosDate);
        put32le(out, crc);
        put32le(out, uint32_t(m.bytes.size()));
        put32le(out, uint32_t(m.bytes.size()));
        put16le(out, uint32_t(m.name.size()));
        put16le(out, 0);
        out += m.name;
        out += m.bytes;

        put32le(directory, 0x02014b50);
        put16le(directory, 20);
        put16le(directory, 20);
        put16le(directory, 0x0800);
        put16le(directory, 0);
        put16le(directory, dosTime);
        put16le(directory, dosDate);
        put32le(directory, crc);
        put32le(directory, uint32_t(m.bytes.size()));
        put32le(directory, uint32_t(m.bytes.size()));
        put16le(directory, uint32_t(m.name.size()));
        // Lengths of the extra field and comment, the disk number and the attributes, all zero.
        // The member's offset has to come right after them.
        put16le(directory, 0);
        put16le(directory, 0);
        put16le(directory, 0);
        put16le(directory, 0);
        put32le(directory, 0);
        put32le(directory, offset);
        directory += m.name;
    }
    // Noted before the directory is appended. One member named "a" with 5 bytes takes 30 + 1 + 5 =
    // 36 bytes, so the directory starts at 36; with its 47 bytes and the 22-byte end record the
    // archive has 105.
    const uint32_t directoryOffset = uint32_t(out.size());
    out += directory;
    put32le(out, 0x06054b50);
    put16le(out, 0);
    put16le(out, 0);
    // Members on this disk and in total, equal as there is one disk. With no members, just the end
    // record is written, which is a valid empty zip.
    put16le(out, uint32_t(members.size()));
    put16le(out, uint32_t(members.size()));
    put32le(out, uint32_t(directory.size()));
    put32le(out, directoryOffset);
    put16le(out, 0);
    return out;
}

namespace {

// ---- pictures ------------------------------------------------------------------------

struct Rgb { double r, g, b; };

// t = 0 gives a and t = 1 gives b. t isn't clamped, so values outside that range go beyond the two
// colours.
Rgb mix(Rgb a, Rgb b, double t)
{
    return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}

Rgb scale(Rgb a, double f)
{
    return {a.r * f, a.g * f, a.b * f};
}

// Sky over a hill line: base is the colourway's colour, light a brightness from 0 (night) to 1.
std::vector<uint8_t> render(int width, int height, Rgb base, double light, double seed)
{
    std::vector<uint8_t> rgb(size_t(width) * height * 3);
    // At light 0 the top of the sky is a quarter of the base colour, at light 1 the base itself.
    // The lower sky moves at most halfway towards the warm white.
    const Rgb skyTop = mix(scale(base, 0.25), base, light);
    const Rgb skyLow = mix(scale(base, 0.45), Rgb{255, 240, 220}, 0.5 * light);
    const Rgb ground = scale(base, 0.2 + 0.35 * light);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const double u = double(x) / width, v = double(y) / height;
            // The two waves add at most 0.12 either way, so hill stays between 0.50 and 0.74 and
            // neither division below can be by zero. The seed shifts the waves: pictures that
            // share a seed share a hill line.
            const double hill = 0.62 + 0.08 * std::sin(u * 6.0 + seed) + 0.04 * std::sin(u * 17.0 + seed * 2);
            const Rgb c = v > hill ? mix(ground, scale(ground, 0.6), (v - hill) / (1 - hill)) : mix(skyTop, skyLow, v / hill);
            uint8_t *p = &rgb[(size_t(y) * width + x) * 3];
            // Clamped before the cast, because converting an out-of-range double to uint8_t is
            // undefined.
            p[0] = uint8_t(std::clamp(c.r, 0.0, 255.0));
            p[1] = uint8_t(std::clamp(c.g, 0.0, 255.0));
            p[2] = uint8_t(std::clamp(c.b, 0.0, 255.0));
        }
    }
    return rgb;
}

// encodeHeic takes this size for granted, so pictures passed to it must be rendered with exactly
// these sides.
constexpr int kWidth = 64, kHeight = 40;

struct Look
{
    Rgb base;
    double seed;
};

// Any name other than the three tested gets the night level.
double phaseLight(const std::string &phase)
{
    if (phase == "dawn") return 0.55;
    if (phase == "day") return 1.0;
    if (phase == "dusk") return 0.45;
    return 0.05; // night
}

// Turns three bytes into four characters and pads the tail with '=': "M" gives "TQ==", "Ma" gives
// "TWE=". The uint8_t casts keep bytes from 0x80 up from being sign-extended into their
// neighbours. Empty input gives an empty string.
std::string base64(const std::string &in)
{
    static const char table[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t i = 0;
    for (; i + 2 < in.size(); i += 3) {
        const uint32_t n = (uint8_t(in[i]) << 16) | (uint8_t(in[i + 1]) << 8) | uint8_t(in[i + 2]);
        out += {table[n >> 18], table[(n >> 12) & 63], table[(n >> 6) & 63], table[n & 63]};
    }
    if (i + 1 == in.size()) {
        const uint32_t n = uint8_t(in[i]) << 16;
        out += {table[n >> 18], table[(n >> 12) & 63], '=', '='};
    } else if (i + 2 == in.size()) {
        const uint32_t n = (uint8_t(in[i]) << 16) | (uint8_t(in[i + 1]) << 8);
        out += {table[n >> 18], table[(n >> 12) & 63], table[(n >> 6) & 63], '='};
    }
    return out;
}

// dictBody goes in as it is, so it must already be well-formed XML.
std::string plist(const std::string &dictBody)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>" + dictBody + "</dict></plist>\n";
}

// The dynamic-desktop metadata on the primary image: which image serves light and dark.
std::string desktopXmp(const std::string &property, const std::string &plistText)
{
    // The property list is carried as base64, so its angle brackets and quotes can't break the
    // attribute it sits in.
    return "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
           "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
           "<rdf:Description rdf:about=\"\" xmlns:apple_desktop=\"http://ns.apple.com/namespace/1.0/\" apple_desktop:"
        + property + "=\"" + base64(plistText)
        + "\"/></rdf:RDF></x:xmpmeta>\n<?xpacket end=\"w\"?>";
}

void check(heif_error error)
{
    if (error.code != heif_error_Ok)
        throw std::runtime_error(std::string("HEIC encoding failed: ") + error.message);
}

// One HEIC file with the pictures as top-level images, the first one primary; each a
// grid of 2×2 tiles, as real pictures are grids. The tiles' sides are multiples of 8,
// which HEVC codes without padding of its own.
std::string encodeHeic(const std::vector<std::vector<uint8_t>> &pictures, const std::string &xmp)
{
    // The context serves only to find the encoder. It is freed before check can throw, so a
    // missing encoder leaks nothing.
    heif_context *ctx = heif_context_alloc();
    heif_encoder *encoder = nullptr;
    const heif_error got = heif_context_get_encoder_for_format(ctx, heif_compression_HEVC, &encoder);
    heif_context_free(ctx);
    check(got);
    heif_encoder_set_lossy_quality(encoder, 70);
    // Keeps x265 to a pool of one thread; makeCatalogue already runs up to eight encodes side by
    // side.
    heif_encoder_set_parameter_string(encoder, "x265:pools", "1");
    // The entries only point into pictures, which therefore has to outlive the encode call.
    std::vector<Platform::HeifGrid::Picture> grids;
    for (const auto &rgb : pictures)
        grids.push_back({kWidth, kHeight, rgb.data(), size_t(kWidth) * 3});
    std::string out, error;
    // Two tiles of 32 span the width of 64; two rows of 24 reach 48 and so cover the height of 40.
    // The encoder is released before the result is looked at, so the throw doesn't leak it.
    const bool ok = Platform::HeifGrid::encode(encoder, grids, 32, 24, xmp, &out, &error);
    heif_encoder_release(encoder);
    if (!ok)
        throw std::runtime_error("HEIC encoding failed: " + error);
    return out;
}

// The image numbers in the solar metadata are positions in this list: 0 day, 1 dawn, 2 dusk, 3
// night. Change the order and those numbers must change too.
const std::vector<std::string> kPhaseOrder = {"day", "dawn", "dusk", "night"}; // primary first

// "light" and "dark" give a single image without metadata. Any edition name not tested here is
// treated as time-of-day.
std::string heicForEdition(const Look &look, const std::string &edition)
{
    auto picture = [&](double light) { return render(kWidth, kHeight, look.base, light, look.seed); };
    if (edition == "light")
        return encodeHeic({picture(1.0)}, std::string());
    if (edition == "dark")
        return encodeHeic({picture(0.1)}, std::string());
    // The metadata names images by position, so the light picture must come first and the dark one
    // second.
    if (edition == "appearance")
        return encodeHeic({picture(1.0), picture(0.1)},
                          desktopXmp("apr", plist("<key>l</key><integer>0</integer><key>d</key><integer>1</integer>")));
    // time-of-day: one image per phase; the sun's position for each, and light/dark picks.
    std::vector<std::vector<uint8_t>> pictures;
    for (const std::string &phase : kPhaseOrder)
        pictures.push_back(picture(phaseLight(phase)));
    const std::string solar =
        "<key>ap</key><dict><key>d</key><integer>3</integer><key>l</key><integer>0</integer></dict>"
        "<key>si</key><array>"
        "<dict><key>a</key><real>48</real><key>i</key><integer>0</integer><key>z</key><real>180</real></dict>"
        "<dict><key>a</key><real>-4</real><key>i</key><integer>1</integer><key>z</key><real>95</real></dict>"
        "<dict><key>a</key><real>-4</real><key>i</key><integer>2</integer><key>z</key><real>265</real></dict>"
        "<dict><key>a</key><real>-40</real><key>i</key><integer>3</integer><key>z</key><real>0</real></dict>"
        "</array>";
    return encodeHeic(pictures, desktopXmp("solar", plist(solar)));
}

// ---- the sample packs ----------------------------------------------------------------

struct ColourwayDefinition
{
    // The slugs go into the art paths and the hashed file ids, so changing one changes both.
    std::string slug, name;
    Look look;
    std::vector<std::string> editions;
    std::vector<std::string> art; // which art keys exist
};

// The input for one PackEntry. With no devices listed, a pack gets no archives.
struct PackDefinition
{
    std::string slug, name, line, price;
    bool onSale, isFree, owned;
    std::string since, updatedAt;
    std::vector<ColourwayDefinition> colourways;
    std::vector<std::string> devices;
};

const std::vector<std::string> kAllEditions = {"appearance", "time-of-day", "light", "dark"};
const std::vector<std::string> kFullArt = {"light", "dark", "desktop-light", "desktop-dark",
                                           "phase:dawn", "phase:day", "phase:dusk", "phase:night"};

// The first colourway of the first pack is also the model for the large pack, so it must keep at
// least four editions and a "light" artwork. Other entries vary on purpose of content: Poppy has
// two editions, and Aurora one artwork and no archives.
std::vector<PackDefinition> packDefinitions()
{
    return {
        {"coast", "Coast", "Tide lines and sea glass", "$4.99", true, false, true,
         "2024-11-02T10:00:00Z", "2025-03-01T09:30:00Z",
         {{"sea-glass", "Sea Glass", {{90, 170, 190}, 0.3}, kAllEditions, kFullArt},
          {"driftwood", "Driftwood", {{190, 150, 110}, 1.7}, kAllEditions, kFullArt}},
         {"mac", "ipad", "iphone", "iphone-duo"}},
        {"meadow", "Meadow", "Long grass at first light", "Free", false, true, false,
         "", "2025-02-10T08:00:00Z",
         {{"clover", "Clover", {{110, 180, 90}, 2.4}, kAllEditions, kFullArt},
          {"poppy", "Poppy", {{210, 90, 80}, 0.9}, {"light", "dark"}, {"light", "dark"}}},
         {"mac", "ipad"}},
        {"harbour", "Harbour", "Boats at rest", "$3.99", true, false, false,
         "", "2025-01-20T12:00:00Z",
         {{"lantern", "Lantern", {{220, 170, 70}, 3.1}, kAllEditions, kFullArt},
          {"slate", "Slate", {{120, 130, 150}, 4.2}, kAllEditions, {"dark", "desktop-light"}}},
         {"mac", "iphone"}},
        {"aurora", "Aurora", "Coming soon", "$5.99", false, false, false,
         "", "",
         {{"polar", "Polar", {{80, 200, 160}, 5.0}, kAllEditions, {"light"}}},
         {}},
    };
}

std::string deviceLabel(const std::string &device)
{
    if (device == "mac") return "Mac";
    if (device == "ipad") return "iPad";
    if (device == "iphone") return "iPhone";
    if (device == "iphone-duo") return "iPhone Duo";
    return device;
}

// Keeps 24 hex digits, 96 bits of the hash. The same text gives the same id in each run.
std::string shortHash(const std::string &text)
{
    return sha256Hex(text).substr(0, 24);
}

// Makes missing parent folders and replaces an existing file. A failed open leaves the stream in a
// bad state, so the single check after the write catches that as well.
void writeFile(const std::filesystem::path &path, const std::string &bytes)
{
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
    if (!out)
        throw std::runtime_error("could not write " + path.string());
}

// Colons become dashes, so "phase:dawn" of Coast's Sea Glass gives
// /art/coast/sea-glass/phase-dawn.png.
std::string artPath(const std::string &pack, const std::string &colourway, const std::string &key)
{
    std::string name = key;
    std::replace(name.begin(), name.end(), ':', '-');
    return "/art/" + pack + "/" + colourway + "/" + name + ".png";
}

// Sets width and height for the caller, who needs them to encode the pixels. "light" and
// "desktop-light" match neither branch and keep full brightness.
std::vector<uint8_t> artPicture(const Look &look, const std::string &key, int &width, int &height)
{
    const bool desktop = key.rfind("desktop-", 0) == 0;
    width = desktop ? 128 : kWidth;
    height = desktop ? 80 : kHeight;
    double light = 1.0;
    if (key == "dark" || key == "desktop-dark")
        light = 0.1;
    else if (key.rfind("phase:", 0) == 0)
        light = phaseLight(key.substr(6));
    return render(width, height, look.base, light, look.seed);
}

} // namespace

// Throws if there is no HEVC encoder or if an encode or a write fails; files written before that
// stay on disk.
Catalogue makeCatalogue(const std::string &folder, int largeFiles)
{
    if (!heif_have_encoder_for_format(heif_compression_HEVC))
        throw std::runtime_error("libheif has no HEVC encoder (install libheif with x265)");
    const std::filesystem::path root = std::filesystem::path(folder) / "content";
    Catalogue cat;
    cat.folder = root.string();
    cat.phases = {{"dawn", "Dawn"}, {"day", "Day"}, {"dusk", "Dusk"}, {"night", "Night"}};

    // Encode every HEIC file at once on a few threads: x265 set-up dominates small pictures.
    struct Job { size_t pack, colourway; std::string edition; };
    const std::vector<PackDefinition> definitions = packDefinitions();
    // This order of pack, colourway and edition must match the loops further down, which take the
    // results by a running index.
    std::vector<Job> jobs;
    for (size_t p = 0; p < definitions.size(); ++p)
        for (size_t c = 0; c < definitions[p].colourways.size(); ++c)
            for (const std::string &edition : definitions[p].colourways[c].editions)
                jobs.push_back({p, c, edition});
    // hardware_concurrency may return 0 when the count is unknown; the clamp then still gives one
    // thread.
    const unsigned threads = std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
    // Sized in advance: each worker writes only the slots it drew, so the strings need no lock and
    // never move.
    std::vector<std::string> encoded(jobs.size());
    {
        // x265 sets up its process-wide tables on the first encoder it opens, unguarded:
        // that one is made alone, before the threads start.
        std::atomic<size_t> next{0};
        if (!jobs.empty()) {
            encoded[0] = heicForEdition(definitions[jobs[0].pack].colourways[jobs[0].colourway].look, jobs[0].edition);
            next = 1;
        }
        // Declared after next: if get throws, the remaining futures wait for their workers on
        // destruction, while the counter, jobs and encoded still exist.
        std::vector<std::future<void>> workers;
        for (unsigned t = 0; t < threads; ++t)
            workers.push_back(std::async(std::launch::async, [&] {
                // The atomic increment gives each index to one worker. A worker stops when it
                // draws an index past the end.
                for (size_t i = next++; i < jobs.size(); i = next++)
                    encoded[i] = heicForEdition(definitions[jobs[i].pack].colourways[jobs[i].colourway].look, jobs[i].edition);
            }));
        for (auto &w : workers)
            w.get(); // rethrows an encoder failure
    }

    // Must advance once per edition, in the order the jobs were listed, or files would get another
    // edition's picture.
    size_t job = 0;
    for (const PackDefinition &definition : definitions) {
        PackEntry pack;
        pack.slug = definition.slug;
        pack.name = definition.name;
        pack.line = definition.line;
        pack.price = definition.price;
        pack.onSale = definition.onSale;
        pack.isFree = definition.isFree;
        pack.ownedAtStart = definition.owned;
        pack.since = definition.since;
        pack.updatedAt = definition.updatedAt;
        std::vector<ZipMember> macMembers;
        for (const ColourwayDefinition &cd : definition.colourways) {
            ColourwayEntry cw;
            cw.slug = cd.slug;
            cw.name = cd.name;
            for (const std::string &key : cd.art) {
                int w = 0, h = 0;
                const std::vector<uint8_t> rgb = artPicture(cd.look, key, w, h);
                const std::string path = artPath(definition.slug, cd.slug, key);
                auto blob = makeBlob(path, "image/png", encodePng(w, h, rgb));
                // The leading slash is dropped because joining an absolute path would replace root
                // instead of extending it.
                writeFile(root / path.substr(1), *blob->data);
                cat.art[path] = blob;
                cw.art[key] = path;
            }
            for (const std::string &edition : cd.editions) {
                const std::string id = "f_" + shortHash("file/" + definition.slug + "/" + cd.slug + "/" + edition);
                // Moves the bytes out, so each slot can be used only once.
                auto blob = makeBlob(id, "image/heic", std::move(encoded[job++]));
                writeFile(root / "files" / (id + ".heic"), *blob->data);
                macMembers.push_back({definition.name + " " + cd.name + " " + edition + ".heic", *blob->data});
                cat.files[id] = blob;
                cw.files.push_back({id, edition, blob});
            }
            pack.colourways.push_back(std::move(cw));
        }
        for (const std::string &device : definition.devices) {
            std::vector<ZipMember> members;
            if (device == "mac") {
                members = macMembers;
            } else {
                // Other devices get portrait PNG pictures of each colourway.
                for (const ColourwayDefinition &cd : definition.colourways)
                    for (const char *variant : {"light", "dark"}) {
                        const int w = device == "ipad" ? 48 : 30, h = 64;
                        const double light = std::string(variant) == "light" ? 1.0 : 0.1;
                        members.push_back({cd.name + " " + variant + ".png",
                                           encodePng(w, h, render(w, h, cd.look.base, light, cd.look.seed))});
                    }
            }
            // Archives and pictures share the cat.files map; the "a_" and "f_" prefixes keep their
            // ids apart.
            const std::string id = "a_" + shortHash("archive/" + definition.slug + "/" + device);
            auto blob = makeBlob(id, "application/zip", encodeStoredZip(members));
            writeFile(root / "archives" / (id + ".zip"), *blob->data);
            cat.files[id] = blob;
            pack.archives.push_back({id, device, definition.name + " " + deviceLabel(device) + ".zip", blob});
        }
        cat.packs.push_back(std::move(pack));
    }

    if (largeFiles > 0) {
        // Many files for the batch tests; their bytes repeat the first colourway's.
        const ColourwayEntry &model = cat.packs.front().colourways.front();
        PackEntry large;
        large.slug = "large";
        large.name = "Large";
        large.line = "Many colourways";
        large.price = "$9.99";
        large.onSale = true;
        large.ownedAtStart = true;
        large.since = "2025-01-05T09:00:00Z";
        large.updatedAt = "2025-03-01T09:30:00Z";
        // Each fourth file opens a new colourway: 6 files give c001 with four and c002 with two.
        for (int n = 0; n < largeFiles; ++n) {
            if (n % 4 == 0) {
                ColourwayEntry cw;
                char slug[16];
                std::snprintf(slug, sizeof slug, "c%03d", n / 4 + 1);
                cw.slug = slug;
                cw.name = std::string("Colourway ") + std::to_string(n / 4 + 1);
                cw.art["light"] = model.art.at("light");
                large.colourways.push_back(std::move(cw));
            }
            ColourwayEntry &cw = large.colourways.back();
            const FileEntry &source = model.files[size_t(n % 4)];
            const std::string id = "f_" + shortHash("file/large/" + cw.slug + "/" + source.edition);
            // Copies the blob's record but shares its bytes through data, so extra files cost
            // little memory. Size and hash stay right; only the id has to be replaced. On disk
            // each file is written in full.
            auto blob = std::make_shared<Blob>(*source.blob);
            blob->id = id;
            writeFile(root / "files" / (id + ".heic"), *blob->data);
            cat.files[id] = blob;
            cw.files.push_back({id, source.edition, blob});
        }
        cat.packs.push_back(std::move(large));
    }
    return cat;
}

} // namespace shop
