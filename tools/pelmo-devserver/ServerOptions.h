#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>
#include <stdexcept>

namespace pelmo::devserver {

class OptionsError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct ServerOptions {
    bool help = false;
    QString listen = QStringLiteral("127.0.0.1");
    std::uint16_t port = 30010;
    QString database = QStringLiteral("pelmo-devserver.sqlite");
    QString client;          ///< empty: orvane-pelmo beside this program
    QString versionExpected; ///< empty: read from the client
    bool autoAnswer = false;
    QString seed;
    QString seedPicture;
    QString script;
    /// Most MiB that may wait to go out to one client before it is dropped.
    std::uint32_t outboxLimitMiB = 256;
};

/// Reads the command line (arguments[0] is the program). Throws OptionsError with a message for
/// the user when an option is unknown, a value is missing or does not fit, the address is not a
/// loopback address, or --seed and --seed-picture do not come together.
/// Needs a QCoreApplication.
ServerOptions parseServerOptions(const QStringList& arguments);

/// The text of --help: options, the console, the seed and script formats, limits.
QString serverHelpText();

} // namespace pelmo::devserver
