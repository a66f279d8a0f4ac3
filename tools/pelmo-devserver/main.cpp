// pelmo-devserver: the demo and test help server. See --help.
#include "HelpServer.h"
#include "KnowledgeStore.h"
#include "OperatorConsole.h"
#include "SeedKnowledge.h"
#include "ServerLog.h"
#include "ServerOptions.h"
#include "ServerScript.h"
#include "capture/platform/ExeVersion.h"

#include <QCoreApplication>
#include <QDir>
#include <asio/signal_set.hpp>

#include <csignal>
#include <cstdio>
#include <exception>

namespace {

using namespace pelmo::devserver;

// The exit status for a usage mistake, kept apart from 1, which is used for failures while
// running.
constexpr int kUsageError = 2;

// Order of choice: --version-expected first, then the version record of --client, then
// orvane-pelmo in this program's folder. An unreadable record throws OptionsError, so main exits
// with kUsageError.
QString expectedVersion(const ServerOptions& options) {
    if (!options.versionExpected.isEmpty()) {
        return options.versionExpected;
    }
    const QString client = !options.client.isEmpty()
                               ? options.client
                               : QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("orvane-pelmo"));
    QString version = pelmo::readExeVersion(client);
    if (version.isEmpty()) {
        throw OptionsError("cannot read the version record of " + client.toStdString() +
                           "; build the client or give --version-expected");
    }
    return version;
}

// Warnings are logged before any item is stored. Each stored item's ID appears in the log so the
// operator can refer to it.
void storeSeed(const ServerOptions& options, KnowledgeStore& store, ServerLog& log) {
    const SeedKnowledge seed = loadSeed(options.seed, options.seedPicture);
    for (const QString& warning : seed.warnings) {
        log.write(QStringLiteral("seed warning: ") + warning);
    }
    for (const SeedItem& item : seed.items) {
        const std::int32_t id = store.storeSeed(item.key, item.records);
        log.write(QStringLiteral("seed: %1 stored as question %2").arg(QString::fromStdString(item.key)).arg(id));
    }
}

int run(const ServerOptions& options, ServerLog& log) {
    const QString version = expectedVersion(options);
    HelpServerSettings settings;
    settings.expectedVersion = version;
    settings.autoAnswer = options.autoAnswer;
    // Converts MiB to bytes in a size_t: the default 256 gives 268435456.
    settings.maxOutboxBytes = std::size_t{options.outboxLimitMiB} * 1024 * 1024;
    // parseServerOptions has already checked that this address parses and is loopback. A port of 0
    // is passed on as it is, and server.port() reports the port actually bound.
    settings.endpoint = {asio::ip::make_address(options.listen.toStdString()), options.port};
    if (!options.script.isEmpty()) {
        settings.script = ServerScript::load(options.script);
    }

    // The database is opened and the seed stored before the server listens, so the first client
    // already receives the seed as knowledge.
    KnowledgeStore store(options.database.toStdString());
    if (!options.seed.isEmpty()) {
        storeSeed(options, store, log);
    }

    asio::io_context io;
    HelpServer server(io, store, log, std::move(settings));
    // The console forwards each operator answer to the server by private ID. The lambda holds the
    // server by reference, which is valid because both live until run returns.
    OperatorConsole console(io, log, [&server](const OperatorAnswer& a) { server.answer(a.privateId, a.text); });
    asio::signal_set stopSignals(io, SIGINT, SIGTERM);
    // A non-zero ec means the wait ended without a signal, so there is nothing to stop. After a
    // signal, the console and the server are stopped before the io_context, so run returns.
    stopSignals.async_wait([&](const asio::error_code& ec, int signal) {
        if (ec) {
            return;
        }
        log.write(QStringLiteral("signal %1: stopping").arg(signal));
        console.stop();
        server.stop();
        io.stop();
    });

    // The server is started before the log line, so that with --port 0 the line names the port
    // actually bound.
    server.start();
    log.write(
        QStringLiteral("listening on %1:%2, database %3, expected client version %4%5")
            .arg(options.listen)
            .arg(server.port())
            .arg(options.database, version, options.autoAnswer ? QStringLiteral(", answering by itself") : QString()));
    // Without a console on standard input no operator answers can be typed, but the server keeps
    // running.
    if (!console.start()) {
        log.write(QStringLiteral("no console on standard input: answers come only with --auto-answer"));
    }
    // Blocks until the signal handler stops the io_context or no work is left.
    io.run();
    log.write(QStringLiteral("stopped"));
    return 0;
}

} // namespace

int main(int argc, char* argv[]) {
    // The QCoreApplication must exist before the arguments are parsed and before
    // applicationDirPath is used.
    const QCoreApplication app(argc, argv);
    // A log reader that goes away (a closed pipe) must not end the server; the log just stops.
    std::signal(SIGPIPE, SIG_IGN);
    ServerLog log;
    ServerOptions options;
    // Command-line mistakes go straight to stderr with a hint and status 2. Failures after this
    // point go through the time-stamped log.
    try {
        options = parseServerOptions(QCoreApplication::arguments());
    } catch (const OptionsError& e) {
        std::fprintf(stderr, "pelmo-devserver: %s\nTry --help.\n", e.what());
        return kUsageError;
    }
    // With --help the text goes to stdout and no server, database or console is started.
    if (options.help) {
        std::fputs(serverHelpText().toUtf8().constData(), stdout);
        return 0;
    }
    try {
        return run(options, log);
    } catch (const OptionsError& e) {
        log.write(QStringLiteral("pelmo-devserver: ") + QString::fromUtf8(e.what()));
        return kUsageError;
    } catch (const std::exception& e) {
        log.write(QStringLiteral("pelmo-devserver: ") + QString::fromUtf8(e.what()));
        return 1;
    }
}
