#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace shop {

// The bytes of one thing the shop serves: a picture, an archive, an artwork, or a large
// generated file whose bytes are computed from their offset instead of being kept.
struct Blob
{
    std::string id;
    std::string contentType;
    int64_t size = 0;
    std::string sha256;
    std::shared_ptr<const std::string> data; // null for generated content
    uint64_t seed = 0;

    void read(int64_t offset, size_t length, char *out) const;
};

using BlobPtr = std::shared_ptr<const Blob>;

std::shared_ptr<Blob> makeBlob(std::string id, std::string contentType, std::string bytes);
std::shared_ptr<Blob> makeGeneratedBlob(std::string id, int64_t size);

struct FileEntry
{
    std::string id;
    std::string edition;
    BlobPtr blob;
};

struct ArchiveEntry
{
    std::string id;
    std::string device;
    std::string filename;
    BlobPtr blob;
};

struct ColourwayEntry
{
    std::string slug;
    std::string name;
    // "light"/"dark" thumbnails, "desktop-light"/"desktop-dark", "phase:<id>": paths on the API host.
    std::map<std::string, std::string> art;
    std::vector<FileEntry> files;
};

struct PackEntry
{
    std::string slug;
    std::string name;
    std::string line;
    std::string price;
    bool onSale = false;
    bool isFree = false;
    bool ownedAtStart = false;
    std::string since;     // library "since" when owned
    std::string updatedAt;
    std::vector<ColourwayEntry> colourways;
    std::vector<ArchiveEntry> archives;
};

struct Phase
{
    std::string id;
    std::string label;
};

struct Catalogue
{
    std::vector<PackEntry> packs;
    std::vector<Phase> phases;
    std::string folder; // where the files and archives were written
    std::map<std::string, BlobPtr> files; // file and archive ids
    std::map<std::string, BlobPtr> art;   // art paths

    const PackEntry *pack(const std::string &slug) const;
};

// Makes the sample packs (HEIC files, thumbnails, archives) and writes them below folder.
// largeFiles > 0 adds an owned pack with that many files.
Catalogue makeCatalogue(const std::string &folder, int largeFiles);

// Encoders the sample content uses; exposed for the shop's own checks.
std::string encodePng(int width, int height, const std::vector<uint8_t> &rgb);
struct ZipMember { std::string name; std::string bytes; };
std::string encodeStoredZip(const std::vector<ZipMember> &members);

} // namespace shop
