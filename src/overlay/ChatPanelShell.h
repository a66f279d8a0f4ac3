#pragma once

#include "common/UiScale.h"

#include <QWidget>

class QAction;
class QLabel;
class QPushButton;

namespace pelmo {

/// The chat panel's frame as far as the overlay editor lays it out: the chat view area, the
/// manager area with its two menu items, the apply and send buttons, and the preview picture of
/// the current box. Bubbles, sending and transfers are not part of it.
class ChatPanelShell final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kDesignWidth = 615;
    static constexpr int kDesignHeight = 279;
    static constexpr int kChatViewWidth = 321;

    /// Lengths are design units shown times `ui`.
    explicit ChatPanelShell(QWidget* parent = nullptr, UiScale ui = UiScale());

    /// The panel's width with its manager area shown.
    int fullWidth() const { return m_fullWidth; }

    QWidget* chatView() const { return m_chatView; }
    QWidget* managerArea() const { return m_managerArea; }
    QAction* deleteItem() const { return m_deleteItem; }
    QAction* knowledgeItem() const { return m_knowledgeItem; }
    QPushButton* applyButton() const { return m_applyButton; }
    QPushButton* sendButton() const { return m_sendButton; }
    QLabel* previewPicture() const { return m_preview; }
    QWidget* previewFrame() const { return m_previewFrame; }

    /// Removes every bubble from the chat view.
    void clearChatView();
    /// How often the chat view was cleared since the panel was made.
    int chatViewClears() const { return m_clears; }

private:
    int m_fullWidth = kDesignWidth;
    QWidget* m_chatView = nullptr;
    QWidget* m_managerArea = nullptr;
    QAction* m_deleteItem = nullptr;
    QAction* m_knowledgeItem = nullptr;
    QPushButton* m_applyButton = nullptr;
    QPushButton* m_sendButton = nullptr;
    QLabel* m_preview = nullptr;
    QWidget* m_previewFrame = nullptr;
    int m_clears = 0;
};

} // namespace pelmo
