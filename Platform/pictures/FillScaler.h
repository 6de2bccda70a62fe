#pragma once

#include <QRect>
#include <QSize>

#include <span>
#include <vector>

// Scaling that needs no image classes: the decoding child links only Qt Core.
namespace Platform {

// What scaledToFill does, a band of rows at a time: each row of the result reads only the
// picture's rows its filter reaches, so a picture decoded a piece at a time scales to the
// very pixels of the whole.
class FillScaler
{
public:
    FillScaler(QSize picture, QSize target);

    QSize target() const { return m_target; }
    // The part of the picture that lands on the target.
    QRect crop() const { return m_crop; }
    // The picture's rows that row `y` of the result reads: [firstRow, endRow).
    int firstRow(int y) const { return m_rows[size_t(y)].first; }
    int endRow(int y) const { return m_rows[size_t(y)].first + m_rows[size_t(y)].count; }

    // A pixel's bytes in the order of Format_RGB32 (blue first in memory) or, with
    // `redFirst`, of Format_RGBX8888; a fourth byte, where there is one, is not read.
    struct Piece {
        const uchar *bits = nullptr;
        qsizetype bytesPerLine = 0;
        QRect rect; // where it lies in the picture
        int bytesPerPixel = 4; // or 3: the same order without the fourth byte
    };
    // Rows [begin, end) of the result into `destination` (Format_RGB32), from pieces that
    // between them hold every pixel of the crop those rows read.
    void scaleRows(std::span<const Piece> pieces, bool redFirst, int begin, int end, uchar *destination,
                   qsizetype bytesPerLine) const;

private:
    struct Taps {
        int first = 0;
        int count = 0;
        size_t weights = 0; // where its weights start
    };
    static void taps(int start, int length, int target, std::vector<Taps> &out, std::vector<int> &weights);

    QSize m_target;
    QRect m_crop;
    std::vector<Taps> m_rows, m_columns;
    std::vector<int> m_rowWeights, m_columnWeights;
};

// The whole of a picture of `picture`'s size, lying in `source`, scaled as scaledToFill()
// scales it into `destination`: the rows of a Format_RGB32 picture of `target`. Large
// targets on several threads, a band of rows each.
bool scalePieceToFill(const FillScaler::Piece &source, QSize picture, bool redFirst, QSize target, uchar *destination,
                      qsizetype bytesPerLine);

} // namespace Platform
