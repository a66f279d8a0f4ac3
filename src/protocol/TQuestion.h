#pragma once

#include <QDateTime>
#include <QString>

#include <cstdint>

namespace pelmo {

/// The one message record exchanged with the help server, in both directions. A plain value
/// type: the fields are its properties; only the private ID is written through SetPrivateID.
/// The field order is the member order of every wire line the client writes.
class TQuestion {
public:
    QString FWriter;
    QString FWorkPage;
    std::int32_t FNumberUsers = 0;
    std::int32_t FRequest = 0;
    QString FBgSvFlNm;
    QString FContext;
    QString FFileVersion;
    std::int32_t FPrivateID = 0;
    float FAlertLeft = 0.0F;
    float FAlertTop = 0.0F;
    float FFirstLeft = -1.0F;
    float FFirstTop = -1.0F;
    float FFirstRight = -1.0F;
    float FFirstBottom = -1.0F;
    std::int32_t FAssignID = 0;
    bool FDeleteKnlg = false;
    bool FFirstTime = true;

    /// Resets every field for a new request; FBgSvFlNm and FFileVersion keep their values.
    void clear();

    /// Stores the private ID. When FBgSvFlNm is still empty it also becomes
    /// "<id>_yymmddhhnnsszzz.bmp" from `now`; a non-empty name is never replaced.
    void SetPrivateID(std::int32_t id, const QDateTime& now);
    void SetPrivateID(std::int32_t id) { SetPrivateID(id, QDateTime::currentDateTime()); }

    bool operator==(const TQuestion&) const = default;
};

} // namespace pelmo
