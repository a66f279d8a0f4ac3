#pragma once

#include <QByteArrayView>
#include <QImage>

#include <stdexcept>

namespace pelmo {

/// Raised when bytes that should hold a picture file cannot be turned into a picture.
class PictureError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// The largest width or height accepted from a picture file. A capture of a large monitor fits;
/// a forged header asking for gigabytes does not.
inline constexpr int kMaxPictureSide = 16384;

/// How many bytes a BMP file may hold past what its headers ask for (padding, a colour profile
/// after the rows).
inline constexpr qsizetype kBmpTrailingAllowance = qsizetype{1} << 20;

/// Inflates a zlib stream that holds a BMP file, reading the file's headers as soon as they are
/// out: the stream may inflate to no more than the picture those headers describe (at most
/// kMaxPictureSide on each side) plus kBmpTrailingAllowance. Throws PictureError when the headers
/// are not a BMP file's or the data goes on past them, ZlibError when the stream is corrupt.
QByteArray inflateBmpFile(QByteArrayView zlibStream);

/// Reads an uncompressed Windows BMP file (any header variant, 1 to 32 bits per pixel) into a
/// Format_RGB32 image. The header, the dimensions and the byte count are checked before the
/// pixels are decoded, because the image library accepts truncated files silently.
/// Throws PictureError with the reason when the bytes are not such a file.
QImage decodeBmpFile(QByteArrayView bytes);

/// Reads a BMP (checked as above) or PNG file into a Format_RGB32 image. Throws PictureError.
QImage decodePictureFile(QByteArrayView bytes);

/// The image as a BMP file, the way the image library streams it (24 bits per pixel).
QByteArray encodeBmpFile(const QImage& image);

} // namespace pelmo
