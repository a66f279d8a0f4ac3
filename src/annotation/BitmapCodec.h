#pragma once

#include <QByteArrayView>
#include <QImage>
#include <QString>

namespace pelmo {

/// The text form of a picture: Base64 (no line breaks) of a zlib stream at level 6 of the
/// picture's BMP file. Pure ASCII. Throws PictureError for a null picture.
QString EncodeBitmap(const QImage& bitmap);

/// Reverses EncodeBitmap into `bitmap` (Format_RGB32). Characters outside the Base64 alphabet
/// are skipped. Throws ZlibError or PictureError, leaving `bitmap` unchanged, when the text does
/// not hold a well-formed uncompressed BMP file.
void DecodeBitmap(const QString& text, QImage& bitmap);

/// As above, returning a new picture.
QImage DecodeBitmap(const QString& text);

/// DecodeBitmap of text that is still bytes (as a packed "BM" value decodes to): the same
/// picture and the same errors, without making a text of it first.
QImage decodeBitmapBytes(QByteArrayView text);

} // namespace pelmo
