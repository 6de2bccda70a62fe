#include "Platform/pictures/HeifScaled.h"

#include "Platform/pictures/HeifHandles.h"
#include "Platform/pictures/FillScaler.h"
#include "Platform/pictures/HeifGrid.h"
#include "Platform/pictures/DynamicDesktop.h"

#include <QFile>
#include <QRect>

#include <libheif/heif.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace Platform::HeifImage {

namespace {

using namespace Handles;

bool tooLarge(qint64 width, qint64 height, qint64 boundBytes, QString *error)
{
    if (width * height * 4 <= boundBytes)
        return false;
    if (error)
        *error = QStringLiteral("The picture is too large");
    return true;
}

std::optional<QByteArray> xmpOf(heif_image_handle *handle)
{
    const int count = heif_image_handle_get_number_of_metadata_blocks(handle, "mime");
    if (count <= 0 || count > 64)
        return std::nullopt;
    std::vector<heif_item_id> ids(static_cast<size_t>(count));
    heif_image_handle_get_list_of_metadata_block_IDs(handle, "mime", ids.data(), count);
    for (heif_item_id id : ids) {
        const char *type = heif_image_handle_get_metadata_content_type(handle, id);
        if (!type || std::strcmp(type, "application/rdf+xml") != 0)
            continue;
        const size_t size = heif_image_handle_get_metadata_size(handle, id);
        if (size == 0 || size > size_t(DynamicDesktop::maximumMetadataBytes))
            return std::nullopt;
        QByteArray bytes(qsizetype(size), Qt::Uninitialized);
        if (heif_image_handle_get_metadata(handle, id, bytes.data()).code != heif_error_Ok)
            return std::nullopt;
        return bytes;
    }
    return std::nullopt;
}

} // namespace

bool isHeif(QByteArrayView head)
{
    if (head.size() < 12)
        return false;
    const heif_filetype_result type =
        heif_check_filetype(reinterpret_cast<const uint8_t *>(head.data()), int(head.size()));
    return type == heif_filetype_yes_supported || type == heif_filetype_maybe;
}

int sideWithin(qint64 boundBytes)
{
    return int(std::sqrt(double(std::max<qint64>(boundBytes, 0) / 4)));
}

bool chosenImage(heif_context *context, const Choose &choose, std::uint32_t *chosen, QString *error)
{
    heif_item_id primary = 0;
    if (failed(heif_context_get_primary_image_ID(context, &primary), error))
        return false;
    *chosen = primary;
    if (!choose)
        return true;
    const int count = heif_context_get_number_of_top_level_images(context);
    std::vector<heif_item_id> ids(size_t(std::max(count, 0)));
    if (count > 0)
        heif_context_get_list_of_top_level_image_IDs(context, ids.data(), count);
    Contents contents;
    contents.imageCount = int(ids.size());
    contents.primaryIndex = int(std::find(ids.begin(), ids.end(), primary) - ids.begin());
    if (!ids.empty()) {
        heif_image_handle *first = nullptr;
        if (heif_context_get_image_handle(context, ids.front(), &first).code == heif_error_Ok) {
            const Handle firstHandle(first);
            contents.firstImageXmp = xmpOf(firstHandle.get());
        }
    }
    const std::optional<int> index = choose(contents);
    if (index && *index >= 0 && size_t(*index) < ids.size())
        *chosen = ids[size_t(*index)];
    return true;
}

