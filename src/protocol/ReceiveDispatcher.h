#pragma once

#include "protocol/DispatchEffects.h"
#include "protocol/QuestionRegistry.h"
#include "protocol/TQuestion.h"

#include <QString>

#include <functional>
#include <optional>
#include <string_view>

namespace pelmo {

/// Turns each received line into a record and acts on its request code. Runs on the reader
/// thread; every failure (a line that does not decode, content that does not read) propagates
/// to the read loop, which toggles the connection.
class ReceiveDispatcher {
public:
    /// `lastChatLine` returns the newest chat line of chat content and throws when it has none.
    ReceiveDispatcher(QuestionRegistry& registry, DispatchEffects& effects, LinkControl& link, QString ownVersion,
                      std::function<QString(const QString& chatContent)> lastChatLine);

    void handleLine(std::string_view line);
    void dispatch(TQuestion record);

private:
    /// Stores the record's content as the conversation of its question; returns the newest line
    /// when that question is the one shown, nothing otherwise (also for an unknown private ID).
    std::optional<QString> storeConversation(const TQuestion& record);
    void onChat(const TQuestion& record);
    void onAnswer(const TQuestion& record);
    void onVersionCheck(TQuestion record);
    void onKnowledgeEnd();

    QuestionRegistry& m_registry;
    DispatchEffects& m_effects;
    LinkControl& m_link;
    QString m_ownVersion;
    std::function<QString(const QString&)> m_lastChatLine;
};

} // namespace pelmo
