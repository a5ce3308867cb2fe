/*
 * Serializes images byte by byte into two Windows formats. bitmap_file_bytes puts BMP file and
 * information headers in front of the rows laid out by bitmap_pixel_rows. icon_file_bytes wraps
 * the PNG encoding from png_bytes in a one-entry icon directory. Every multi-byte field goes
 * through put_u16 or put_u32, lowest byte first. write_file writes through QSaveFile, so an
 * existing file is replaced only when the commit succeeds.
 */
#include "picture_files.h"

#include <QBuffer>
#include <QFile>
#include <QSaveFile>
#include <cstdint>

namespace pictures {
namespace {

constexpr int kFileHeaderBytes = 14;
constexpr int kInfoHeaderBytes = 40;
constexpr int kPixelsPerMetre = 2835;  // 72 dots per inch
constexpr std::uint32_t kBiRgb = 0;
constexpr int kIconDirectoryBytes = 6;
constexpr int kIconEntryBytes = 16;
constexpr int kLargestIconSide = 256;  // stored as 0 in the entry's one-byte width and height

// Both formats are little-endian throughout.
void put_u16(QByteArray& out, std::uint16_t v) {
    out.append(char(v & 0xff));
    out.append(char(v >> 8));
}

void put_u32(QByteArray& out, std::uint32_t v) {
    // Lowest byte first: 0x12345678 is written as 78 56 34 12.
    for (int shift = 0; shift < 32; shift += 8) out.append(char((v >> shift) & 0xff));
}

int padded_row_bytes(int width, BitmapDepth depth) {
    const int bytes = width * (int(depth) / 8);
    // Rows are rounded up to a multiple of 4 bytes: a width of 466 at 24 bits needs 1398 bytes,
    // padded to 1400; 32-bit rows never need padding.
    return (bytes + 3) / 4 * 4;
}

QByteArray bitmap_pixel_rows(const QImage& image, BitmapDepth depth) {
    // The conversion lets every pixel be read as one QRgb, whatever the input format.
    const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
    const int row_bytes = padded_row_bytes(rgb.width(), depth);
    QByteArray rows;
    rows.reserve(row_bytes * rgb.height());
    // The bottom row is written first, matching the positive height stored in the header.
    for (int y = rgb.height() - 1; y >= 0; --y) {
        const auto* line = reinterpret_cast<const QRgb*>(rgb.constScanLine(y));
        const qsizetype row_start = rows.size();
        for (int x = 0; x < rgb.width(); ++x) {
            // Each pixel is stored as blue, green, red, followed by 255 when the depth is 32 bits.
            rows.append(char(qBlue(line[x])));
            rows.append(char(qGreen(line[x])));
            rows.append(char(qRed(line[x])));
            if (depth == BitmapDepth::kBits32) rows.append(char(255));
        }
        while (rows.size() - row_start < row_bytes) rows.append('\0');
    }
    return rows;
}

QByteArray png_bytes(const QImage& image) {
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.convertToFormat(QImage::Format_ARGB32).save(&buffer, "PNG");
    return png;
}

}  // namespace

QByteArray bitmap_file_bytes(const QImage& image, BitmapDepth depth) {
    const QByteArray rows = bitmap_pixel_rows(image, depth);
    // The pixel data begins right after the 54 bytes of headers, since there is no palette.
    const std::uint32_t offset = kFileHeaderBytes + kInfoHeaderBytes;
    QByteArray out;
    out.reserve(int(offset) + rows.size());
    out.append("BM");
    // The file-size field is the header bytes plus the padded rows.
    put_u32(out, offset + std::uint32_t(rows.size()));
    put_u32(out, 0);  // two reserved words
    put_u32(out, offset);
    put_u32(out, kInfoHeaderBytes);
    put_u32(out, std::uint32_t(image.width()));
    put_u32(out, std::uint32_t(image.height()));  // positive: rows bottom-up
    put_u16(out, 1);                              // planes
    put_u16(out, std::uint16_t(depth));
    put_u32(out, kBiRgb);
    put_u32(out, std::uint32_t(rows.size()));
    put_u32(out, kPixelsPerMetre);
    put_u32(out, kPixelsPerMetre);
    put_u32(out, 0);  // colours used: no palette
    put_u32(out, 0);  // important colours: all
    out.append(rows);
    return out;
}

QByteArray icon_file_bytes(const QImage& image) {
    // Q_ASSERT checks the size only in debug builds.
    Q_ASSERT(image.width() <= kLargestIconSide && image.height() <= kLargestIconSide);
    const QByteArray png = png_bytes(image);
    QByteArray out;
    put_u16(out, 0);  // reserved
    put_u16(out, 1);  // type: icon
    put_u16(out, 1);  // one entry
    // A one-byte field cannot hold 256, so that side is written as 0; smaller sides are written as
    // they are.
    out.append(char(image.width() == kLargestIconSide ? 0 : image.width()));
    out.append(char(image.height() == kLargestIconSide ? 0 : image.height()));
    out.append('\0');  // no palette
    out.append('\0');  // reserved
    put_u16(out, 1);   // colour planes
    put_u16(out, 32);  // bits per pixel
    put_u32(out, std::uint32_t(png.size()));
    // The PNG starts right after the 6-byte directory and its single 16-byte entry, at offset 22.
    put_u32(out, kIconDirectoryBytes + kIconEntryBytes);
    out.append(png);
    return out;
}

bool write_file(const QString& path, const QByteArray& bytes) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return false;
    // A short write returns without commit, and QSaveFile then discards the temporary file,
    // leaving any old file in place.
    if (file.write(bytes) != bytes.size()) return false;
    return file.commit();
}

}  // namespace pictures