namespace {


// The file as libheif reads it through a reader of ours: with the hidden flag of some
// items cleared, so that 1.15, which hands out only top-level images, hands out a grid's
// tiles too.
struct ReadFile {
    int fd = -1;
    int64_t size = 0;
    qint64 bound = 0; // the largest decoded image, in bytes
    std::vector<uint64_t> unhidden; // offsets of the bytes whose hidden flag is cleared
};
struct Cursor {
    const ReadFile *file;
    int64_t position = 0;
};

int64_t cursorPosition(void *userdata)
{
    return static_cast<Cursor *>(userdata)->position;
}

int cursorRead(void *data, size_t size, void *userdata)
{
    auto *cursor = static_cast<Cursor *>(userdata);
    auto *bytes = static_cast<uint8_t *>(data);
    const int64_t start = cursor->position;
    size_t done = 0;
    while (done < size) {
        const ssize_t got = ::pread(cursor->file->fd, bytes + done, size - done, off_t(start + int64_t(done)));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return 1;
        done += size_t(got);
    }
    for (uint64_t at : cursor->file->unhidden) {
        if (int64_t(at) >= start && int64_t(at) < start + int64_t(size))
            bytes[at - uint64_t(start)] &= uint8_t(~1u);
    }
    cursor->position += int64_t(size);
    return 0;
}

int cursorSeek(int64_t position, void *userdata)
{
    auto *cursor = static_cast<Cursor *>(userdata);
    if (position < 0 || position > cursor->file->size)
        return 1;
    cursor->position = position;
    return 0;
}

heif_reader_grow_status cursorWait(int64_t target, void *userdata)
{
    return target <= static_cast<Cursor *>(userdata)->file->size ? heif_reader_grow_status_size_reached
                                                                  : heif_reader_grow_status_size_beyond_eof;
}

const heif_reader cursorReader{1, cursorPosition, cursorRead, cursorSeek, cursorWait};

Context readContext(Cursor *cursor, QString *error)
{
    Context context(heif_context_alloc());
    // libheif 1.15 bounds width and height alike, so a square side keeps any canvas it
    // allocates (a grid's too, which can be far larger than the size the file declares)
    // within the bound.
    heif_context_set_maximum_image_size_limit(context.get(), sideWithin(cursor->file->bound));
    heif_context_set_max_decoding_threads(context.get(), int(std::clamp(std::thread::hardware_concurrency(), 1u, 64u)));
    if (failed(heif_context_read_from_reader(context.get(), &cursorReader, cursor, nullptr), error))
        return {};
    return context;
}

bool readAt(int fd, std::string &out, uint64_t offset, uint64_t size)
{
    out.resize(size_t(size));
    size_t done = 0;
    while (done < out.size()) {
        const ssize_t got = ::pread(fd, out.data() + done, out.size() - done, off_t(offset + done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        done += size_t(got);
    }
    return true;
}

// How a grid lies in tiles, when it can be decoded a tile at a time to the same pixels.
struct Tiling {
    std::vector<heif_item_id> tiles; // row by row
    int rows = 0;
    int columns = 0;
    int tileWidth = 0;
    int tileHeight = 0;
    int width = 0;
    int height = 0;
};

// The grid's tiling, and in `file` the flags to clear for reading its tiles; none when
// `id` is no grid or one that only decodes whole.
std::optional<Tiling> tilingOf(heif_image_handle *grid, heif_item_id id, ReadFile &file)
{
    std::string head;
    if (!readAt(file.fd, head, 0, uint64_t(std::min<int64_t>(file.size, 4096))))
        return std::nullopt;
    const auto meta = HeifGrid::findMeta(head, uint64_t(file.size));
    // The meta box is small: a large one is no file of ours to read cleverly.
    std::string bytes;
    if (!meta || meta->second > 16 * 1024 * 1024 || !readAt(file.fd, bytes, meta->first, meta->second))
        return std::nullopt;
    const auto layout = HeifGrid::readLayout(bytes, meta->first);
    if (!layout)
        return std::nullopt;
    const auto item = layout->items.find(id);
    const auto tiles = layout->derivedFrom.find(id);
    if (item == layout->items.end() || item->second.type != "grid" || tiles == layout->derivedFrom.end()
        || tiles->second.empty())
        return std::nullopt;
    // Whatever turns or crops the picture applies to the whole of it.
    const auto transforms = [](const HeifGrid::Layout::Item &of) {
        return std::any_of(of.properties.begin(), of.properties.end(), [](const std::string &type) {
            return type == "irot" || type == "imir" || type == "clap";
        });
    };
    if (transforms(item->second))
        return std::nullopt;
    Tiling tiling;
    tiling.width = heif_image_handle_get_width(grid);
    tiling.height = heif_image_handle_get_height(grid);
    // The grid's own description of its canvas: the tiles are composed by it, and one
    // that disagrees with the size the file declares is decoded as libheif sees it.
    std::string data;
    uint64_t dataLength = 0;
    for (const auto &extent : item->second.extents)
        dataLength += extent.second;
    if (dataLength < 8 || dataLength > 64 || (item->second.method != 0 && item->second.method != 1))
        return std::nullopt;
    for (const auto &[offset, length] : item->second.extents) {
        std::string part;
        if (item->second.method == 1) {
            if (offset > layout->idat.size() || length > layout->idat.size() - offset)
                return std::nullopt;
            part = layout->idat.substr(size_t(offset), size_t(length));
        } else if (!readAt(file.fd, part, offset, length)) {
            return std::nullopt;
        }
        data += part;
    }
    const auto byte = [&](size_t at) { return uint32_t(uint8_t(data[at])); };
    const bool wide = (byte(1) & 1) != 0;
    if (byte(0) != 0 || data.size() < (wide ? 12u : 8u))
        return std::nullopt;
    tiling.rows = int(byte(2)) + 1;
    tiling.columns = int(byte(3)) + 1;
    const uint32_t canvasWidth = wide ? byte(4) << 24 | byte(5) << 16 | byte(6) << 8 | byte(7) : byte(4) << 8 | byte(5);
    const uint32_t canvasHeight = wide ? byte(8) << 24 | byte(9) << 16 | byte(10) << 8 | byte(11) : byte(6) << 8 | byte(7);
    if (canvasWidth != uint32_t(tiling.width) || canvasHeight != uint32_t(tiling.height)
        || size_t(tiling.rows) * size_t(tiling.columns) != tiles->second.size())
        return std::nullopt;
    std::vector<uint64_t> unhidden;
    for (uint32_t tile : tiles->second) {
        const auto of = layout->items.find(tile);
        // Coded images only, converted to RGB as the grid is.
        if (of == layout->items.end() || (of->second.type != "hvc1" && of->second.type != "av01")
            || transforms(of->second) || of->second.nclx != item->second.nclx)
            return std::nullopt;
        if (of->second.hidden)
            unhidden.push_back(of->second.hiddenFlagAt);
        tiling.tiles.push_back(tile);
    }
    file.unhidden = std::move(unhidden);
    return tiling;
}

void releaseHeifImage(heif_image *image)
{
    if (image)
        heif_image_release(image);
}

enum class Tiled { done, failed, whole };

// Decodes the tiles a row at a time on `threads` threads and scales each row of tiles
// into the outputs, with the rows below the last one that the next rows' filters reach.
// `whole` when the tiles are not laid out as the grid can be read a tile at a time.
Tiled decodeTiles(const ReadFile &file, Tiling tiling, const QList<Output> &outputs, QString *error)
{
    // The tile size and the layout, from the first tile.
    Cursor firstCursor{&file};
    const Context first = readContext(&firstCursor, error);
    if (!first)
        return Tiled::failed;
    for (heif_item_id tile : tiling.tiles) {
        heif_image_handle *raw = nullptr;
        if (failed(heif_context_get_image_handle(first.get(), tile, &raw), error))
            return Tiled::failed;
        const Handle handle(raw);
        const int width = heif_image_handle_get_width(handle.get()), height = heif_image_handle_get_height(handle.get());
        if (tile == tiling.tiles.front()) {
            tiling.tileWidth = width;
            tiling.tileHeight = height;
        } else if (width != tiling.tileWidth || height != tiling.tileHeight) {
            return Tiled::whole;
        }
    }
    if (tiling.tileWidth <= 0 || tiling.tileHeight <= 0 || tiling.width <= 0 || tiling.height <= 0)
        return Tiled::whole;
    // Tiles cover the grid and none lies wholly outside it.
    if (tiling.columns != (tiling.width + tiling.tileWidth - 1) / tiling.tileWidth
        || tiling.rows != (tiling.height + tiling.tileHeight - 1) / tiling.tileHeight)
        return Tiled::whole;

    // Tiles are held in three bytes a pixel: what a row of them and those decoding beside it
    // hold is most of this process's memory, and libheif converts to RGB as to RGBA.
    constexpr int tileBytes = 3;
    std::vector<FillScaler> scalers;
    for (const Output &output : outputs)
        scalers.emplace_back(QSize(tiling.width, tiling.height), output.size);
    // Each decode in flight holds its decoder's pictures besides the tile: past eight
    // threads a shared machine gains no time, only memory.
    const int threads = int(std::clamp(std::thread::hardware_concurrency(), 1u, 8u));
    // A row being scaled and the next decoding beside it: a row, and a tile for every other
    // thread; the rest scale or wait for a row's last tiles. Decoding further ahead holds
    // more tiles for little time gained.
    const int budget = tiling.columns + std::max(1, threads / 2);
    constexpr int chunkRows = 16;

    struct Chunk {
        size_t output;
        int begin;
        int end;
    };
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::unique_ptr<heif_image, decltype(&releaseHeifImage)>> decoded;
    decoded.reserve(tiling.tiles.size());
    for (size_t i = 0; i < tiling.tiles.size(); ++i)
        decoded.emplace_back(nullptr, releaseHeifImage);
    std::vector<int> rowDecoded(size_t(tiling.rows), 0);
    size_t nextTile = 0;
    int alive = 0;
    int phaseRow = 0;
    bool phaseRunning = false;
    std::vector<Chunk> chunks;
    int chunksLeft = 0;
    std::vector<FillScaler::Piece> pieces;
    std::vector<uchar> carry, oldCarry;
    QRect carryRect;
    std::vector<int> nextRow(outputs.size(), 0);
    QString reason;
    bool stop = false;

    const auto tileRect = [&](int row, int column) {
        return QRect(column * tiling.tileWidth, row * tiling.tileHeight, tiling.tileWidth, tiling.tileHeight)
            .intersected(QRect(0, 0, tiling.width, tiling.height));
    };
    // Starts scaling the next row of tiles once it and all before it are there.
    std::function<void()> startPhase;
    const auto finishPhase = [&] {
        // The rows the rest still read, kept across the width.
        const int sourceEnd = std::min(tiling.height, (phaseRow + 1) * tiling.tileHeight);
        int keepFrom = sourceEnd;
        for (size_t o = 0; o < scalers.size(); ++o) {
            if (nextRow[o] < scalers[o].target().height())
                keepFrom = std::min(keepFrom, scalers[o].firstRow(nextRow[o]));
        }
        oldCarry.swap(carry);
        const QRect kept(0, keepFrom, tiling.width, sourceEnd - keepFrom);
        carry.assign(size_t(kept.height()) * size_t(tiling.width) * tileBytes, 0);
        for (int y = kept.top(); y < kept.top() + kept.height(); ++y) {
            for (const FillScaler::Piece &piece : pieces) {
                if (y < piece.rect.top() || y > piece.rect.bottom())
                    continue;
                std::memcpy(carry.data() + (size_t(y - kept.top()) * size_t(tiling.width) + size_t(piece.rect.left())) * tileBytes,
                            piece.bits + qsizetype(y - piece.rect.top()) * piece.bytesPerLine,
                            size_t(piece.rect.width()) * tileBytes);
            }
        }
        carryRect = kept;
        std::vector<uchar>().swap(oldCarry);
        for (int column = 0; column < tiling.columns; ++column)
            decoded[size_t(phaseRow * tiling.columns + column)].reset();
        alive -= tiling.columns;
        ++phaseRow;
        phaseRunning = false;
        startPhase();
        changed.notify_all();
    };
    startPhase = [&] {
        if (phaseRunning || phaseRow >= tiling.rows || rowDecoded[size_t(phaseRow)] < tiling.columns)
            return;
        phaseRunning = true;
        pieces.clear();
        if (!carry.empty())
            pieces.push_back({carry.data(), qsizetype(tiling.width) * tileBytes, carryRect, tileBytes});
        for (int column = 0; column < tiling.columns; ++column) {
            heif_image *image = decoded[size_t(phaseRow * tiling.columns + column)].get();
            int stride = 0;
            const uint8_t *bits = heif_image_get_plane_readonly(image, heif_channel_interleaved, &stride);
            pieces.push_back({bits, stride, tileRect(phaseRow, column), tileBytes});
        }
        const bool last = phaseRow == tiling.rows - 1;
        const int sourceEnd = std::min(tiling.height, (phaseRow + 1) * tiling.tileHeight);
        chunks.clear();
        for (size_t o = 0; o < scalers.size(); ++o) {
            const int height = scalers[o].target().height();
            int end = nextRow[o];
            while (end < height && (last || scalers[o].endRow(end) <= sourceEnd))
                ++end;
            for (int begin = nextRow[o]; begin < end; begin += chunkRows)
                chunks.push_back({o, begin, std::min(end, begin + chunkRows)});
            nextRow[o] = end;
        }
        chunksLeft = int(chunks.size());
        if (chunksLeft == 0)
            finishPhase();
        changed.notify_all();
    };

    const auto work = [&] {
        Cursor cursor{&file};
        Context context;
        std::unique_lock lock(mutex);
        for (;;) {
            if (stop || phaseRow >= tiling.rows)
                return;
            if (!chunks.empty()) {
                const Chunk chunk = chunks.back();
                chunks.pop_back();
                lock.unlock();
                const Output &output = outputs[qsizetype(chunk.output)];
                scalers[chunk.output].scaleRows(pieces, true, chunk.begin, chunk.end, output.bits, output.bytesPerLine);
                lock.lock();
                if (--chunksLeft == 0)
                    finishPhase();
                continue;
            }
            if (nextTile < tiling.tiles.size() && alive < budget && int(nextTile) / tiling.columns <= phaseRow + 1) {
                const size_t index = nextTile++;
                ++alive;
                lock.unlock();
                QString failure;
                heif_image *image = nullptr;
                if (!context) {
                    cursor.position = 0;
                    context = readContext(&cursor, &failure);
                }
                heif_image_handle *raw = nullptr;
                if (context && !failed(heif_context_get_image_handle(context.get(), tiling.tiles[index], &raw), &failure)) {
                    const Handle handle(raw);
                    int stride = 0;
                    if (!failed(heif_decode_image(handle.get(), &image, heif_colorspace_RGB,
                                                  heif_chroma_interleaved_RGB, nullptr),
                                &failure)
                        && (heif_image_get_width(image, heif_channel_interleaved) != tiling.tileWidth
                            || heif_image_get_height(image, heif_channel_interleaved) != tiling.tileHeight
                            || !heif_image_get_plane_readonly(image, heif_channel_interleaved, &stride))) {
                        failure = QStringLiteral("The picture's tiles differ in size");
                        heif_image_release(image);
                        image = nullptr;
                    }
                }
                lock.lock();
                if (!image) {
                    if (reason.isEmpty())
                        reason = failure.isEmpty() ? QStringLiteral("The picture couldn't be decoded") : failure;
                    stop = true;
                    changed.notify_all();
                    return;
                }
                decoded[index].reset(image);
                ++rowDecoded[index / size_t(tiling.columns)];
                startPhase();
                continue;
            }
            changed.wait(lock);
        }
    };
    std::vector<std::thread> running;
    for (int i = 1; i < threads; ++i)
        running.emplace_back(work);
    work();
    for (std::thread &thread : running)
        thread.join();
    if (stop) {
        if (error)
            *error = reason;
        return Tiled::failed;
    }
    return Tiled::done;
}

} // namespace

bool decodeChosenScaled(const QString &path, const Choose &choose, const QList<Output> &outputs, qint64 boundBytes,
                        QString *error)
{
    ReadFile file;
    file.fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    struct stat info {};
    if (file.fd < 0 || ::fstat(file.fd, &info) != 0) {
        if (error)
            *error = QString::fromLocal8Bit(std::strerror(errno));
        if (file.fd >= 0)
            ::close(file.fd);
        return false;
    }
    const std::unique_ptr<int, void (*)(int *)> closing(&file.fd, [](int *fd) { ::close(*fd); });
    file.size = int64_t(info.st_size);
    file.bound = boundBytes;
    Cursor cursor{&file};
    const Context context = readContext(&cursor, error);
    if (!context)
        return false;
    heif_item_id chosen = 0;
    if (!chosenImage(context.get(), choose, &chosen, error))
        return false;
    heif_image_handle *rawHandle = nullptr;
    if (failed(heif_context_get_image_handle(context.get(), chosen, &rawHandle), error))
        return false;
    const Handle handle(rawHandle);
    if (tooLarge(heif_image_handle_get_width(handle.get()), heif_image_handle_get_height(handle.get()), boundBytes, error))
        return false;
    if (std::optional<Tiling> tiling = tilingOf(handle.get(), chosen, file)) {
        const Tiled tiled = decodeTiles(file, std::move(*tiling), outputs, error);
        if (tiled != Tiled::whole)
            return tiled == Tiled::done;
        file.unhidden.clear();
    }

    // The file's own rotation and mirroring are applied (libheif's default).
    heif_image *raw = nullptr;
    if (failed(heif_decode_image(handle.get(), &raw, heif_colorspace_RGB, heif_chroma_interleaved_RGBA, nullptr), error))
        return false;
    const Image whole(raw);
    int stride = 0;
    const uint8_t *pixels = heif_image_get_plane_readonly(whole.get(), heif_channel_interleaved, &stride);
    const int width = heif_image_get_width(whole.get(), heif_channel_interleaved);
    const int height = heif_image_get_height(whole.get(), heif_channel_interleaved);
    if (!pixels || width <= 0 || height <= 0 || stride < width * 4) {
        if (error)
            *error = QStringLiteral("The picture has no pixels");
        return false;
    }
    // What was decoded, not what was declared.
    if (tooLarge(width, height, boundBytes, error))
        return false;
    const FillScaler::Piece piece{pixels, stride, QRect(0, 0, width, height)};
    for (const Output &output : outputs) {
        if (!scalePieceToFill(piece, QSize(width, height), true, output.size, output.bits, output.bytesPerLine)) {
            if (error)
                *error = QStringLiteral("The picture couldn't be scaled");
            return false;
        }
    }
    return true;
}

} // namespace Platform::HeifImage
