#pragma once

// A real chat panel for tests of the parts around it, with everything it uses standing by: a
// link that sends nothing, an empty registry, the display-less desktop and a file server that
// refuses every connection.
#include "RecordingEffects.h"
#include "capture/platform/DesktopServicesNull.h"
#include "chat/TfrmChat.h"

#include <QPointer>

namespace pelmo::test {

/// A link whose every record is reported as not sent.
class UnsentLink final : public LinkControl {
public:
    bool SendMsg(TQuestion&, SendReport report = {}) override {
        if (report) {
            report(SendOutcome::NotSent);
        }
        return false;
    }
    void stopReadingAndDisconnect() override {}
};

/// What a chat panel uses, standing by.
class ChatServicesStandIn {
public:
    explicit ChatServicesStandIn(DrawingState& drawing)
        : services{link,
                   registry,
                   drawing,
                   transfers,
                   desktop,
                   log,
                   QString(),
                   QString(),
                   [] { return QStringLiteral("홍길동"); },
                   [] { return QStringLiteral("0811"); },
                   [] { return QImage(); },
                   {},
                   [] { return false; },
                   {}} {}

    UnsentLink link;
    QuestionRegistry registry;
    DesktopServicesNull desktop;
    MemoryLog log;
    FileTransfer transfers{refusingFileServer(), log};
    ChatPanelServices services;

private:
    static FtpSettings refusingFileServer() {
        FtpSettings settings;
        settings.port = 1; // nothing listens there on loopback
        return settings;
    }
};

/// A real chat panel on `parent` with what it uses standing by.
class ChatPanelStandIn : public ChatServicesStandIn {
public:
    ChatPanelStandIn(DrawingState& drawing, QWidget* parent)
        : ChatServicesStandIn(drawing), panel(*new TfrmChat(services, parent)), m_panel(&panel) {}
    /// The panel goes first when its parent is still there: it uses what is kept here.
    ~ChatPanelStandIn() { delete m_panel.data(); }
    ChatPanelStandIn(const ChatPanelStandIn&) = delete;
    ChatPanelStandIn& operator=(const ChatPanelStandIn&) = delete;

    TfrmChat& panel; ///< owned by its parent widget

private:
    QPointer<TfrmChat> m_panel;
};

} // namespace pelmo::test
