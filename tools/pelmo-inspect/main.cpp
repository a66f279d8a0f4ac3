// pelmo-inspect: decodes wire lines, session logs and text-encoded values for support staff.
#include "InspectRun.h"
#include "common/PictureFile.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <csignal>
#include <fstream>
#include <iostream>

namespace {

using pelmo::inspect::RunOptions;

// Exit status for bad options, unreadable input, a capture that fails to load or a folder that
// cannot be made; the description gives 2 as the status when the input or an output failed.
constexpr int kUsageError = 2;

const char* const kDescription =
    "Decodes what the Orvane Pelmo client sends, stores and logs: wire lines, session logs (their\n"
    "\"[SERVER] - \" lines and text-encoded dumps) and text-encoded values, from FILE or standard input.\n"
    "Layers: line = JSON record; its context = Base64 > zlib > JSON {\"1\": box, ...}; box = Base64 > zlib > JSON\n"
    "{\"L\", ..., \"M\", \"BM\"}; \"M\" = Base64 > zlib > comma text of chat lines; \"BM\" = Base64 > zlib > Base64 > "
    "zlib > BMP.\n"
    "Exit status: 0 everything read, 1 problems in the input, 2 the input or an output failed.";

// Prints the message to standard error with the program prefix and yields status 2, so each option
// check can simply return fail(...).
int fail(const QString& message) {
    std::cerr << "pelmo-inspect: " << message.toStdString() << '\n';
    return kUsageError;
}

// A capture is at most a full picture of the largest side the client accepts, as a BMP file.
std::optional<QImage> loadCapture(const QString& path, QString& error) {
    // Four bytes per pixel for the largest square picture, plus 4096 bytes for the file's headers;
    // a larger file is refused by its size before any of it is read.
    constexpr qint64 kMaxCaptureBytes = qint64{pelmo::kMaxPictureSide} * pelmo::kMaxPictureSide * 4 + 4096;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        error = QStringLiteral("cannot read the capture %1: %2").arg(path, file.errorString());
        return std::nullopt;
    }
    if (file.size() > kMaxCaptureBytes) {
        error = QStringLiteral("the capture %1 is larger than any capture can be").arg(path);
        return std::nullopt;
    }
    try {
        // decodePictureFile reports a bad file by throwing PictureError; the catch turns that into
        // the error text, so the caller sees only an empty optional.
        return pelmo::decodePictureFile(file.readAll());
    } catch (const pelmo::PictureError& e) {
        error = QStringLiteral("the capture %1 does not read: %2").arg(path, QString::fromUtf8(e.what()));
        return std::nullopt;
    }
}

} // namespace

int main(int argc, char* argv[]) {
    // A reader that goes away (`| head`) is an output failure with its exit status, not a kill.
    std::signal(SIGPIPE, SIG_IGN);
    const QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("pelmo-inspect"));
    QCoreApplication::setApplicationVersion(QStringLiteral(PELMO_VERSION));

    QCommandLineParser parser;
    parser.setApplicationDescription(QString::fromUtf8(kDescription));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addPositionalArgument(QStringLiteral("FILE"),
                                 QStringLiteral("Input file; standard input when absent or \"-\"."),
                                 QStringLiteral("[FILE]"));
    const QCommandLineOption json(QStringLiteral("json"), QStringLiteral("One JSON object per item, one per line."));
    const QCommandLineOption check(QStringLiteral("check"),
                                   QStringLiteral("Print nothing but one line per problem; the exit status tells."));
    const QCommandLineOption extract(QStringLiteral("extract"),
                                     QStringLiteral("Write each box picture as PNG into DIR (<privateID>-<box>.png)."),
                                     QStringLiteral("DIR"));
    const QCommandLineOption mark(QStringLiteral("mark"),
                                  QStringLiteral("With --extract: also write CAPTURE with the boxes outlined "
                                                 "(<privateID>-marked.png)."),
                                  QStringLiteral("CAPTURE"));
    parser.addOptions({json, check, extract, mark});
    // process exits on its own for --help, --version and unknown options, before any of the checks
    // below run.
    parser.process(app);

    RunOptions options;
    // Both modes set the one output field, so asking for both is refused up front with status 2.
    if (parser.isSet(json) && parser.isSet(check)) {
        return fail(QStringLiteral("--json and --check do not go together"));
    }
    if (parser.isSet(json)) {
        options.output = RunOptions::Output::Json;
    } else if (parser.isSet(check)) {
        options.output = RunOptions::Output::Check;
    }
    // --mark only feeds the extractor, so without --extract it would do nothing and is refused.
    if (parser.isSet(mark) && !parser.isSet(extract)) {
        return fail(QStringLiteral("--mark needs --extract DIR"));
    }
    if (parser.isSet(extract)) {
        const QString folder = parser.value(extract);
        // mkpath also succeeds when the folder already exists, and it makes any missing parents.
        if (!QDir().mkpath(folder)) {
            return fail(QStringLiteral("cannot make the folder %1").arg(folder));
        }
        options.extractFolder = folder;
    }
    // The capture loads before the input opens, so a bad capture stops the run before any report
    // is written.
    if (parser.isSet(mark)) {
        QString error;
        options.capture = loadCapture(parser.value(mark), error);
        if (!options.capture) {
            return fail(error);
        }
    }
    const QStringList inputs = parser.positionalArguments();
    if (inputs.size() > 1) {
        return fail(QStringLiteral("one input at a time"));
    }

    // Unsyncing from C stdio speeds up the streams; it comes before any report output is written.
    std::ios::sync_with_stdio(false);
    std::ifstream file;
    if (!inputs.isEmpty() && inputs.front() != QStringLiteral("-")) {
        // Binary mode keeps CR bytes intact so the line reader strips them itself, and encodeName
        // gives the path in the local file system's form.
        file.open(QFile::encodeName(inputs.front()).toStdString(), std::ios::binary);
        if (!file) {
            return fail(QStringLiteral("cannot open %1").arg(inputs.front()));
        }
    }
    // Standard input is used when no file or "-" was given.
    std::istream& in = file.is_open() ? static_cast<std::istream&>(file) : std::cin;
    const pelmo::inspect::RunSummary summary = pelmo::inspect::runInspection(in, std::cout, std::cerr, options);
    // These messages only add to the report; the exit code still comes from the summary.
    if (summary.readFailed) {
        std::cerr << "pelmo-inspect: reading the input failed\n";
    }
    if (summary.outputFailed) {
        std::cerr << "pelmo-inspect: writing the report failed\n";
    }
    return summary.exitCode();
}
