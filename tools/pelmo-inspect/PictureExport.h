#pragma once

#include "Inspection.h"

#include <QImage>
#include <QString>

#include <optional>
#include <vector>

namespace pelmo::inspect {

/// The files written for one item; empty names where nothing was written.
struct ExportedFiles {
    std::vector<QString> boxes; ///< one per box, in box order
    QString picture;            ///< a picture carried on its own (rqBitmap, a picture value)
    QString marked;             ///< the capture with the item's boxes outlined
    std::vector<QString> failures;
};

/// Writes the pictures of each item as PNG files into one folder, named by the record's private
/// ID (or "line<N>" without a record) and the box number: "17-1.png", "17-picture.png", and with
/// a capture "17-marked.png", the capture with each box outlined in its colour.
class PictureExport {
public:
    /// `capture`: the picture the boxes were drawn on, or nothing for no marked copies.
    PictureExport(QString folder, std::optional<QImage> capture);

    ExportedFiles write(const Inspection& item) const;

    /// Outlines each box of `item` that has a rectangle on a copy of `capture`.
    static QImage marked(const QImage& capture, const Inspection& item);

private:
    QString save(const QImage& picture, const QString& name, ExportedFiles& files) const;

    QString m_folder;
    std::optional<QImage> m_capture;
};

} // namespace pelmo::inspect
