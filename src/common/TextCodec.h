#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

#include <optional>
#include <string_view>

namespace pelmo {

/// The most a packed text may inflate to (UTF-8 bytes). Far above any real message; a text that
/// inflates further is refused, so that a small forged text cannot take the client's memory.
inline constexpr qsizetype kMaxInflatedText = qsizetype{64} * 1024 * 1024;

/// Packs a text for a string field: UTF-8 bytes, one zlib stream at level 9, standard Base64
/// with CR LF after every 76 characters of complete groups. Empty text gives empty text.
QString EncodeText(const QString& text);

/// Reverses EncodeText. Every character outside the Base64 alphabet is skipped, so line breaks,
/// quotes or stray characters do not matter. Throws ZlibError when the bytes are not one zlib
/// stream, ZlibLimitError (naming the limit) when they inflate past kMaxInflatedText.
QString DecodeText(const QString& text);

/// DecodeText up to its last step: the packed UTF-8 bytes, not yet turned into text. For layers
/// whose next reader takes bytes (JSON, another Base64 text), so that no text is made in between.
/// Empty input gives empty bytes; throws as DecodeText does.
QByteArray decodeTextBytes(QByteArrayView packed);
QByteArray decodeTextBytes(QStringView packed);

/// UTF-8 bytes as text; invalid sequences become U+FFFD. Unlike QString::fromUtf8, a leading
/// U+FEFF is kept: in a decoded string it is data, not a byte-order mark.
QString textFromUtf8(std::string_view bytes);

/// `bytes` as they are when they are well-formed UTF-8, otherwise the UTF-8 of textFromUtf8(bytes)
/// (each invalid sequence U+FFFD): the bytes a decoded text has once it is text, without making it.
QByteArray wellFormedUtf8(QByteArray bytes);

/// Base64 of `bytes` with CR LF after every 19th complete four-character group.
QByteArray base64WithLineBreaks(const QByteArray& bytes);

/// Base64 decoding that skips every character outside the alphabet, the fill character "="
/// included, and decodes the rest as one run of 6-bit values (a last incomplete byte is dropped):
/// the bytes QByteArray::fromBase64 gives in its default mode, about fifteen times as fast.
QByteArray base64Lenient(QByteArrayView text);
/// The same on UTF-16 text: a unit outside ASCII is outside the alphabet, as its Latin-1 form would be.
QByteArray base64Lenient(QStringView text);

/// Where `text` first departs from Base64 as the codecs write it (alphabet characters in whole
/// groups of four, "=" fill only in the last group, CR LF between lines): the offset of the first
/// character that does not belong, or the text's length when its last group is incomplete.
/// Nothing when the text is well-formed. The decoders are lenient; this tells a caller whose
/// decoding failed whether the Base64 text or the stream inside it is to blame.
std::optional<qsizetype> base64FlawAt(QByteArrayView text);

} // namespace pelmo
