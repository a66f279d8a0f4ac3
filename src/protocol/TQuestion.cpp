/*
 * Resets a record to its defaults while keeping the picture file name and file version, and stores
 * the private ID, naming a missing picture file after that ID and a timestamp.
 */
#include "protocol/TQuestion.h"

namespace pelmo {

void TQuestion::clear() {
    TQuestion fresh;
    fresh.FBgSvFlNm = FBgSvFlNm;
    fresh.FFileVersion = FFileVersion;
    fresh.FPrivateID = -1;
    fresh.FAlertLeft = -1.0F;
    fresh.FAlertTop = -1.0F;
    *this = fresh;
}

void TQuestion::SetPrivateID(std::int32_t id, const QDateTime& now) {
    FPrivateID = id;
    if (FBgSvFlNm.isEmpty()) {
        FBgSvFlNm = QString::number(id) + now.toString(QStringLiteral("_yyMMddHHmmsszzz")) + QStringLiteral(".bmp");
    }
}

} // namespace pelmo
