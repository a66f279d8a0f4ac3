#pragma once

#include "common/LogSink.h"
#include "protocol/DispatchEffects.h"
#include "protocol/QuestionRegistry.h"
#include "protocol/TQuestion.h"

#include <QString>

#include <functional>
#include <optional>
#include <string_view>

namespace pelmo {

/// Turns each received line into a record and acts on its request code. Runs on the reader
/// thread. A line that does not decode propagates its failure to the read loop, which drops the
/// connection. A record whose step fails (content that does not read or passes a limit, a picture
/// that cannot be stored) is logged and skipped: reconnecting would only bring it back.
class ReceiveDispatcher {
public:
    /// `lastChatLine` returns the newest chat line of chat content and throws when it has none.
    ReceiveDispatcher(QuestionRegistry& registry, DispatchEffects& effects, LinkControl& link, LogSink& log,
                      QString ownVersion, std::function<QString(const QString& chatContent)> lastChatLine);

    /// Decodes and dispatches one line. Throws WireDecodeError when the line is not a JSON object.
    void handleLine(std::string_view line);
    /// Acts on one record; never throws.
    void dispatch(TQuestion record);

private:
    void dispatchStep(TQuestion record);
    void skipped(std::int32_t request, std::int32_t privateId, const char* reason);
    /// Stores the record's content as the conversation of its question; returns the newest line
    /// when that question is the one shown, nothing otherwise (also for an unknown private ID).
    std::optional<QString> storeConversation(const TQuestion& record);
    void onChat(const TQuestion& record);
    void onAnswer(const TQuestion& record);
    void onVersionCheck(TQuestion record);
    void onKnowledgeEnd();
    void onPrivateId(std::int32_t privateId);

    QuestionRegistry& m_registry;
    DispatchEffects& m_effects;
    LinkControl& m_link;
    LogSink& m_log;
    QString m_ownVersion;
    std::function<QString(const QString&)> m_lastChatLine;
    bool m_privateIdReceived = false; ///< a box of the user's has had its ID (reader thread only)
};

} // namespace pelmo
