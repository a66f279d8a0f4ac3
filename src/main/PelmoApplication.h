#pragma once

#include <QApplication>

namespace pelmo {

/// The application object: exceptions that reach the message loop go to AppExceptionHandler
/// instead of ending the program.
class PelmoApplication final : public QApplication {
public:
    PelmoApplication(int& argc, char** argv) : QApplication(argc, argv) {}
    bool notify(QObject* receiver, QEvent* event) override;
};

} // namespace pelmo
