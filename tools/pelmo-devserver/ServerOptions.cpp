/*
 * Turns the command line into ServerOptions and builds the --help text from one shared list of
 * options, so the options the parser accepts and the options the help describes are the same.
 * parseServerOptions starts from a ServerOptions whose defaults stand for options not given,
 * checks each value as it copies it, and throws OptionsError at the first value that does not fit.
 * serverHelpText adds the protocol, limits, seed and script formats after the parser's own option
 * list. Both need a QCoreApplication to exist.
 */
#include "ServerOptions.h"

#include <QCommandLineParser>
#include <asio/ip/address.hpp>

namespace pelmo::devserver {
namespace {

// The command-line options as QCommandLineOption values, built fresh for each parser. An option
// given a third argument takes a value, which the help shows under that name; the others are flags
// that are either set or not.
struct OptionSet {
    QCommandLineOption listen{QStringLiteral("listen"),
                              QStringLiteral("Loopback address to listen on (default 127.0.0.1). The server has no "
                                             "authentication, so other addresses are refused."),
                              QStringLiteral("address")};
    QCommandLineOption port{QStringLiteral("port"),
                            QStringLiteral("TCP port (default 30010). 0 picks a free port; the log names it in its "
                                           "\"listening on\" line."),
                            QStringLiteral("n")};
    QCommandLineOption database{QStringLiteral("db"),
                                QStringLiteral("SQLite database file, created when missing (default "
                                               "pelmo-devserver.sqlite in the current folder)."),
                                QStringLiteral("file")};
    QCommandLineOption client{QStringLiteral("client"),
                              QStringLiteral("Client executable whose version record gives the version sent with "
                                             "every version check (default: orvane-pelmo beside this program)."),
                              QStringLiteral("file")};
    QCommandLineOption version{QStringLiteral("version-expected"),
                               QStringLiteral("Send this client version instead (for example 1.0.0.95). A client of "
                                              "another version hands over to its updater and closes."),
                               QStringLiteral("version")};
    QCommandLineOption autoAnswer{QStringLiteral("auto-answer"),
                                  QStringLiteral("Answer every chat line by itself, about a second later, with a "
                                                 "friendly Korean line.")};
    QCommandLineOption seed{QStringLiteral("seed"),
                            QStringLiteral("Load prepared knowledge from this seed file (needs --seed-picture)."),
                            QStringLiteral("file")};
    QCommandLineOption seedPicture{QStringLiteral("seed-picture"),
                                   QStringLiteral("Picture (PNG) of the work program that the seed's rectangles "
                                                  "refer to; the boxes are cut from it."),
                                   QStringLiteral("png")};
    QCommandLineOption script{QStringLiteral("script"),
                              QStringLiteral("Send prepared lines on events (for tests); format below."),
                              QStringLiteral("file")};
    QCommandLineOption outboxLimit{QStringLiteral("outbox-limit"),
                                   QStringLiteral("Most MiB that may wait to go out to one client (default 256, "
                                                  "from 1 to 4096); a client that lets more pile up is dropped."),
                                   QStringLiteral("MiB")};
    // "h" and "help" are two names of one flag, so either one sets options.help.
    QCommandLineOption help{QStringList{QStringLiteral("h"), QStringLiteral("help")},
                            QStringLiteral("Show this help.")};

