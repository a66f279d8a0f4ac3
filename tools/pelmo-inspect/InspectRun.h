#pragma once

#include "ItemDecoder.h"
#include "PictureExport.h"

#include <QImage>
#include <QString>

#include <cstddef>
#include <istream>
#include <optional>
#include <ostream>

namespace pelmo::inspect {

/// The longest line, or text-encoded value, taken from the input. A record carrying a
/// full-screen picture through its three text layers stays far below it.
inline constexpr std::size_t kMaxLineBytes = std::size_t{64} * 1024 * 1024;

struct RunOptions {
    enum class Output {
        Human, ///< each item as a person reads it, then a summary
        Json,  ///< one JSON object per line per item
        Check, ///< nothing but one line per problem
    };
    Output output = Output::Human;
    std::optional<QString> extractFolder;
    std::optional<QImage> capture; ///< with `extractFolder`: outline the boxes on this picture
    std::size_t maxLineBytes = kMaxLineBytes;
};

struct RunSummary {
    std::size_t records = 0;
    std::size_t values = 0;
    std::size_t problems = 0;
    std::size_t skippedLines = 0;
    std::size_t writeFailures = 0;
    bool readFailed = false;
    bool outputFailed = false; ///< the report could not be written (a full disk, a closed pipe)

    /// 0: everything read; 1: problems in the input; 2: the input, the report or an output file
    /// failed.
    int exitCode() const;
};

/// Reads every item of `in`, decodes it and writes it to `out` as the options say; pictures go
/// to the extract folder. One item is held at a time. Failures to write a picture are told on
/// `err`; problems of the input are part of the output. Reading stops once `out` has failed.
RunSummary runInspection(std::istream& in, std::ostream& out, std::ostream& err, const RunOptions& options);

} // namespace pelmo::inspect
