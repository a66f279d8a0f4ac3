#pragma once

#include <cstdint>

namespace pelmo {

/// Request codes carried in TQuestion::FRequest.
enum RequestCode : std::int32_t {
    rqChat = 0,
    rqAnswer = 1,
    rqApply = 2,
    rqAssign = 5,
    rqRelease = 7,
    rqNewQuestion = 8,
    rqClearKnowledge = 10000,
    rqBitmap = 20001,
    rqDisconnect = 30000,
    rqDisconnectRelease = 30001,
    rqVersionCheck = 40000,
    rqKnowledge = 50000,
    rqKnowledge2 = 50001, ///< handled exactly like rqKnowledge
    rqKnowledgeEnd = 50003,
    rqVersionOk = 50004,
    rqPrivateId = 60000,
};

} // namespace pelmo
