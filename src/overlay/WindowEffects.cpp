#include "overlay/WindowEffects.h"

#include "annotation/BitmapCodec.h"
#include "annotation/TDrawInfo.h"
#include "app/UpdateHandOff.h"
#include "chat/TUIThread.h"
#include "chat/TfrmChat.h"
#include "common/PictureFile.h"
#include "overlay/KnowledgeDisplay.h"

#include <QMessageBox>
#include <QSaveFile>

namespace pelmo {

WindowEffects::WindowEffects(QWidget& window, ClientSession& session) : m_window(window), m_session(session) {}

bool WindowEffects::managerMode() const { return m_session.Fields.managerMode(); }
QString WindowEffects::writerFieldText() const { return m_session.Fields.writerField(); }
QString WindowEffects::workPage() const { return m_session.Fields.workPage(); }

void WindowEffects::attachChat(TfrmChat& panel, TUIThread& updater, DrawingState& drawing) {
    m_panel = &panel;
    m_updater = &updater;
    m_drawing = &drawing;
}

void WindowEffects::addChatBubble(ChatSide side, const QString& line) {
    if (m_updater != nullptr) {
        m_updater->handOver(side == ChatSide::Left ? atAddChatLeft : atAddChatRight, line);
    }
}

void WindowEffects::addAnswerToCurrentBox(const QString& line) {
    // The boxes belong to the UI thread; the window outlives the reader.
    DrawingState* drawing = m_drawing;
    m_mailbox.poster()([drawing, line] {
        if (drawing != nullptr && drawing->CurrentDrawInfo != nullptr) {
            drawing->CurrentDrawInfo->AddMsg(line);
        }
    });
}

void WindowEffects::storeReceivedPicture(const QString& bitmapText) {
    // The picture is checked while it is decoded; a broken one fails the dispatch step.
    const QByteArray bmp = encodeBmpFile(DecodeBitmap(bitmapText));
    QSaveFile file(m_session.Folders.UserSaveDir + m_session.Fields.workPage());
    if (!file.open(QIODevice::WriteOnly) || file.write(bmp) != bmp.size() || !file.commit()) {
        throw std::runtime_error("cannot store the received picture: " + file.errorString().toStdString());
    }
}
void WindowEffects::attachKnowledge(KnowledgeDisplay& display) { m_knowledge = &display; }

void WindowEffects::holdWaits() {
    // The log says why the badges come only once the window is up.
    m_ui.hold([log = &m_session.Log] {
        log->addLog(
            QStringLiteral("[TfrmMain.IdThreadComponentRun] the knowledge display waits for the end of start-up"));
    });
}
void WindowEffects::resumeWaits() { m_ui.resume(); }
void WindowEffects::releaseWaits() { m_ui.cancel(); }

std::unique_ptr<KnowledgeFound> WindowEffects::findKnowledge(const std::vector<KnowledgeQuestion>& questions,
                                                             int shownTag) {
    struct CaptureNow {
        qint64 key = 0;
        int scalePercent = 100;
        QImage copy; ///< a copy of its own, only when the search is not prepared yet
        bool questionOpen = false;
    };
    ClientSession* session = &m_session;
    KnowledgeDisplay* display = m_knowledge;
    const CaptureNow now = m_ui.run<CaptureNow>([session, display] {
        const QImage& capture = session->ScreenCapture.Bitmap();
        CaptureNow taken{
            capture.cacheKey(), session->ScreenScalePercent, {}, display != nullptr && display->hasOpenQuestion()};
        if (!session->KnowledgeSearches.holds(taken.key, taken.scalePercent)) {
            taken.copy = capture.copy();
        }
        return taken;
    });
    const std::shared_ptr<const CaptureSearch> search =
        m_session.KnowledgeSearches.forCapture(now.key, now.scalePercent, [&now] { return now.copy; });
    std::unique_ptr<KnowledgeFound> found =
        findKnowledgeOnCapture(*search, questions, shownTag, &m_session.KnowledgeReadings);
    found->keepsOpenQuestion = now.questionOpen;
    return found;
}

void WindowEffects::showKnowledge(std::unique_ptr<KnowledgeFound> found) {
    if (dynamic_cast<FoundOnCapture*>(found.get()) == nullptr) {
        throw std::logic_error("the knowledge to show was not found by this window");
    }
    // Shared, so that the queued call can be copied; it ends with the call or with the wait.
    const std::shared_ptr<FoundOnCapture> ours(static_cast<FoundOnCapture*>(found.release()));
    KnowledgeDisplay* display = m_knowledge;
    if (display == nullptr) {
        throw UiWaitCancelled();
    }
    m_ui.run<bool>([display, ours] {
        display->showKnowledge(*ours);
        return true;
    });
}
void WindowEffects::clearChatView() {
    if (m_panel != nullptr) {
        m_panel->clearChatView();
    }
}

void WindowEffects::handOffUpdate() {
    const InstallationSettings& installation = m_session.Installation;
    const bool started = LaunchAutoUpdate(m_session.desktop(), m_session.Log, m_session.executablePath(),
                                          installation.fileServerHost, QString::number(installation.fileServerPort),
                                          installation.updateUser, installation.updatePassword);
    // Closing is a window operation: it runs the normal shutdown on the UI thread.
    m_mailbox.poster()([window = &m_window, session = &m_session, started] {
        if (started || session->terminationRequested()) {
            window->close();
            return;
        }
        // Without an updater the user must learn why the client goes and whom to ask; the box
        // is not run in a nested loop, so the close follows its answer.
        auto* box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Orvane Pelmo"),
                                    askAdministratorToUpdateMessage(), QMessageBox::Ok, window);
        box->setObjectName(QStringLiteral("msgUpdateByAdministrator"));
        box->setAttribute(Qt::WA_DeleteOnClose);
        QObject::connect(box, &QDialog::finished, window, &QWidget::close);
        QObject::connect(session, &ClientSession::terminating, box, &QDialog::reject);
        box->open();
    });
}

} // namespace pelmo
