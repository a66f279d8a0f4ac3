#pragma once

#include "app/ProcessObjects.h"
#include "capture/platform/DesktopServices.h"
#include "protocol/DispatchEffects.h"

#include <QWidget>

namespace pelmo {

/// The main window's side of a dispatch step. Called on the reader thread: settings are read
/// from their shared copies, and window effects are queued to the UI thread.
class WindowEffects final : public DispatchEffects {
public:
    WindowEffects(QWidget& window, ProcessObjects& objects, DesktopServices& desktop, QString executablePath);

    bool managerMode() const override;
    QString writerFieldText() const override;
    QString workPage() const override;

    void addChatBubble(ChatSide side, const QString& line) override;
    void addAnswerToCurrentBox(const QString& line) override;
    void storeReceivedPicture(const QString& bitmapText) override;
    FloatRect drawKnowledgeBadge(const QString& decodedContext, int tag) override;
    void drawKnowledge() override;
    void saveOverlayPicture() override;
    void handOffUpdate() override;
    void clearChatView() override;

private:
    QWidget& m_window;
    ProcessObjects& m_objects;
    DesktopServices& m_desktop;
    QString m_executablePath;
};

} // namespace pelmo
