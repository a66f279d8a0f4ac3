#include "HumanReport.h"

#include "Names.h"
#include "protocol/JsonWriter.h"
#include "protocol/RequestCode.h"

#include <cmath>

namespace pelmo::inspect {
namespace {

// The longest text shown whole, counted in UTF-16 units; shortened cuts anything longer to this
// many and adds the full count.
constexpr qsizetype kShownTextChars = 200;

bool steersTerminal(char16_t c) {
    // Covers the C0 controls below space (tab, CR and LF included), DEL and the C1 block, the
    // bidirectional embeddings and overrides U+202A to U+202E, and the isolates U+2066 to U+2069.
    // Line breaks fall in this set too, so printable keeps them only by testing for them before
    // calling this.
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

QString quoted(const QString& text) { return u'"' + printable(text) + u'"'; }

// The quotes close after the cut. For example, a 250-character text shows its first 200 characters
// in quotes, followed by "... (250 characters)".
QString shortened(const QString& text) {
    if (text.size() <= kShownTextChars) {
        return quoted(text);
    }
    return quoted(text.left(kShownTextChars)) + QStringLiteral("... (%1 characters)").arg(text.size());
}

// The float as the wire writes it; values the writer has no form for are named.
QString floatText(float value) {
    if (std::isnan(value)) {
        return QStringLiteral("nan");
    }
    if (std::isinf(value)) {
        return value > 0 ? QStringLiteral("inf") : QStringLiteral("-inf");
    }
    return QString::fromStdString(formatJsonFloat(value));
}

// Holds the report in m_out while it is built. take() moves the string out, so it is the last call
// made on a Writer.
class Writer {
public:
    void field(const char* name, const QString& value) {
        // The name is left-aligned in 12 columns (the negative field width), after a two-space
        // indent. Every name used here is at most 11 characters, so the values line up in one
        // column.
        m_out += QStringLiteral("  %1 %2\n").arg(QString::fromLatin1(name), -12).arg(value);
    }

    void heading(const Inspection& item) {
        switch (item.source) {
        case Source::Wire: m_out += QStringLiteral("line %1: wire line\n").arg(item.line); break;
        case Source::Log:
            // A log line whose stamp did not read still has Source::Log but no stamp. Its heading
            // then shows an empty time and a length of 0.
            m_out += QStringLiteral("line %1: received %2, %3 characters\n")
                         .arg(QString::number(item.line), item.stamp ? printable(item.stamp->time) : QString(),
                              QString::number(item.stamp ? item.stamp->loggedLength : 0));
            break;
        case Source::Value: m_out += QStringLiteral("line %1: text-encoded value\n").arg(item.line); break;
        }
    }

    void record(const TQuestion& q) {
        // requestName gives an empty view for a code it does not know. The number is always shown,
        // and "(not defined)" takes the place of the missing name.
        const std::string_view name = requestName(q.FRequest);
        field("request", QStringLiteral("%1 %2")
                             .arg(q.FRequest)
                             .arg(name.empty() ? QStringLiteral("(not defined)") : QString::fromLatin1(name)));
        field("privateID", QString::number(q.FPrivateID));
        field("writer", quoted(q.FWriter));
        field("workPage", quoted(q.FWorkPage));
        field("bgSvFlNm", quoted(q.FBgSvFlNm));
        field("fileVersion", quoted(q.FFileVersion));
        field("first box", QStringLiteral("%1, %2, %3, %4")
                               .arg(floatText(q.FFirstLeft), floatText(q.FFirstTop), floatText(q.FFirstRight),
                                    floatText(q.FFirstBottom)));
        field("alert", floatText(q.FAlertLeft) + QStringLiteral(", ") + floatText(q.FAlertTop));
        field("assignID", QString::number(q.FAssignID));
        field("numberUsers", QString::number(q.FNumberUsers));
        field("deleteKnlg", q.FDeleteKnlg ? QStringLiteral("true") : QStringLiteral("false"));
        field("firstTime", q.FFirstTime ? QStringLiteral("true") : QStringLiteral("false"));
    }

    // With a record, the content is the record's context. A value or a pasted object has no
    // record, so its content is labelled as what the item "holds".
    void content(const Inspection& item, const ExportedFiles& files) {
        const QString label = item.record ? QStringLiteral("context") : QStringLiteral("holds");
        switch (item.kind) {
        case ContentKind::None:
            // Content that was not looked into is still shown raw (shortened), but only when there
            // is a record to take it from.
            if (item.record) {
                field("context", shortened(item.record->FContext));
            }
            break;
        case ContentKind::ChatContent:
        case ContentKind::Box:
            // A lone box shows only its kind name. Chat content also shows the count, for example
            // "..., 3 boxes", or "1 box" in the singular.
            field(label.toLatin1().constData(), item.kind == ContentKind::Box
                                                    ? kindName(item.kind)
                                                    : QStringLiteral("%1, %2 %3")
                                                          .arg(kindName(item.kind))
                                                          .arg(item.boxes.size())
                                                          .arg(item.boxes.size() == 1 ? "box" : "boxes"));
            for (std::size_t i = 0; i < item.boxes.size(); ++i) {
                // Exported box files pair with boxes by index. A box with no matching entry shows
                // no path.
                box(item.boxes[i], i < files.boxes.size() ? files.boxes[i] : QString());
            }
            break;
        case ContentKind::Picture:
            // written adds " -> path" only when the export produced a file for the picture.
            field(label.toLatin1().constData(), QStringLiteral("picture %1 x %2%3")
                                                    .arg(item.picture.width())
                                                    .arg(item.picture.height())
                                                    .arg(written(files.picture)));
            break;
        case ContentKind::PictureName:
        case ContentKind::Text: field(label.toLatin1().constData(), shortened(item.text)); break;
        case ContentKind::ChatLines:
            field(label.toLatin1().constData(), QStringLiteral("%1 %2")
                                                    .arg(item.lines.size())
                                                    .arg(item.lines.size() == 1 ? "chat line" : "chat lines"));
            for (const ChatLine& line : item.lines) {
                chatLine(line);
            }
            break;
        }
        // The marked file, when the export made one, is listed after the content of any kind.
        if (!files.marked.isEmpty()) {
            field("marked", printable(files.marked));
        }
    }

    void problems(const Inspection& item) {
        for (const Problem& p : item.problems) {
            // Each problem gets its own line marked "  ! ". Both its place and its message are
            // escaped, because both can hold text from the input.
            m_out += QStringLiteral("  ! ") + printable(p.where) + QStringLiteral(": ") + printable(p.message) + u'\n';
        }
    }

    QString take() { return std::move(m_out); }

private:
    static QString written(const QString& path) {
        return path.isEmpty() ? QString() : QStringLiteral(" -> ") + printable(path);
    }

    void box(const BoxView& view, const QString& file) {
        // A box with an empty member key is named by its position alone, as "box N". Otherwise
        // boxLabel gives the name.
        QString head =
            QStringLiteral("  ") + printable(view.member.isEmpty() ? QStringLiteral("box %1").arg(view.number)
                                                                   : boxLabel(view.number, view.member));
        if (view.stored) {
            const CompactJsonMembers& s = *view.stored;
            // The top byte of the colour is shown as alpha only when it is not 0xFF. For example,
            // C = 0x80FF0000 adds " alpha 128".
            const QString alpha = (s.C >> 24) == 0xFF ? QString() : QStringLiteral(" alpha %1").arg(s.C >> 24);
            // Width and height are computed in long long, so R - L cannot overflow even for
            // extreme ints. For example, L 10 and R 110 give a width of 100.
            head +=
                QStringLiteral(": %1, %2, %3, %4 (%5 x %6), radius %7, thickness %8, dash %9, corner %10, colour %11")
                    .arg(s.L)
                    .arg(s.T)
                    .arg(s.R)
                    .arg(s.B)
                    .arg(static_cast<long long>(s.R) - s.L)
                    .arg(static_cast<long long>(s.B) - s.T)
                    .arg(floatText(s.Ra), floatText(s.Th), dashName(s.Da), cornerName(s.Co), colourText(s.C)) +
                alpha;
        }
        m_out += head + u'\n';
        if (!view.picture.isNull()) {
            m_out += QStringLiteral("    picture %1 x %2%3\n")
                         .arg(view.picture.width())
                         .arg(view.picture.height())
                         .arg(written(file));
        }
        for (const ChatLine& line : view.lines) {
            chatLine(line);
        }
        // A box whose compact JSON read but that holds neither a picture nor chat lines gets a
        // note. This keeps its line from looking like output that stopped early.
        if (view.stored && view.picture.isNull() && view.lines.empty()) {
            m_out += QStringLiteral("    (no picture, no chat line)\n");
        }
    }

    void chatLine(const ChatLine& line) {
        // Chat text keeps its line breaks. Each break is then followed by an indent, so the
        // continuation lines stay inside this entry rather than starting at the left margin.
        QString text = printable(line.text, true);
        text.replace(u'\n', QStringLiteral("\n                 "));
        m_out += QStringLiteral("    %1 %2 (%3): %4\n")
                     .arg(line.fromUser ? QStringLiteral("[user]  ") : QStringLiteral("[answer]"))
                     .arg(printable(line.author), printable(line.time), text);
    }

    QString m_out;
};

} // namespace

QString printable(const QString& text, bool keepLineBreaks) {
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text.at(i).unicode();
        if (keepLineBreaks && c == u'\r' && i + 1 < text.size() && text.at(i + 1) == u'\n') {
            continue; // CR LF shows as one break
        }
        if (keepLineBreaks && c == u'\n') {
            out += u'\n';
        } else if (steersTerminal(c)) {
            out +=
                QStringLiteral("\\u") + QString::number(static_cast<unsigned>(c), 16).rightJustified(4, u'0').toUpper();
        } else {
            out += text.at(i);
        }
    }
    return out;
}

// The record step runs only when the item decoded into a record. Content and problems are written
// for every item, in that order.
QString humanReport(const Inspection& item, const ExportedFiles& files) {
    Writer w;
    w.heading(item);
    if (item.record) {
        w.record(*item.record);
    }
    w.content(item, files);
    w.problems(item);
    return w.take();
}

} // namespace pelmo::inspect