    // An option left out of this addOptions list is refused by parse as unknown, and the help text
    // does not show it.
    void addTo(QCommandLineParser& parser) const {
        parser.setApplicationDescription(
            QStringLiteral("Demo help server for Orvane Pelmo: speaks the client's line protocol on loopback, keeps "
                           "questions and conversations in an SQLite file and sends them back as knowledge."));
        parser.addOptions(
            {listen, port, database, client, version, autoAnswer, seed, seedPicture, script, outboxLimit, help});
    }
};

} // namespace

ServerOptions parseServerOptions(const QStringList& arguments) {
    const OptionSet o;
    QCommandLineParser parser;
    o.addTo(parser);
    // parse, unlike process, neither prints nor exits, so a parse error reaches the caller as an
    // OptionsError and main chooses the exit status.
    if (!parser.parse(arguments)) {
        throw OptionsError(parser.errorText().toStdString());
    }
    // Only the first stray argument is named: "pelmo-devserver extra more" gives "unexpected
    // argument: extra".
    if (!parser.positionalArguments().isEmpty()) {
        throw OptionsError("unexpected argument: " + parser.positionalArguments().constFirst().toStdString());
    }
    ServerOptions options;
    options.help = parser.isSet(o.help);
    if (parser.isSet(o.listen)) {
        options.listen = parser.value(o.listen);
    }
    asio::error_code ec;
    const asio::ip::address address = asio::ip::make_address(options.listen.toStdString(), ec);
    if (ec || !address.is_loopback()) {
        throw OptionsError("--listen must be a loopback address such as 127.0.0.1 or ::1, not " +
                           options.listen.toStdString());
    }
    if (parser.isSet(o.port)) {
        bool ok = false;
        // ok is false for a value that is not a number. The range check stops a value such as
        // 70000 from wrapping to 4464 in the uint16 cast below. The port 0 passes, and the system
        // then picks a free port.
        const uint port = parser.value(o.port).toUInt(&ok);
        if (!ok || port > 65535) {
            throw OptionsError("--port must be a number from 0 to 65535");
        }
        options.port = static_cast<std::uint16_t>(port);
    }
    if (parser.isSet(o.database)) {
        options.database = parser.value(o.database);
    }
    // An option that is not set gives an empty string. The fields read an empty string as "not
    // given": for client, the program beside this one; for versionExpected, the version read from
    // the client.
    options.client = parser.value(o.client);
    options.versionExpected = parser.value(o.version);
    // An option given with an empty value, such as --version-expected "", would otherwise look
    // unset and quietly fall back to reading the client's version.
    if (parser.isSet(o.version) && options.versionExpected.isEmpty()) {
        throw OptionsError("--version-expected needs a version");
    }
    options.autoAnswer = parser.isSet(o.autoAnswer);
    options.seed = parser.value(o.seed);
    options.seedPicture = parser.value(o.seedPicture);
    // Either both paths are given or neither. The seed's rectangles need the picture to cut boxes
    // from, and a picture alone has nothing to cut.
    if (options.seed.isEmpty() != options.seedPicture.isEmpty()) {
        throw OptionsError("--seed and --seed-picture go together");
    }
    options.script = parser.value(o.script);
    // The value is kept in MiB. main later multiplies it into bytes, so the top of the range,
    // 4096, gives 4 GiB.
    if (parser.isSet(o.outboxLimit)) {
        bool ok = false;
        const uint limit = parser.value(o.outboxLimit).toUInt(&ok);
        if (!ok || limit < 1 || limit > 4096) {
            throw OptionsError("--outbox-limit must be a number of MiB from 1 to 4096");
        }
        options.outboxLimitMiB = limit;
    }
    return options;
}

// Needs no parsed arguments: a fresh OptionSet gives the option list, and the raw string below is
// added after it word for word.
QString serverHelpText() {
    QCommandLineParser parser;
    OptionSet().addTo(parser);
    return parser.helpText() + QStringLiteral(R"(
Protocol: one JSON object per line, CR LF. On connect the server sends rqVersionCheck (40000) with a
new private ID and the expected version; after the client's rqVersionOk (50004) it sends the stored
questions of the client's work page as rqKnowledge (50000) pairs, question record first, then its
conversation, and rqKnowledgeEnd (50003). rqPrivateId (60000) is answered with a new private ID,
unique across restarts. rqNewQuestion (8) and rqChat (0) are stored (one transaction each, in WAL
mode, so a killed server loses nothing it has stored); a question with at least one chat line is
knowledge from then on. rqDisconnect (30000) is confirmed with rqDisconnect.

Answers: type "<privateID> <text>" and Enter on this console (the log shows each question's ID), or
start with --auto-answer. An answer goes out as rqAnswer (1) to the client that asked, carrying the
whole conversation of box "1" with the answer as its last line, and is stored.

Limits: a line longer than 64 MiB is refused and its connection closed. A line that is not a JSON
object, or a record whose content does not read, is logged with its length and skipped; the
connection stays. A client that does not read what it is sent is dropped, with a log line, once
more than --outbox-limit MiB wait to go out to it (a single line goes whatever its size when
nothing else waits). The knowledge list is read from the database as the client takes it and
counts against the limit until it has gone out.

Conversations: rqChat carries the client's whole conversation; an answer stored after the client
wrote it (one that crossed its line) is kept after the client's lines, never overwritten. Several
servers may share one database file; each change is one transaction, tried again when the other
server holds the file.

Seed file (JSON), the boxes cut from --seed-picture, right and bottom one past the box:
  {"workPage": "0811",
   "style": {"color": "#FFE53935", "thickness": 2, "radius": 6},      (optional)
   "items": [{"key": "customer-search",                               (unique; loading the same
              "boxes": [{"note": "조회 버튼", "rect": [l, t, r, b]}],    seed again replaces it)
              "firstBox": 0,                          (index of the box the badge marks; default 0)
              "lines": [{"side": "u", "author": "김민지", "time": "오전 09:12", "text": "..."},
                        {"side": "a", "author": "상담원", "time": "오전 09:14", "text": "..."}]}]}
  "side" "u" is the asking side; any other letter the help desk.

Script file, one rule a line ("#" starts a comment):
  connect <line>     sent right after the version check of every connection
  <code> <line>      sent after the server has handled a client's record with that request code
  "{privateID}" in a line becomes the connection's or the record's private ID; a rule without a
  line sends an empty line.

Log: stderr, one line per event. SIGINT or SIGTERM ends the server cleanly.
)");
}

} // namespace pelmo::devserver
