// Writers for the two file formats the help pictures are kept in: uncompressed Windows bitmaps and a
// Windows icon container holding one PNG image.
#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>

namespace pictures {

/// Bits per pixel of an uncompressed Windows bitmap.
enum class BitmapDepth { kBits24 = 24, kBits32 = 32 };

/// The bytes of an uncompressed (BI_RGB) bitmap of `image`: 14-byte file header, 40-byte information
/// header, rows bottom-up padded to 4 bytes, 2835 pixels per metre; a 32-bit pixel's fourth byte is 255.
QByteArray bitmap_file_bytes(const QImage& image, BitmapDepth depth);

/// The bytes of an icon container with one entry whose image is `image` (at most 256 x 256) as an
/// 8-bit RGBA PNG.
QByteArray icon_file_bytes(const QImage& image);

/// Writes `bytes` to `path`, replacing the file; false when it cannot be written completely.
bool write_file(const QString& path, const QByteArray& bytes);

}  // namespace pictures
