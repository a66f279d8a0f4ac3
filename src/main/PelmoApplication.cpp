/*
 * Wraps every event dispatch so that an exception escaping a handler goes to AppExceptionHandler
 * and the event reports as unhandled.
 */
#include "main/PelmoApplication.h"

#include "app/AppExceptionHandler.h"

namespace pelmo {

bool PelmoApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& error) {
        AppExceptionHandler(error);
    } catch (...) {
        AppExceptionHandler(std::runtime_error("unknown exception"));
    }
    return false;
}

} // namespace pelmo
