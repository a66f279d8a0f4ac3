#pragma once

#include "app/AppFolders.h"
#include "app/SessionFields.h"
#include "app/SessionLog.h"
#include "app/StartupSettings.h"
#include "capture/TScreenCapture.h"
#include "protocol/QuestionRegistry.h"
#include "protocol/TQuestion.h"

#include <atomic>
#include <memory>

namespace pelmo {

/// The process-wide objects of one client session, owned in one place (the main window) and
/// handed by reference to the parts that use them.
struct ProcessObjects {
    TQuestion CurrentQuestion;
    QuestionRegistry Questions; ///< QuestionList, PrivateIdList, CurrentPrivateID, CurrentQuestionIndex
    SessionFields Fields;       ///< WorkPage, ManagerMode and the writer field, shared with the reader
    QString WriterName;
    std::atomic<bool> ClosingFlag{false};
    int ScreenScalePercent = 100;
    /// The picture of the work program every reading part copies from; made at start-up.
    std::unique_ptr<TScreenCapture> ScreenCapture;
    int BadgeCounter = 0;
    AppFolders Folders;
    InstallationSettings Installation; ///< FileServerAddress, FileServerPort, UpdateUser, UpdatePassword
    std::unique_ptr<SessionLog> Log;
};

} // namespace pelmo
