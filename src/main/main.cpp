#include "app/ClientSession.h"
#include "app/QtTranslations.h"
#include "app/TerminationSignal.h"
#include "capture/platform/DesktopServices.h"
#include "common/PrivateFiles.h"
#include "main/PelmoApplication.h"
#include "overlay/TfrmMain.h"

int main(int argc, char** argv) {
    // Before any file or thread exists: logs, pictures and downloads are the user's alone.
    pelmo::keepNewFilesPrivate();
    // Before the application object, whose start-up takes a while: a request that arrives meanwhile
    // waits for the first event loop (the picker's, say) and then ends the client through the
    // normal shutdown.
    pelmo::TerminationSignal termination;

    // One picture pixel must be one screen pixel, so that the overlay lands on the exact pixel.
    qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
    pelmo::PelmoApplication app(argc, argv);
    pelmo::installQtKoreanTranslations(app);

    pelmo::StartupInputs inputs;
    inputs.arguments = QCoreApplication::arguments().mid(1);
    inputs.executablePath = QCoreApplication::applicationFilePath();
    inputs.desktop = pelmo::loadDesktopServices();
    pelmo::ClientSession session(std::move(inputs));
    QObject::connect(&termination, &pelmo::TerminationSignal::requested, &session,
                     &pelmo::ClientSession::requestTermination);
    termination.startReporting();

    pelmo::TfrmMain window(session);
    if (session.terminationRequested()) {
        // Start-up ended the client (no work program, or a termination request): close what was
        // shown, then the window writes its settings and the session saves the log as they go.
        window.close();
        return 0;
    }
    window.show();
    return QApplication::exec();
}
