/*
 * Scales a picture so that it covers a target size, cropping what sticks out, with integer
 * weights. The constructor fixes the crop and works out which source rows and columns each target
 * row and column reads, and with what weights. scaleRows() only reads those tables, so threads can
 * share one scaler while each writes its own rows: it blends source rows into one line as wide as
 * the crop, then blends along that line. scalePieceToFill() does it all for a picture that lies in
 * memory as one piece.
 */
#include "Platform/pictures/FillScaler.h"

#include <algorithm>
#include <cmath>
#include <thread>

namespace Platform {

namespace {

// Weights are fixed-point with this many bits, so that every build and every band computes
// the same sums.
constexpr int weightBits = 14;
// Between the two passes a channel keeps this many bits below its eight.
constexpr int middleBits = 8;

// The crop of `picture` that covers `target` once scaled, centred.
QRect fillCrop(QSize picture, QSize target)
{
    // The larger ratio covers both sides: 4000x3000 into 1000x1000 takes 0.333 over 0.25, which
    // leaves a crop of 3000x3000 at x 500.
    const double scale = std::max(double(target.width()) / picture.width(), double(target.height()) / picture.height());
    const int width = std::clamp(int(std::lround(target.width() / scale)), 1, picture.width());
    const int height = std::clamp(int(std::lround(target.height() / scale)), 1, picture.height());
    return QRect((picture.width() - width) / 2, (picture.height() - height) / 2, width, height);
}

} // namespace

FillScaler::FillScaler(QSize picture, QSize target)
{
    // Nothing to scale makes a scaler of no rows.
    if (picture.isEmpty() || target.isEmpty())
        return;
    // Without this QSize's default height of -1 remains, and scaleRows() loops over nothing.
    m_target = target;
    m_crop = fillCrop(picture, target);
    taps(m_crop.y(), m_crop.height(), target.height(), m_rows, m_rowWeights);
    taps(m_crop.x(), m_crop.width(), target.width(), m_columns, m_columnWeights);
}

// A triangle filter as wide as a source pixel's share of the target when shrinking, as
// wide as a pixel when enlarging: the area average of downscaling, bilinear upscaling.
void FillScaler::taps(int start, int length, int target, std::vector<Taps> &out, std::vector<int> &weights)
{
    const double scale = double(length) / target;
    const double support = std::max(scale, 1.0);
    out.resize(size_t(target));
    std::vector<double> raw;
    for (int i = 0; i < target; ++i) {
        // Pixel centres lie at halves. Shrinking 3000 pixels to 1000, target 0 has its centre at
        // 1.5 and a support of 3: pixels 0 to 3 weigh 2/3, 1, 2/3 and 1/3, stored as 4096, 6144,
        // 4096 and 2048.
        const double centre = (i + 0.5) * scale;
        const int first = std::max(0, int(std::floor(centre - support)));
        const int end = std::min(length, int(std::ceil(centre + support)));
        raw.clear();
        int kept = -1, last = -1;
        double sum = 0;
        for (int j = first; j < end; ++j) {
            const double w = std::max(0.0, 1.0 - std::abs((j + 0.5 - centre) / support));
            // Zero weights at both ends are trimmed, so that firstRow() and endRow() name no row
            // that adds nothing.
            if (w > 0 && kept < 0)
                kept = j;
            if (w > 0)
                last = j;
            raw.push_back(w);
            sum += w;
        }
        if (kept < 0) {
            // Narrower than a pixel's centre can miss: the nearest pixel.
            kept = last = std::clamp(int(centre), 0, length - 1);
            raw.assign(size_t(kept - first + 1), 0.0);
            raw.back() = sum = 1.0;
        }
        Taps &tap = out[size_t(i)];
        tap.first = start + kept;
        tap.count = last - kept + 1;
        tap.weights = weights.size();
        // Rounding can leave the total a few units off; the largest weight takes up the
        // difference, and a flat area then keeps its exact value through both passes.
        int total = 0;
        for (int j = kept; j <= last; ++j) {
            weights.push_back(int(std::lround(raw[size_t(j - first)] / sum * (1 << weightBits))));
            total += weights.back();
        }
        // The weights add up to exactly one.
        *std::max_element(weights.begin() + std::ptrdiff_t(tap.weights), weights.end()) += (1 << weightBits) - total;
    }
}

// Each row goes to its place in the whole target, so destination is the target's first row for
// every band. Rows outside the target are skipped.
void FillScaler::scaleRows(std::span<const Piece> pieces, bool redFirst, int begin, int end, uchar *destination,
                           qsizetype bytesPerLine) const
{
    const int cropLeft = m_crop.x(), cropEnd = m_crop.x() + m_crop.width();
    // A row's weights add up to 16384, so a sum stays within 255 * 16384 as long as the pieces
    // don't overlap. The fourth sum of a pixel doesn't reach the result.
    std::vector<uint32_t> sums(size_t(m_crop.width()) * 4);
    std::vector<uint16_t> middle(sums.size());
    for (int y = std::max(begin, 0); y < std::min(end, m_target.height()); ++y) {
        // Down first, across the crop's width, then across.
        std::fill(sums.begin(), sums.end(), 0u);
        const Taps &row = m_rows[size_t(y)];
        for (int k = 0; k < row.count; ++k) {
            const int source = row.first + k;
            const auto weight = uint32_t(m_rowWeights[row.weights + size_t(k)]);
            for (const Piece &piece : pieces) {
                if (source < piece.rect.top() || source > piece.rect.bottom())
                    continue;
                const int from = std::max(piece.rect.left(), cropLeft);
                const int to = std::min(piece.rect.right() + 1, cropEnd);
                if (from >= to)
                    continue;
                const uchar *line = piece.bits + qsizetype(source - piece.rect.top()) * piece.bytesPerLine
                                    + qsizetype(from - piece.rect.left()) * piece.bytesPerPixel;
                uint32_t *into = sums.data() + size_t(from - cropLeft) * 4;
                if (piece.bytesPerPixel == 4) {
                    const int count = (to - from) * 4;
                    for (int i = 0; i < count; ++i)
                        into[i] += weight * line[i];
                } else {
                    for (int x = 0; x < to - from; ++x) {
                        into[x * 4] += weight * line[x * 3];
                        into[x * 4 + 1] += weight * line[x * 3 + 1];
                        into[x * 4 + 2] += weight * line[x * 3 + 2];
                    }
                }
            }
        }
        // Rounds to the nearest; the largest value, 255 * 256 = 65280, fits 16 bits.
        constexpr uint32_t half = 1u << (weightBits - middleBits - 1);
        for (size_t i = 0; i < sums.size(); ++i)
            middle[i] = uint16_t((sums[i] + half) >> (weightBits - middleBits));

        auto *out = reinterpret_cast<uint32_t *>(destination + qsizetype(y) * bytesPerLine);
        constexpr uint32_t round = 1u << (weightBits + middleBits - 1);
        for (int x = 0; x < m_target.width(); ++x) {
            const Taps &column = m_columns[size_t(x)];
            const uint16_t *from = middle.data() + size_t(column.first - cropLeft) * 4;
            const int *weights = m_columnWeights.data() + column.weights;
            uint32_t c0 = round, c1 = round, c2 = round;
            for (int k = 0; k < column.count; ++k) {
                const auto w = uint32_t(weights[k]);
                c0 += w * from[k * 4];
                c1 += w * from[k * 4 + 1];
                c2 += w * from[k * 4 + 2];
            }
            c0 = std::min(c0 >> (weightBits + middleBits), 255u);
            c1 = std::min(c1 >> (weightBits + middleBits), 255u);
            c2 = std::min(c2 >> (weightBits + middleBits), 255u);
            // Format_RGB32 has red in bits 16 to 23, so the first channel goes there when it is
            // red and to the lowest bits when it is blue.
            out[x] = 0xff000000u | (redFirst ? (c0 << 16 | c1 << 8 | c2) : (c2 << 16 | c1 << 8 | c0));
        }
    }
}

bool scalePieceToFill(const FillScaler::Piece &source, QSize picture, bool redFirst, QSize target, uchar *destination,
                      qsizetype bytesPerLine)
{
    if (picture.isEmpty() || target.isEmpty() || !source.bits)
        return false;
    const FillScaler scaler(picture, target);
    // A thread for each 262144 target pixels: 1920x1080 gives 7, if there are as many cores.
    // hardware_concurrency() may be 0 when unknown, which counts as one.
    const int threads = std::clamp(int(qint64(target.width()) * target.height() / (256 * 1024)), 1,
                                   int(std::clamp(std::thread::hardware_concurrency(), 1u, 8u)));
    // Rounded up so that the bands cover the target: 1080 rows on 7 threads make bands of 155, and
    // scaleRows() cuts the last, 930 to 1085, at 1080.
    const int band = (target.height() + threads - 1) / threads;
    std::vector<std::thread> running;
    for (int i = 1; i < threads; ++i) {
        // i is copied because the loop goes on changing it; what is held by reference outlives the
        // joins below.
        running.emplace_back(
            [&, i] { scaler.scaleRows({&source, 1}, redFirst, i * band, (i + 1) * band, destination, bytesPerLine); });
    }
    scaler.scaleRows({&source, 1}, redFirst, 0, band, destination, bytesPerLine);
    for (std::thread &thread : running)
        thread.join();
    return true;
}

} // namespace Platform
