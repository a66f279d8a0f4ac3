#pragma once

#include <cstdint>
#include <string_view>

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

/// The code's name as written above ("rqKnowledge" for both knowledge codes); empty for a code
/// the client does not know.
constexpr std::string_view requestName(std::int32_t code) {
    switch (code) {
    case rqChat: return "rqChat";
    case rqAnswer: return "rqAnswer";
    case rqApply: return "rqApply";
    case rqAssign: return "rqAssign";
    case rqRelease: return "rqRelease";
    case rqNewQuestion: return "rqNewQuestion";
    case rqClearKnowledge: return "rqClearKnowledge";
    case rqBitmap: return "rqBitmap";
    case rqDisconnect: return "rqDisconnect";
    case rqDisconnectRelease: return "rqDisconnectRelease";
    case rqVersionCheck: return "rqVersionCheck";
    case rqKnowledge:
    case rqKnowledge2: return "rqKnowledge";
    case rqKnowledgeEnd: return "rqKnowledgeEnd";
    case rqVersionOk: return "rqVersionOk";
    case rqPrivateId: return "rqPrivateId";
    default: return {};
    }
}

} // namespace pelmo
