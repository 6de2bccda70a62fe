#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

struct heif_encoder;

// Writing HEIF pictures as grids of tiles, the way cameras and the shops' own pictures
// are made: each tile is its own small image, so a decoder can decode them on several
// threads. libheif 1.15 reads grids but can't write them, so its output of the tiles
// is rearranged here. Plain C++ without Qt, for the local shop too.
namespace Platform::HeifGrid {

// Interleaved 8-bit RGB.
struct Picture {
    int width = 0;
    int height = 0;
    const std::uint8_t *rgb = nullptr;
    std::size_t stride = 0;
};

// A grid image of tiles that are top-level images of the file, row by row.
struct Grid {
    std::vector<std::uint32_t> tiles;
    int rows = 0;
    int columns = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// Makes each grid an image of the file: the first one primary, the tiles hidden, the
// tiles' metadata moved to their grid. False with the reason when the file is not laid
// out as libheif writes it.
bool addGrids(std::string &file, const std::vector<Grid> &grids, std::string *error);

// One HEIF file holding the pictures as grids of tiles of at most `tileWidth`×`tileHeight`
// (edge tiles are padded with the edge's pixels; a picture no larger than a tile is one
// image; sides that are multiples of 8 need no padding of the encoder's own), the first picture primary and `xmp`, when not empty, on it. False with the
// reason when encoding fails.
bool encode(heif_encoder *encoder, const std::vector<Picture> &pictures, int tileWidth, int tileHeight,
            const std::string &xmp, std::string *out, std::string *error);

// What reading a grid tile by tile needs to know of a file's items, from its meta box.
struct Layout {
    struct Item {
        std::string type;
        bool hidden = false;
        std::uint64_t hiddenFlagAt = 0; // the file offset of the byte that holds the flag
        std::vector<std::string> properties; // the types of the properties it has
        std::string nclx; // its colour property of that kind, which the decoder converts by
        int method = 0; // where its data lies: 0 the file, 1 the idat box
        std::vector<std::pair<std::uint64_t, std::uint64_t>> extents; // offset and length
    };
    std::map<std::uint32_t, Item> items;
    std::map<std::uint32_t, std::vector<std::uint32_t>> derivedFrom; // a grid's tiles, in order
    std::string idat;
};
// The offset and size of the top-level meta box of a file whose first `head` bytes are
// these, or none.
std::optional<std::pair<std::uint64_t, std::uint64_t>> findMeta(const std::string &head, std::uint64_t fileSize);
// The layout in the meta box `meta` (its whole bytes) that lies at `offset` in the file;
// none when its boxes don't add up.
std::optional<Layout> readLayout(const std::string &meta, std::uint64_t offset);

} // namespace Platform::HeifGrid
