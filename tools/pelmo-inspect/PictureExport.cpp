#include "PictureExport.h"

#include "common/Rounding.h"

#include <QDir>
#include <QPainter>
#include <QPen>

#include <algorithm>
#include <cmath>

namespace pelmo::inspect {

PictureExport::PictureExport(QString folder, std::optional<QImage> capture)
    : m_folder(std::move(folder)), m_capture(std::move(capture)) {}

QString PictureExport::save(const QImage& picture, const QString& name, ExportedFiles& files) const {
    QString path = QDir(m_folder).filePath(name);
    if (!picture.save(path, "PNG")) {
        files.failures.push_back(QStringLiteral("cannot write %1").arg(path));
        return {};
    }
    return path;
}

ExportedFiles PictureExport::write(const Inspection& item) const {
    // Names come from numbers only, never from the input's text, so nothing can point elsewhere.
    const QString stem =
        item.record ? QString::number(item.record->FPrivateID) : QStringLiteral("line%1").arg(item.line);
    ExportedFiles files;
    files.boxes.resize(item.boxes.size());
    for (std::size_t i = 0; i < item.boxes.size(); ++i) {
        const BoxView& box = item.boxes[i];
        if (!box.picture.isNull()) {
            files.boxes[i] = save(box.picture, QStringLiteral("%1-%2.png").arg(stem).arg(box.number), files);
        }
    }
    if (!item.picture.isNull()) {
        files.picture = save(item.picture, stem + QStringLiteral("-picture.png"), files);
    }
    const bool anyRectangle =
        std::any_of(item.boxes.begin(), item.boxes.end(), [](const BoxView& box) { return box.stored.has_value(); });
    if (m_capture && anyRectangle) {
        files.marked = save(marked(*m_capture, item), stem + QStringLiteral("-marked.png"), files);
    }
    return files;
}

QImage PictureExport::marked(const QImage& capture, const Inspection& item) {
    QImage copy = capture.convertToFormat(QImage::Format_RGB32);
    QPainter painter(&copy);
    for (const BoxView& box : item.boxes) {
        if (!box.stored) {
            continue;
        }
        const CompactJsonMembers& s = *box.stored;
        // At least two pixels wide, so a thin box still shows; always opaque.
        const float thickness = std::isfinite(s.Th) ? std::clamp(s.Th, 2.0F, 64.0F) : 2.0F;
        QPen pen(QColor::fromRgb(s.C | 0xFF000000U));
        pen.setWidth(roundHalfEven(thickness));
        pen.setJoinStyle(Qt::MiterJoin);
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        // The fragment covers columns L to R - 1 and rows T to B - 1; the outline lies on them.
        // Coordinates from the input are kept near the picture, so no arithmetic can overflow.
        const auto clampNear = [](long long v, int size) {
            return static_cast<int>(std::clamp(v, -100LL, size + 100LL));
        };
        painter.drawRect(QRect(QPoint(clampNear(s.L, copy.width()), clampNear(s.T, copy.height())),
                               QPoint(clampNear(s.R - 1LL, copy.width()), clampNear(s.B - 1LL, copy.height()))));
    }
    return copy;
}

} // namespace pelmo::inspect
