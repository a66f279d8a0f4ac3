#pragma once

// A server session on the test's thread, standing in for the window: a registry, recorded window
// effects, the log in memory and error reports collected. The help server is a peer on loopback.
#include "RecordingEffects.h"
#include "ScriptedPeer.h"
#include "common/ReportError.h"
#include "common/TextCodec.h"
#include "protocol/RequestCode.h"
#include "protocol/ServerConnection.h"
#include "protocol/WireCodec.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>

namespace pelmo::test {

using namespace std::chrono_literals;

inline std::string line(const TQuestion& q) { return encodeQuestion(q) + "\r\n"; }

/// A known question `id` as the server sends it: its record, then its conversation.
inline std::string knownQuestionLines(std::int32_t id) {
    TQuestion record;
    record.FPrivateID = id;
    record.FRequest = rqKnowledge;
    record.FContext = EncodeText(QStringLiteral("question %1").arg(id));
    std::string lines = line(record);
    record.FRequest = rqKnowledge2;
    record.FContext = QStringLiteral("conversation %1").arg(id);
    return lines + line(record);
}

inline TQuestion privateIdAnswer(std::int32_t id) {
    TQuestion q;
    q.FRequest = rqPrivateId;
    q.FPrivateID = id;
    return q;
}

class ServerConnectionTest : public ::testing::Test {
protected:
    void SetUp() override {
        previousSink = installReportSink([this](const QString& message, const char*, int) {
            const std::lock_guard lock(reportMutex);
            reports << message;
        });
    }
    void TearDown() override {
        connection.reset();
        installReportSink(previousSink);
    }

    ServerConnection::Settings settingsFor(std::uint16_t port, std::chrono::milliseconds retry = 5000ms) {
        ServerConnection::Settings settings;
        settings.endpoint = {"127.0.0.1", port};
        settings.ownVersion = "1.0.0.95";
        settings.lastChatLine = [](const QString& content) { return content; };
        settings.retryInterval = retry;
        return settings;
    }

    void start(const ServerConnection::Settings& settings) {
        connection = std::make_unique<ServerConnection>(settings, registry, effects, log);
        connection->enableConnectTimer();
    }

    void start(std::chrono::milliseconds retry = 5000ms) { start(settingsFor(peer.port(), retry)); }

    // Closes as the window does: closing flag, disconnect request, then the session goes.
    void closeAsTheWindowDoes() {
        TQuestion current;
        connection->setClosing();
        connection->btn_disconnectClick(current);
        connection.reset();
    }

    bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout = 10s) {
        return pumpUntil(done, timeout);
    }

    bool accepted(int count) {
        return waitFor([&] { return peer.acceptCount() >= count; });
    }

    // The client has handled everything sent so far once it has taken the answer to a request.
    void sync(std::int32_t marker) {
        registry.idRequests().requested();
        peer.send(line(privateIdAnswer(marker)));
        ASSERT_TRUE(waitFor([&] { return registry.currentPrivateId() == marker; }));
    }

    ScriptedPeer peer;
    QuestionRegistry registry;
    RecordingEffects effects;
    MemoryLog log;
    std::unique_ptr<ServerConnection> connection;
    std::mutex reportMutex;
    QStringList reports;
    ReportSink previousSink;
};

} // namespace pelmo::test
