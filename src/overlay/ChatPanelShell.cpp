/*
 * Builds the chat panel's child widgets at design sizes passed through ui. The chat view fills the
 * left kChatViewWidth units and the manager area the rest. The send and apply buttons sit side by
 * side at the chat view's bottom-right.
 */
#include "overlay/ChatPanelShell.h"

#include <QAction>
#include <QLabel>
#include <QPushButton>

namespace pelmo {

ChatPanelShell::ChatPanelShell(QWidget* parent, UiScale ui) : QWidget(parent), m_fullWidth(ui(kDesignWidth)) {
    setObjectName(QStringLiteral("frmChat1"));
    resize(ui(kDesignWidth), ui(kDesignHeight));
    setAutoFillBackground(true);

    m_chatView = new QWidget(this);
    m_chatView->setObjectName(QStringLiteral("kschtvwChat"));
    m_chatView->setGeometry(0, 0, ui(kChatViewWidth), ui(kDesignHeight));

    m_managerArea = new QWidget(this);
    m_managerArea->setObjectName(QStringLiteral("pnlManager"));
    m_managerArea->setGeometry(ui(QRect(kChatViewWidth, 0, kDesignWidth - kChatViewWidth, kDesignHeight)));
    m_deleteItem = new QAction(QStringLiteral("삭제"), m_managerArea);
    m_deleteItem->setObjectName(QStringLiteral("mniDelete"));
    m_knowledgeItem = new QAction(QStringLiteral("지식 관리"), m_managerArea);
    m_knowledgeItem->setObjectName(QStringLiteral("mniKnowledge"));
    m_managerArea->addAction(m_deleteItem);
    m_managerArea->addAction(m_knowledgeItem);
    // With ActionsContextMenu, a right-click on the manager area offers its two actions as the
    // context menu.
    m_managerArea->setContextMenuPolicy(Qt::ActionsContextMenu);
    m_preview = new QLabel(m_managerArea);
    m_preview->setObjectName(QStringLiteral("imgSelect"));
    m_previewFrame = new QWidget(m_preview);
    m_previewFrame->setObjectName(QStringLiteral("slctn1"));

    m_sendButton = new QPushButton(QStringLiteral("전송"), m_chatView);
    m_sendButton->setObjectName(QStringLiteral("btnSend"));
    // Send spans design x 292 to 319 and apply spans 261 to 290, both starting 50 units above the
    // panel's bottom.
    m_sendButton->setGeometry(ui(QRect(kChatViewWidth - 29, kDesignHeight - 50, 27, 29)));
    m_applyButton = new QPushButton(QStringLiteral("적용"), m_chatView);
    m_applyButton->setObjectName(QStringLiteral("btnApply"));
    m_applyButton->setGeometry(ui(QRect(kChatViewWidth - 60, kDesignHeight - 50, 29, 29)));
}

void ChatPanelShell::clearChatView() { ++m_clears; }

} // namespace pelmo
