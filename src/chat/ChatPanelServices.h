#pragma once

#include "annotation/DrawingState.h"
#include "capture/platform/DesktopServices.h"
#include "chat/FileTransfer.h"
#include "common/LogSink.h"
#include "protocol/DispatchEffects.h"
#include "protocol/QuestionRegistry.h"

#include <QImage>
#include <QString>

#include <functional>

namespace pelmo {

/// What the chat panel uses of the client session; the layer above fills it. Every reference
/// outlives the panel.
struct ChatPanelServices {
    LinkControl& link;
    QuestionRegistry& questions; ///< QuestionList, PrivateIdList, CurrentPrivateID, CurrentQuestionIndex
    DrawingState& drawing;       ///< CurrentDrawInfo, DrawList
    FileTransfer& transfers;
    DesktopServices& desktop;
    LogSink& log;
    QString UserSaveDir;                    ///< ends with a separator
    QString DownloadDir;                    ///< ends with a separator
    std::function<QString()> writerName;    ///< WriterName as it is now
    std::function<QString()> workPage;      ///< WorkPage as it is now
    std::function<QImage()> currentCapture; ///< the capture component's picture
    std::function<void()> addNewBadge;      ///< badges the question just sent
    std::function<bool()> sideMenuShown;    ///< true while the side menu column is out
    std::function<void()> btnMenuClick;     ///< slides the side menu column
};

} // namespace pelmo
