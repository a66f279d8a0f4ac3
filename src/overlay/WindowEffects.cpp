#include "overlay/WindowEffects.h"

#include "annotation/BitmapCodec.h"
#include "app/UpdateHandOff.h"
#include "common/PictureFile.h"

#include <QMetaObject>
#include <QSaveFile>

namespace pelmo {

WindowEffects::WindowEffects(QWidget& window, ClientSession& session) : m_window(window), m_session(session) {}

bool WindowEffects::managerMode() const { return m_session.Fields.managerMode(); }
QString WindowEffects::writerFieldText() const { return m_session.Fields.writerField(); }
QString WindowEffects::workPage() const { return m_session.Fields.workPage(); }

// The chat panel and the knowledge display are not part of the window yet: these steps change
// nothing on screen for now.
void WindowEffects::addChatBubble(ChatSide, const QString&) {}
void WindowEffects::addAnswerToCurrentBox(const QString&) {}

void WindowEffects::storeReceivedPicture(const QString& bitmapText) {
    // The picture is checked while it is decoded; a broken one fails the dispatch step.
    const QByteArray bmp = encodeBmpFile(DecodeBitmap(bitmapText));
    QSaveFile file(m_session.Folders.UserSaveDir + m_session.Fields.workPage());
    if (!file.open(QIODevice::WriteOnly) || file.write(bmp) != bmp.size() || !file.commit()) {
        throw std::runtime_error("cannot store the received picture: " + file.errorString().toStdString());
    }
}
FloatRect WindowEffects::drawKnowledgeBadge(const QString&, int) { return {}; }
void WindowEffects::drawKnowledge() {}
void WindowEffects::saveOverlayPicture() {}
void WindowEffects::clearChatView() {}

void WindowEffects::handOffUpdate() {
    const InstallationSettings& installation = m_session.Installation;
    LaunchAutoUpdate(m_session.desktop(), m_session.Log, m_session.executablePath(), installation.fileServerHost,
                     QString::number(installation.fileServerPort), installation.updateUser,
                     installation.updatePassword);
    // Closing is a window operation: it runs the normal shutdown on the UI thread.
    // The window outlives the reader; as the call's context it also drops the call if it is gone.
    QWidget* window = &m_window;
    QMetaObject::invokeMethod(
        window, [window] { window->close(); }, Qt::QueuedConnection);
}

} // namespace pelmo
