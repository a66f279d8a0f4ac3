#include "app/TerminationSignal.h"
#include "capture/platform/DesktopServices.h"
#include "main/PelmoApplication.h"
#include "overlay/TfrmMain.h"

#include <QStringList>

#include <cstdlib>

int main(int argc, char** argv) {
    // One picture pixel must be one screen pixel, so that the overlay lands on the exact pixel.
    qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
    pelmo::PelmoApplication app(argc, argv);

    pelmo::StartupInputs inputs;
    inputs.arguments = QCoreApplication::arguments().mid(1);
    inputs.executablePath = QCoreApplication::applicationFilePath();
    inputs.desktop = pelmo::loadDesktopServices();

    pelmo::TfrmMain window(std::move(inputs));
    if (window.terminationRequested()) {
        return 0; // no work program: the user has been told, and the window never opens
    }
    const pelmo::TerminationSignal termination([&window] { window.close(); });
    window.show();
    return QApplication::exec();
}
