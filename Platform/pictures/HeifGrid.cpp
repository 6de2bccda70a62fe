/*
 * Writes HEIF files whose pictures are grids of tiles, and reads the layout of HEIF files.
 * encode() has libheif encode each tile as an image of its own and write the file to memory;
 * addGrids() then takes those bytes apart into boxes, hides the tiles, adds grid items over them
 * and shifts the data offsets by what the meta box has grown. It edits copies and replaces the
 * file's bytes only at the end, so a failure leaves them as they were. For reading, findMeta()
 * finds the meta box from a file's first bytes, and readLayout() turns that box into a Layout
 * without touching picture data.
 */
#include "Platform/pictures/HeifGrid.h"

#include <libheif/heif.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <optional>
#include <set>

namespace Platform::HeifGrid {

namespace {

// ---- reading and writing boxes ----

struct Reader {
    // Only referred to: the string has to outlive the Reader.
    const std::string &bytes;
    std::size_t at;
    std::size_t end;
    // Once false it stays false, so callers can read several fields in a row and check a single
    // time at the end.
    bool ok = true;

    // Big-endian, as HEIF stores numbers: the bytes 01 02 give 258. A size of 0 gives 0 and reads
    // nothing, which suits the iloc fields that may be absent. A read past the end also gives 0
    // and doesn't move on.
    std::uint64_t read(int size)
    {
        if (size == 0)
            return 0;
        if (at + std::size_t(size) > end) {
            ok = false;
            return 0;
        }
        std::uint64_t value = 0;
        for (int i = 0; i < size; ++i)
            value = (value << 8) | std::uint8_t(bytes[at++]);
        return value;
    }
    std::string type()
    {
        if (at + 4 > end) {
            ok = false;
            return {};
        }
        at += 4;
        return bytes.substr(at - 4, 4);
    }
};

// Appends the lowest `size` bytes, highest first: put(out, 258, 2) adds 01 02. Higher bytes are
// cut off, so the value has to fit.
void put(std::string &out, std::uint64_t value, int size)
{
    for (int shift = (size - 1) * 8; shift >= 0; shift -= 8)
        out.push_back(char((value >> shift) & 0xff));
}

// A box with its own copy of its contents, so that it can be edited freely and written out again
// with boxBytes().
struct Box {
    std::string type;
    std::string payload; // after the size and type
};

// The size in front counts itself and the type as well, hence the 8. Only the 32-bit form of the
// size is written.
std::string boxBytes(const std::string &type, const std::string &payload)
{
    std::string out;
    put(out, payload.size() + 8, 4);
    out += type;
    out += payload;
    return out;
}

// The boxes in bytes [at, end); none when they don't fit exactly.
std::optional<std::vector<Box>> readBoxes(const std::string &bytes, std::size_t at, std::size_t end)
{
    std::vector<Box> boxes;
    while (at < end) {
        Reader r{bytes, at, end};
        std::uint64_t size = r.read(4);
        const std::string type = r.type();
        // A size of 1 means that the real size follows the type, in 8 bytes.
        if (size == 1)
            size = r.read(8);
        // The size includes its own header of 8 or 16 bytes. A smaller one is refused, or the loop
        // might not move on; that also refuses a size of 0, which spans() takes as reaching to the
        // end.
        const std::size_t header = r.at - at;
        if (!r.ok || size < header || size > end - at)
            return std::nullopt;
        boxes.push_back({type, bytes.substr(r.at, std::size_t(size - header))});
        at += std::size_t(size);
    }
    return boxes;
}

// The first box of that type, or null. The pointer leads into the vector and is lost when that
// grows.
Box *find(std::vector<Box> &boxes, const char *type)
{
    for (Box &box : boxes) {
        if (box.type == type)
            return &box;
    }
    return nullptr;
}

// Returns false so that a caller can report and leave in one statement. `error` may be null.
bool fail(std::string *error, const char *reason)
{
    if (error)
        *error = reason;
    return false;
}

// A run of an item's bytes. What the offset counts from depends on the method of its Location.
struct Extent {
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
};
// An item's entry in the iloc box. With method 0 the extents count from the start of the file,
// with method 1 from the start of the contents of idat. A data reference of 0 means this same
// file.
struct Location {
    std::uint32_t item = 0;
    int method = 0;
    std::uint64_t dataReference = 0;
    std::vector<Extent> extents;
};

// Takes the contents of an iloc box of version 0, 1 or 2. Base offsets are added into the extents
// here, so that callers deal with one offset each and writeLocations() needs no bases.
std::optional<std::vector<Location>> readLocations(const std::string &payload)
{
    Reader r{payload, 0, payload.size()};
    const int version = int(r.read(1));
    r.read(3);
    const int sizes = int(r.read(1));
    // Two field sizes share a byte: 0x44 means 4-byte offsets and 4-byte lengths. A size of 0
    // means that the field is absent and reads as 0.
    const int offsetSize = sizes >> 4, lengthSize = sizes & 15;
    const int more = int(r.read(1));
    const int baseSize = more >> 4, indexSize = version >= 1 ? more & 15 : 0;
    if (version > 2)
        return std::nullopt;
    const std::uint64_t count = r.read(version < 2 ? 2 : 4);
    std::vector<Location> locations;
    // Stopping at the first failed read keeps a large count in a box cut short from filling the
    // list with empty entries.
    for (std::uint64_t i = 0; i < count && r.ok; ++i) {
        Location location;
        location.item = std::uint32_t(r.read(version < 2 ? 2 : 4));
        if (version >= 1)
            location.method = int(r.read(2) & 15);
        location.dataReference = r.read(2);
        const std::uint64_t base = r.read(baseSize);
        const std::uint64_t extents = r.read(2);
        for (std::uint64_t e = 0; e < extents && r.ok; ++e) {
            // writeLocations() writes no indices, so an index in use would be lost; such a box is
            // refused.
            if (r.read(indexSize) != 0)
                return std::nullopt;
            Extent extent;
            extent.offset = base + r.read(offsetSize);
            extent.length = r.read(lengthSize);
            location.extents.push_back(extent);
        }
        locations.push_back(location);
    }
    if (!r.ok)
        return std::nullopt;
    return locations;
}

// Takes 8 bytes, 8 more for each item and 8 for each extent, whatever the values: two items of one
// extent each make 40. Item IDs have to fit 2 bytes, offsets and lengths 4.
std::string writeLocations(const std::vector<Location> &locations)
{
    std::string out;
    put(out, 1, 1); // version 1: construction methods
    put(out, 0, 3);
    put(out, 0x44, 1); // 4-byte offsets and lengths
    put(out, 0x00, 1); // no base offsets, no indices
    put(out, locations.size(), 2);
    for (const Location &location : locations) {
        put(out, location.item, 2);
        put(out, std::uint64_t(location.method), 2);
        put(out, location.dataReference, 2);
        put(out, location.extents.size(), 2);
        for (const Extent &extent : location.extents) {
            put(out, extent.offset, 4);
            put(out, extent.length, 4);
        }
    }
    return out;
}

} // namespace

// Accepts only a narrow layout: a meta box with pitm, iinf, iloc and iprp but no idat, and 2-byte
// item IDs. Anything else fails with a reason. `file` is the whole file in memory, and the tiles
// named in `grids` must already be items in it.
bool addGrids(std::string &file, const std::vector<Grid> &grids, std::string *error)
{
    if (grids.empty())
        return fail(error, "no grids");
    auto top = readBoxes(file, 0, file.size());
    if (!top)
        return fail(error, "the file's boxes don't add up");
    // Stands for no meta box until the loop finds one.
    std::size_t metaIndex = top->size();
    std::size_t metaOffset = 0; // in the file as it was
    // This has to come before the brands are cut down below: the old offset is summed from the old
    // sizes, and the items' old data offsets are compared with it later.
    for (std::size_t i = 0, offset = 0; i < top->size() && metaIndex == top->size(); ++i) {
        if ((*top)[i].type == "meta") {
            metaIndex = i;
            metaOffset = offset;
        }
        offset += (*top)[i].payload.size() + 8;
    }
    // libheif 1.15 lists the brands again for every image it encodes: once is enough.
    for (std::size_t i = 0; i < metaIndex; ++i) {
        Box &box = (*top)[i];
        if (box.type != "ftyp" || box.payload.size() < 8 || box.payload.size() % 4 != 0)
            continue;
        // The major brand and the minor version take the first 8 bytes; the list of brands
        // follows, 4 bytes each. A list of mif1, heic, mif1, heic becomes mif1, heic, which makes
        // the box 8 bytes shorter.
        std::string brands = box.payload.substr(0, 8);
        for (std::size_t at = 8; at < box.payload.size(); at += 4) {
            const std::string brand = box.payload.substr(at, 4);
            bool seen = false;
            for (std::size_t known = 8; known < brands.size() && !seen; known += 4)
                seen = brands.compare(known, 4, brand) == 0;
            if (!seen)
                brands += brand;
        }
        box.payload = brands;
    }
    // Summed again, since a shorter ftyp box moves the meta box towards the start.
    std::size_t newMetaOffset = 0;
    for (std::size_t i = 0; i < metaIndex; ++i)
        newMetaOffset += (*top)[i].payload.size() + 8;
    if (metaIndex == top->size() || (*top)[metaIndex].payload.size() < 4)
        return fail(error, "the file has no meta box");
    Box &meta = (*top)[metaIndex];
    if (meta.payload.size() + 8 > 0xffffffffu)
        return fail(error, "the meta box is too large");
    // The version and flags of the meta box, which come before its child boxes and are written
    // back unchanged.
    const std::string metaHeader = meta.payload.substr(0, 4);
    auto children = readBoxes(meta.payload, 4, meta.payload.size());
    if (!children)
        return fail(error, "the meta box's boxes don't add up");
    // These point into children, so nothing may be added to that vector from here on; new boxes
    // are put in only when metaBytes() writes the meta box.
    Box *pitm = find(*children, "pitm");
    Box *iinf = find(*children, "iinf");
    Box *iloc = find(*children, "iloc");
    Box *iprp = find(*children, "iprp");
    // The grids' descriptions get an idat box of their own with offsets from 0, so one that is
    // already there would clash with it.
    if (!pitm || !iinf || !iloc || !iprp || find(*children, "idat"))
        return fail(error, "the meta box is not laid out as expected");

    // Item information: the tiles become hidden, the grids are added.
    if (iinf->payload.size() < 6 || iinf->payload[0] != 0)
        return fail(error, "unexpected item information");
    // The entries follow 4 bytes of version and flags and a 2-byte count.
    auto entries = readBoxes(iinf->payload, 6, iinf->payload.size());
    if (!entries)
        return fail(error, "unexpected item information");
    std::uint32_t largest = 0;
    std::map<std::uint32_t, Box *> infeOf;
    for (Box &infe : *entries) {
        if (infe.type != "infe" || infe.payload.size() < 8 || infe.payload[0] != 2)
            return fail(error, "unexpected item information");
        // In version 2 of infe a 2-byte item ID follows the version and flags.
        Reader r{infe.payload, 4, infe.payload.size()};
        const auto id = std::uint32_t(r.read(2));
        largest = std::max(largest, id);
        infeOf[id] = &infe;
    }
    std::map<std::uint32_t, std::uint32_t> gridOfTile;
    std::vector<std::uint32_t> gridIds;
    for (const Grid &grid : grids) {
        // The grid's description holds rows and columns less one in a byte each, hence at most 256
        // of either.
        if (grid.rows < 1 || grid.columns < 1 || grid.rows > 256 || grid.columns > 256
            || grid.tiles.size() != std::size_t(grid.rows) * std::size_t(grid.columns) || grid.width == 0
            || grid.height == 0)
            return fail(error, "a grid doesn't fit its tiles");
        // Item IDs are written in 2 bytes, so 65535 is the last one.
        if (largest >= 0xffff)
            return fail(error, "too many items");
        // New IDs start above the largest in use: with tiles 1 to 4 and metadata 5, the first grid
        // becomes 6.
        gridIds.push_back(++largest);
        for (std::uint32_t tile : grid.tiles) {
            const auto it = infeOf.find(tile);
            // A tile belongs to one grid only, so naming it twice fails as well, be it in the same
            // grid or in another.
            if (it == infeOf.end() || gridOfTile.count(tile))
                return fail(error, "a grid names an unknown tile");
            gridOfTile[tile] = gridIds.back();
            // The hidden flag is the lowest bit of the flags, whose last byte is payload[3]. The
            // pointer leads into entries, which are written out below.
            it->second->payload[3] = char(it->second->payload[3] | 1); // hidden
        }
    }
    std::string items;
    put(items, 0, 4);
    put(items, entries->size() + grids.size(), 2);
    for (const Box &infe : *entries)
        items += boxBytes(infe.type, infe.payload);
    for (std::uint32_t id : gridIds) {
        // The fields of a version 2 entry in order: version, flags, ID, a protection index of 0,
        // the type, and an empty name with its closing zero byte.
        std::string infe;
        put(infe, 2, 1);
        put(infe, 0, 3);
        put(infe, id, 2);
        put(infe, 0, 2);
        infe += "grid";
        infe.push_back('\0');
        items += boxBytes("infe", infe);
    }
    iinf->payload = items;

    // The primary picture is the first grid.
    if (pitm->payload.size() != 6 || pitm->payload[0] != 0)
        return fail(error, "unexpected primary item");
    // Keeps the version and flags and replaces the 2-byte ID after them.
    pitm->payload = pitm->payload.substr(0, 4);
    put(pitm->payload, gridIds.front(), 2);

    // References: each grid derives from its tiles; metadata describes the grid.
    std::string references;
    // The box is optional; without it only the new grid references are written. Version 0 has
    // 2-byte IDs, which is why others are refused.
    if (Box *iref = find(*children, "iref")) {
        if (iref->payload.size() < 4 || iref->payload[0] != 0)
            return fail(error, "unexpected item references");
        auto kinds = readBoxes(iref->payload, 4, iref->payload.size());
        if (!kinds)
            return fail(error, "unexpected item references");
        for (const Box &kind : *kinds) {
            Reader r{kind.payload, 0, kind.payload.size()};
            std::string rewritten;
            put(rewritten, r.read(2), 2);
            // Two bytes, so the loop ends after 65535 rounds at most even when reads fail; the
            // check after it catches that, and bytes left over too.
            const std::uint64_t count = r.read(2);
            put(rewritten, count, 2);
            for (std::uint64_t i = 0; i < count; ++i) {
                auto to = std::uint32_t(r.read(2));
                // A cdsc reference leads from metadata to the image it describes. If that is a
                // tile, its grid takes its place; other kinds of reference keep their targets.
                if (kind.type == "cdsc" && gridOfTile.count(to))
                    to = gridOfTile[to];
                put(rewritten, to, 2);
            }
            if (!r.ok || r.at != r.end)
                return fail(error, "unexpected item references");
            references += boxBytes(kind.type, rewritten);
        }
    }
    for (std::size_t g = 0; g < grids.size(); ++g) {
        std::string dimg;
        put(dimg, gridIds[g], 2);
        // The order of the references places the tiles, row by row from the top left, so it has to
        // stay that of grid.tiles.
        put(dimg, grids[g].tiles.size(), 2);
        for (std::uint32_t tile : grids[g].tiles)
            put(dimg, tile, 2);
        references += boxBytes("dimg", dimg);
    }
    std::string irefPayload;
    put(irefPayload, 0, 4);
    irefPayload += references;

    // Properties: each grid has its size and the colour of its first tile.
    auto properties = readBoxes(iprp->payload, 0, iprp->payload.size());
    if (!properties)
        return fail(error, "unexpected item properties");
    Box *ipco = find(*properties, "ipco");
    Box *ipma = find(*properties, "ipma");
    if (!ipco || !ipma || ipma->payload.size() < 8)
        return fail(error, "unexpected item properties");
    auto propertyBoxes = readBoxes(ipco->payload, 0, ipco->payload.size());
    if (!propertyBoxes)
        return fail(error, "unexpected item properties");
    const int ipmaVersion = ipma->payload[0];
    // The lowest flag bit makes property indices 2 bytes wide instead of 1, and a version of 1 or
    // more makes item IDs 4 bytes instead of 2. The new entries have to be written in the same
    // widths, as the flags hold for the whole box.
    const bool wideIndex = (ipma->payload[3] & 1) != 0;
    const int idSize = ipmaVersion < 1 ? 2 : 4, indexSize = wideIndex ? 2 : 1;
    // Sorted by ID, and an item that is listed twice gets one entry. The grids' IDs are above
    // those of the listed items, so entries appended for them keep the rising order.
    std::map<std::uint32_t, std::vector<std::uint64_t>> associations; // raw, with the essential bit
    {
        Reader r{ipma->payload, 4, ipma->payload.size()};
        const std::uint64_t count = r.read(4);
        for (std::uint64_t i = 0; i < count && r.ok; ++i) {
            const auto id = std::uint32_t(r.read(idSize));
            const std::uint64_t n = r.read(1);
            for (std::uint64_t a = 0; a < n; ++a)
                associations[id].push_back(r.read(indexSize));
        }
        if (!r.ok)
            return fail(error, "unexpected item properties");
    }
    std::string ipmaPayload = ipma->payload.substr(0, 4);
    // The count already includes the grids' entries, which are appended further down.
    put(ipmaPayload, associations.size() + grids.size(), 4);
    std::string entriesOut;
    for (const auto &[id, list] : associations) {
        put(entriesOut, id, idSize);
        put(entriesOut, list.size(), 1);
        for (std::uint64_t value : list)
            put(entriesOut, value, indexSize);
    }
    // The top bit of an association marks the property as essential and the rest is the index. The
    // same number is therefore the first index that doesn't fit: 128 with 1-byte associations,
    // 32768 with 2-byte ones.
    const std::uint64_t essential = wideIndex ? 0x8000 : 0x80;
    for (std::size_t g = 0; g < grids.size(); ++g) {
        std::string ispe;
        put(ispe, 0, 4);
        put(ispe, grids[g].width, 4);
        put(ispe, grids[g].height, 4);
        propertyBoxes->push_back({"ispe", ispe});
        // Indices count from 1, so the size after adding is the new property's index. Adding at
        // the end leaves the indices in the old associations valid.
        const std::uint64_t ispeIndex = propertyBoxes->size();
        if (ispeIndex >= essential)
            return fail(error, "too many item properties");
        std::vector<std::uint64_t> list{ispeIndex};
        // Only colour is taken over, because size and decoder settings are the tile's own. With
        // 1-byte associations 0x83 is property 3 marked essential, and it is copied with its mark.
        // A tile without properties gets an empty list here, which changes nothing in the output
        // as the old entries are already written.
        for (std::uint64_t value : associations[grids[g].tiles.front()]) {
            const std::uint64_t index = value & (essential - 1);
            if (index >= 1 && index <= propertyBoxes->size() && (*propertyBoxes)[index - 1].type == "colr")
                list.push_back(value);
        }
        put(entriesOut, gridIds[g], idSize);
        put(entriesOut, list.size(), 1);
        for (std::uint64_t value : list)
            put(entriesOut, value, indexSize);
    }
    ipmaPayload += entriesOut;
    std::string ipcoPayload;
    for (const Box &property : *propertyBoxes)
        ipcoPayload += boxBytes(property.type, property.payload);
    std::string iprpPayload;
    // Puts the two rebuilt boxes where the old ones were and passes on the rest as they are.
    for (Box &property : *properties) {
        if (property.type == "ipco")
            iprpPayload += boxBytes("ipco", ipcoPayload);
        else if (property.type == "ipma")
            iprpPayload += boxBytes("ipma", ipmaPayload);
        else
            iprpPayload += boxBytes(property.type, property.payload);
    }
    iprp->payload = iprpPayload;

    // Each grid's description, in the meta box's own data.
    std::string gridData;
    auto locations = readLocations(iloc->payload);
    if (!locations)
        return fail(error, "unexpected item locations");
    for (std::size_t g = 0; g < grids.size(); ++g) {
        // Two sides of 2 bytes or of 4 follow the 4 bytes in front, which makes 8 or 12 bytes in
        // all.
        const bool wide = grids[g].width > 0xffff || grids[g].height > 0xffff;
        Location location;
        location.item = gridIds[g];
        // Method 1 counts from the start of idat's contents, which gridData becomes.
        location.method = 1;
        // Has to come before the description is appended, while the size of gridData is still
        // where it will start: 0 for the first grid, 8 for the second if the first is narrow.
        location.extents.push_back({gridData.size(), std::uint64_t(wide ? 12 : 8)});
        put(gridData, 0, 1);
        // The flag that announces 4-byte sides. Rows and columns follow less one, so 3 rows of 4
        // columns are stored as 2 and 3.
        put(gridData, wide ? 1 : 0, 1);
        put(gridData, std::uint64_t(grids[g].rows - 1), 1);
        put(gridData, std::uint64_t(grids[g].columns - 1), 1);
        put(gridData, grids[g].width, wide ? 4 : 2);
        put(gridData, grids[g].height, wide ? 4 : 2);
        locations->push_back(location);
    }

    // The meta box grows; data after it moves. Its size depends on the locations' box only
    // through their count, so one pass settles it.
    auto metaBytes = [&](const std::vector<Location> &placed) {
        // Puts the meta box together from the edited children. It runs twice: once to learn the
        // size, with offsets that are still old, and once with the final ones. The iref box goes
        // where the old one was, or near the end if there was none.
        std::string payload = metaHeader;
        bool hadIref = false;
        for (const Box &child : *children) {
            if (child.type == "iloc")
                payload += boxBytes("iloc", writeLocations(placed));
            else if (child.type == "iref") {
                payload += boxBytes("iref", irefPayload);
                hadIref = true;
            } else
                payload += boxBytes(child.type, child.payload);
        }
        if (!hadIref)
            payload += boxBytes("iref", irefPayload);
        payload += boxBytes("idat", gridData);
        return boxBytes("meta", payload);
    };
    // The old size still, because the edits went to children and not to meta itself.
    const std::size_t oldMetaSize = meta.payload.size() + 8;
    // Data after the meta box: where it was, less what went before, plus the meta box's growth.
    const std::size_t newEnd = newMetaOffset + metaBytes(*locations).size();
    for (Location &location : *locations) {
        // Only offsets from the start of the file move. The grids' own count from the start of
        // idat, wherever that ends up.
        if (location.method != 0)
            continue;
        if (location.dataReference != 0)
            return fail(error, "an item's data is in another file");
        for (Extent &extent : location.extents) {
            // The shift holds only for data behind the old meta box; data before it or inside it
            // would end up with a wrong offset.
            if (extent.offset < metaOffset + oldMetaSize && extent.length > 0)
                return fail(error, "an item's data lies before the meta box's end");
            // If the meta box had 400 bytes at 32 and now has 900 at 24, data at 432 moves to 924.
            extent.offset = extent.offset - (metaOffset + oldMetaSize) + newEnd;
            // writeLocations() has 4 bytes for an offset, so data must end below 4 GiB.
            if (extent.offset + extent.length > 0xffffffffu)
                return fail(error, "the file is too large");
        }
    }
    std::string result;
    for (std::size_t i = 0; i < top->size(); ++i)
        result += i == metaIndex ? metaBytes(*locations) : boxBytes((*top)[i].type, (*top)[i].payload);
    file = std::move(result);
    return true;
}

namespace {

// libheif hands over the written file through this callback; userdata is the string that encode()
// passed to heif_context_write().
heif_error appendTo(heif_context *, const void *data, size_t size, void *userdata)
{
    static_cast<std::string *>(userdata)->append(static_cast<const char *>(data), size);
    return heif_error{heif_error_Ok, heif_suberror_Unspecified, "ok"};
}

// True means failure, the other way round from fail(), which returns false.
bool failed(const heif_error &result, std::string *error)
{
    if (result.code == heif_error_Ok)
        return false;
    if (error)
        *error = result.message ? result.message : "libheif failed";
    return true;
}

// Owns the context and frees it on every way out of encode(). It must not be copied, or both
// copies would free the same context.
struct Context {
    heif_context *context = heif_context_alloc();
    ~Context() { heif_context_free(context); }
};

// Encodes the `width`×`height` part at (x, y), padded with edge pixels; its item's ID.
bool encodeTile(heif_context *context, heif_encoder *encoder, const Picture &picture, int x, int y, int width,
                int height, std::set<std::uint32_t> *known, std::uint32_t *id, std::string *error)
{
    // Once created, the image is released at the single exit at the end, so the steps in between
    // pass on `ok` instead of returning.
    heif_image *image = nullptr;
    if (failed(heif_image_create(width, height, heif_colorspace_RGB, heif_chroma_interleaved_RGB, &image), error))
        return false;
    bool ok = !failed(heif_image_add_plane(image, heif_channel_interleaved, width, height, 8), error);
    if (ok) {
        int stride = 0;
        // libheif chooses the stride, which may be more than width * 3, so the rows are copied one
        // at a time.
        std::uint8_t *plane = heif_image_get_plane(image, heif_channel_interleaved, &stride);
        for (int row = 0; row < height; ++row) {
            const int sourceRow = std::min(y + row, picture.height - 1);
            const std::uint8_t *source = picture.rgb + std::size_t(sourceRow) * picture.stride;
            std::uint8_t *target = plane + std::size_t(row) * std::size_t(stride);
            // The columns that the picture still has in this tile. With a width of 1000 and tiles
            // of 512 the second tile has 488, and the last pixel is repeated for the other 24. The
            // grid's width and height later cut the padding off.
            const int inside = std::max(0, std::min(width, picture.width - x));
            std::memcpy(target, source + std::size_t(x) * 3, std::size_t(inside) * 3);
            for (int column = inside; column < width; ++column)
                std::memcpy(target + std::size_t(column) * 3, source + std::size_t(picture.width - 1) * 3, 3);
        }
        // A tile smaller than the encoder's smallest picture gets a crop of its own, not
        // a grid around it: grids don't nest.
        heif_encoding_options *options = heif_encoding_options_alloc();
        options->macOS_compatibility_workaround = 0;
        heif_image_handle *handle = nullptr;
        ok = !failed(heif_context_encode_image(context, image, encoder, options, &handle), error);
        heif_encoding_options_free(options);
        if (ok) {
            heif_image_handle_release(handle);
            // libheif 1.15 tells no handle's ID: the new one is the ID not seen before.
            const int count = heif_context_get_number_of_top_level_images(context);
            std::vector<heif_item_id> ids(std::size_t(std::max(count, 0)));
            heif_context_get_list_of_top_level_image_IDs(context, ids.data(), count);
            ok = false;
            for (heif_item_id candidate : ids) {
                // insert() tells whether the ID was new, so this finds the new image and remembers
                // it for the next tile in one step. That needs one `known` set for all tiles of a
                // context.
                if (known->insert(candidate).second) {
                    *id = candidate;
                    ok = true;
                }
            }
            if (!ok && error)
                *error = "the encoded tile has no ID";
        }
    }
    heif_image_release(image);
    return ok;
}

} // namespace

// The first picture becomes the primary one and carries the XMP. Either all pictures fit in a
// single tile or none does. `out` is written only on success.
bool encode(heif_encoder *encoder, const std::vector<Picture> &pictures, int tileWidth, int tileHeight,
            const std::string &xmp, std::string *out, std::string *error)
{
    if (pictures.empty() || tileWidth < 2 || tileHeight < 2)
        return fail(error, "nothing to encode");
    Context context;
    std::vector<Grid> grids;
    std::vector<std::uint32_t> singles; // pictures of one tile stay one image
    std::set<std::uint32_t> known;
    for (const Picture &picture : pictures) {
        if (picture.width <= 0 || picture.height <= 0 || !picture.rgb)
            return fail(error, "an empty picture");
        Grid grid;
        // Rounded up: a width of 1000 with tiles of 512 gives 2 columns.
        grid.columns = (picture.width + tileWidth - 1) / tileWidth;
        grid.rows = (picture.height + tileHeight - 1) / tileHeight;
        grid.width = std::uint32_t(picture.width);
        grid.height = std::uint32_t(picture.height);
        const bool single = grid.columns == 1 && grid.rows == 1;
        // A picture that fits one tile is encoded at its own size, without padding, since no grid
        // is there to cut it off.
        const int width = single ? picture.width : tileWidth, height = single ? picture.height : tileHeight;
        for (int row = 0; row < grid.rows; ++row) {
            for (int column = 0; column < grid.columns; ++column) {
                std::uint32_t id = 0;
                if (!encodeTile(context.context, encoder, picture, column * tileWidth, row * tileHeight, width, height,
                                &known, &id, error))
                    return false;
                // Collected row by row, the order in which addGrids() writes the references.
                grid.tiles.push_back(id);
            }
        }
        // addGrids() makes the first grid the primary picture, which would pass over a single
        // image that came first.
        if (single) {
            if (!grids.empty())
                return fail(error, "pictures of one tile and grids don't mix");
            singles.push_back(grid.tiles.front());
        } else {
            if (!singles.empty())
                return fail(error, "pictures of one tile and grids don't mix");
            grids.push_back(std::move(grid));
        }
    }
    // Until the grids exist the metadata goes on the first tile; they take it over.
    const std::uint32_t first = singles.empty() ? grids.front().tiles.front() : singles.front();
    heif_image_handle *primary = nullptr;
    if (failed(heif_context_get_image_handle(context.context, first, &primary), error))
        return false;
    bool ok = !failed(heif_context_set_primary_image(context.context, primary), error);
    if (ok && !xmp.empty())
        ok = !failed(heif_context_add_XMP_metadata(context.context, primary, xmp.data(), int(xmp.size())), error);
    // Released before `ok` is looked at, so that a failure doesn't leak the handle.
    heif_image_handle_release(primary);
    if (!ok)
        return false;
    std::string bytes;
    heif_writer writer{};
    writer.writer_api_version = 1;
    writer.write = appendTo;
    if (failed(heif_context_write(context.context, &writer, &bytes), error))
        return false;
    // Without grids the file is complete as libheif wrote it.
    if (!grids.empty() && !addGrids(bytes, grids, error))
        return false;
    *out = std::move(bytes);
    return true;
}

namespace {

// A box's place in bytes: its type, where its contents start and where it ends.
struct Span {
    std::string type;
    std::size_t at = 0;
    std::size_t end = 0;
};

// The boxes in bytes [at, end) where they are; none when they don't fit exactly.
std::optional<std::vector<Span>> spans(const std::string &bytes, std::size_t at, std::size_t end)
{
    // Works like readBoxes(), but notes positions instead of copying contents, and takes a size of
    // 0 as reaching to the end.
    std::vector<Span> boxes;
    while (at < end) {
        Reader r{bytes, at, end};
        std::uint64_t size = r.read(4);
        const std::string type = r.type();
        if (size == 1)
            size = r.read(8);
        else if (size == 0)
            size = end - at;
        const std::size_t header = r.at - at;
        if (!r.ok || size < header || size > end - at)
            return std::nullopt;
        boxes.push_back({type, r.at, at + std::size_t(size)});
        at += std::size_t(size);
    }
    return boxes;
}

const Span *find(const std::vector<Span> &boxes, const char *type)
{
    for (const Span &box : boxes) {
        if (box.type == type)
            return &box;
    }
    return nullptr;
}

} // namespace

// Gives the offset and the full size, header included, of the meta box. The box may reach past
// `head`, so the caller learns how much of the file to read. There is no result if `head` ends
// before the box's header.
std::optional<std::pair<std::uint64_t, std::uint64_t>> findMeta(const std::string &head, std::uint64_t fileSize)
{
    // The boxes before it are few and small (ftyp); their headers tell where it starts.
    std::uint64_t at = 0;
    // Only the headers need to lie in `head`; contents are skipped by size. After a 32-byte ftyp
    // box at 0 the next header is read at 32.
    while (at + 8 <= head.size()) {
        Reader r{head, std::size_t(at), head.size()};
        std::uint64_t size = r.read(4);
        const std::string type = r.type();
        if (size == 1)
            size = r.read(8);
        else if (size == 0)
            size = fileSize - at;
        // Checked against the file and not against `head`. As no box may pass the file's end, `at`
        // doesn't either, and the subtraction can't wrap.
        if (!r.ok || size < r.at - at || size > fileSize - at)
            return std::nullopt;
        if (type == "meta")
            return std::make_pair(at, size);
        at += size;
    }
    return std::nullopt;
}

// `meta` has to be exactly the box that findMeta() located, header included, and `offset` its
// place in the file. A malformed box gives no layout at all, not a partial one.
std::optional<Layout> readLayout(const std::string &meta, std::uint64_t offset)
{
    const auto top = spans(meta, 0, meta.size());
    if (!top || top->size() != 1 || top->front().type != "meta" || top->front().end - top->front().at < 4)
        return std::nullopt;
    const auto children = spans(meta, top->front().at + 4, top->front().end);
    if (!children)
        return std::nullopt;
    Layout layout;

    const Span *iinf = find(*children, "iinf");
    if (!iinf || iinf->end - iinf->at < 6)
        return std::nullopt;
    // Version 0 has a 2-byte count and later ones 4 bytes, so the entries start at 6 or 8. The
    // count itself isn't read: the boxes show how many there are.
    const bool wideCount = meta[iinf->at] != 0;
    const auto entries = spans(meta, iinf->at + (wideCount ? 8 : 6), iinf->end);
    if (!entries)
        return std::nullopt;
    for (const Span &infe : *entries) {
        Reader r{meta, infe.at, infe.end};
        const int version = int(r.read(1));
        const std::uint64_t flags = r.read(3);
        // Versions 2 and 3 are the ones read here; they differ in the width of the ID, 2 or 4
        // bytes.
        if (infe.type != "infe" || version < 2 || version > 3)
            return std::nullopt;
        const auto id = std::uint32_t(r.read(version == 2 ? 2 : 4));
        r.read(2); // protection index
        Layout::Item item;
        item.type = r.type();
        if (!r.ok)
            return std::nullopt;
        item.hidden = (flags & 1) != 0;
        // The last byte of the flags, 3 bytes into the contents. Adding `offset` turns a position
        // in `meta` into one in the file.
        item.hiddenFlagAt = offset + infe.at + 3;
        layout.items[id] = std::move(item);
    }

    if (const Span *iref = find(*children, "iref")) {
        if (iref->end - iref->at < 4)
            return std::nullopt;
        const int idSize = meta[iref->at] == 0 ? 2 : 4;
        const auto references = spans(meta, iref->at + 4, iref->end);
        if (!references)
            return std::nullopt;
        for (const Span &reference : *references) {
            // Only dimg says which items a picture is made from, in the order of its tiles.
            if (reference.type != "dimg")
                continue;
            Reader r{meta, reference.at, reference.end};
            const auto from = std::uint32_t(r.read(idSize));
            const std::uint64_t count = r.read(2);
            std::vector<std::uint32_t> to;
            for (std::uint64_t i = 0; i < count && r.ok; ++i)
                to.push_back(std::uint32_t(r.read(idSize)));
            // derivedFrom holds one list for an item, so a second dimg box for the same item is
            // refused.
            if (!r.ok || layout.derivedFrom.count(from))
                return std::nullopt;
            layout.derivedFrom[from] = std::move(to);
        }
    }

    // Copied because extents with method 1 count from the start of these contents.
    if (const Span *idat = find(*children, "idat"))
        layout.idat = meta.substr(idat->at, idat->end - idat->at);
    if (const Span *iloc = find(*children, "iloc")) {
        const auto locations = readLocations(meta.substr(iloc->at, iloc->end - iloc->at));
        if (!locations)
            return std::nullopt;
        for (const Location &location : *locations) {
            auto item = layout.items.find(location.item);
            // A location for an item that iinf doesn't list is skipped and isn't an error;
            // associations below are treated alike.
            if (item == layout.items.end())
                continue;
            item->second.method = location.method;
            for (const Extent &extent : location.extents)
                item->second.extents.emplace_back(extent.offset, extent.length);
        }
    }

    const Span *iprp = find(*children, "iprp");
    if (!iprp)
        return std::nullopt;
    const auto properties = spans(meta, iprp->at, iprp->end);
    if (!properties)
        return std::nullopt;
    const Span *ipco = find(*properties, "ipco");
    if (!ipco)
        return std::nullopt;
    const auto listed = spans(meta, ipco->at, ipco->end);
    if (!listed)
        return std::nullopt;
    // There may be several ipma boxes, each with its own version and flags, so each is read with
    // its own widths.
    for (const Span &ipma : *properties) {
        if (ipma.type != "ipma")
            continue;
        Reader r{meta, ipma.at, ipma.end};
        const int version = int(r.read(1));
        const std::uint64_t flags = r.read(3);
        const std::uint64_t count = r.read(4);
        for (std::uint64_t i = 0; i < count && r.ok; ++i) {
            const auto id = std::uint32_t(r.read(version < 1 ? 2 : 4));
            const std::uint64_t associations = r.read(1);
            for (std::uint64_t a = 0; a < associations && r.ok; ++a) {
                // The mask takes off the essential mark: 0x83 becomes property 3.
                const std::uint64_t index = r.read((flags & 1) ? 2 : 1) & ((flags & 1) ? 0x7fff : 0x7f);
                // Index 0 stands for no property; the others count from 1 into the boxes of ipco.
                if (index == 0)
                    continue;
                if (index > listed->size())
                    return std::nullopt;
                auto item = layout.items.find(id);
                const Span &property = (*listed)[std::size_t(index - 1)];
                if (item == layout.items.end())
                    continue;
                item->second.properties.push_back(property.type);
                // A colr box starts with four letters for its kind. The contents are kept for
                // nclx, letters included; for other kinds only the type is noted. If an item has
                // several, the last one stays.
                if (property.type == "colr" && meta.compare(property.at, 4, "nclx") == 0)
                    item->second.nclx = meta.substr(property.at, property.end - property.at);
            }
        }
        // The loops just stop at a failed read, so each ipma box is checked here before the next
        // one.
        if (!r.ok)
            return std::nullopt;
    }
    return layout;
}

} // namespace Platform::HeifGrid
