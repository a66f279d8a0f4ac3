/*
 * Drives one inspection run. A LineReader feeds an InputScanner, and each RawItem is decoded into
 * an Inspection, optionally exported as pictures, counted in the RunSummary, and written in the
 * chosen output form before the next item is read. Failures to write a file go to err, and reading
 * stops as soon as out fails. At the end, the summary picks up the skipped-line count and the
 * reader's failure state, and human output closes with a summary line.
 */
#include "InspectRun.h"

#include "HumanReport.h"
#include "InputScanner.h"
#include "JsonReport.h"
#include "LineReader.h"
#include "Names.h"

namespace pelmo::inspect {
namespace {

void writeUtf8(std::ostream& out, const QString& text) {
    const QByteArray utf8 = text.toUtf8();
    out.write(utf8.constData(), utf8.size());
}

// Reads like "2 record(s), 1 value(s), 0 problem(s), 5 other line(s) skipped".
QString summaryLine(const RunSummary& s) {
    return QStringLiteral("%1 record(s), %2 value(s), %3 problem(s), %4 other line(s) skipped\n")
        .arg(s.records)
        .arg(s.values)
        .arg(s.problems)
        .arg(s.skippedLines);
}

} // namespace

int RunSummary::exitCode() const {
    // A failed read or write outranks problems in the input, so both together still give 2.
    if (readFailed || outputFailed || writeFailures > 0) {
        return 2;
    }
    return problems > 0 ? 1 : 0;
}

RunSummary runInspection(std::istream& in, std::ostream& out, std::ostream& err, const RunOptions& options) {
    LineReader reader(in, options.maxLineBytes);
    InputScanner scanner(reader, options.maxLineBytes);
    // The exporter exists only when an extract folder was given. It is built in place inside the
    // optional.
    const std::optional<PictureExport> exporter =
        options.extractFolder ? std::optional<PictureExport>(std::in_place, *options.extractFolder, options.capture)
                              : std::nullopt;
    RunSummary summary;
    while (const std::optional<RawItem> raw = scanner.next()) {
        const Inspection item = decodeItem(*raw);
        summary.problems += item.problems.size();
        // An item with a record counts only as a record. Otherwise it counts as a value if it came
        // from a value or holds boxes, so a pasted box or content object counts as a value.
        if (item.record) {
            ++summary.records;
        } else if (item.source == Source::Value || !item.boxes.empty()) {
            ++summary.values;
        }
        // Without an exporter the files are empty, so no paths appear in the report.
        const ExportedFiles files = exporter ? exporter->write(item) : ExportedFiles{};
        for (const QString& failure : files.failures) {
            writeUtf8(err, QStringLiteral("pelmo-inspect: ") + printable(failure) + u'\n');
        }
        summary.writeFailures += files.failures.size();
        switch (options.output) {
        case RunOptions::Output::Human: writeUtf8(out, humanReport(item, files) + u'\n'); break;
        case RunOptions::Output::Json: {
            const QByteArray line = jsonReport(item, files);
            out.write(line.constData(), line.size());
            out.put('\n');
            break;
        }
        case RunOptions::Output::Check:
            for (const Problem& problem : item.problems) {
                // Check output writes only problem lines, so an item without problems prints
                // nothing.
                writeUtf8(out, printable(problemLine(item.line, problem)) + u'\n');
            }
            break;
        }
        // The rest of the input is left unread once the output stream fails.
        if (!out) {
            break; // nobody reads the rest
        }
    }
    summary.skippedLines = scanner.skippedLines();
    summary.readFailed = reader.failed();
    if (options.output == RunOptions::Output::Human) {
        writeUtf8(out, summaryLine(summary));
    }
    out.flush();
    // The stream is tested after the flush, so a failure while flushing is caught as well.
    summary.outputFailed = !out;
    return summary;
}

} // namespace pelmo::inspect
