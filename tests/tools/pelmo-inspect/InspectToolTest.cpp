// The tool as support staff run it on a session log: the JSON for scripts, standard input, the
// pictures it extracts and marks, its check mode and its usage errors.
#include "SessionLogFixture.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <array>
#include <fcntl.h>
#include <functional>
#include <unistd.h>

namespace pelmo::inspect::test {
namespace {

// An exit code of -1 stands for a run that did not end normally, so it can never match the
// statuses 0, 1 or 2.
struct ToolRun {
    int exitCode = -1;
    QString out;
    QString err;
};

// Starts the built tool and writes `input` only when it is non-empty. It always closes standard
// input, so a run without a file argument sees the end of its input. It waits up to 10 s for the
// start and 120 s for the end.
ToolRun runTool(const QStringList& arguments, const QByteArray& input = {}) {
    QProcess tool;
    tool.start(QStringLiteral(PELMO_INSPECT_PATH), arguments);
    EXPECT_TRUE(tool.waitForStarted(10000));
    if (!input.isEmpty()) {
        tool.write(input);
    }
    tool.closeWriteChannel();
    EXPECT_TRUE(tool.waitForFinished(120000)) << "pelmo-inspect did not end";
    return {tool.exitStatus() == QProcess::NormalExit ? tool.exitCode() : -1,
            QString::fromUtf8(tool.readAllStandardOutput()), QString::fromUtf8(tool.readAllStandardError())};
}

using InspectLogFile = SessionLogFixture;

// The report from the file path and the report from the same bytes piped to standard input must be
// identical.
TEST_F(InspectLogFile, StandardInputReadsLikeTheFile) {
    const QString path = writeSessionLog();
    const ToolRun run = runTool({path});
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString() << run.out.toStdString();
    EXPECT_TRUE(run.out.contains(QStringLiteral("[answer] 상담원 (오후 02:07): 네 > 확인해 보겠습니다.")));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const ToolRun piped = runTool({}, file.readAll());
    EXPECT_EQ(piped.exitCode, 0);
    EXPECT_EQ(piped.out, run.out);
}

TEST_F(InspectLogFile, JsonGivesOneObjectPerItemWithTheSameFields) {
    const ToolRun run = runTool({QStringLiteral("--json"), writeSessionLog()});
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    const QStringList lines = run.out.split(u'\n', Qt::SkipEmptyParts);
    // Each of the four items becomes one complete JSON object on its own line; blank lines are
    // dropped before counting.
    ASSERT_EQ(lines.size(), 4);
    for (const QString& line : lines) {
        QJsonParseError error{};
        QJsonDocument::fromJson(line.toUtf8(), &error);
        EXPECT_EQ(error.error, QJsonParseError::NoError) << line.toStdString();
    }
    const QJsonObject answer = QJsonDocument::fromJson(lines[2].toUtf8()).object();
    EXPECT_EQ(answer["source"].toString(), "log");
    EXPECT_EQ(answer["record"]["requestName"].toString(), "rqAnswer");
    // The float 12.3F widened to double is 12.30000019073486…, and the expected value is that
    // rounded to 15 significant digits. The report therefore keeps the float's own value rather
    // than the 12.3 that was typed.
    EXPECT_EQ(answer["record"]["alertLeft"].toDouble(), 12.3000001907349);
    const QJsonObject first = answer["content"]["boxes"][0].toObject();
    EXPECT_EQ(first["left"].toInt(), 100);
    EXPECT_EQ(first["bottom"].toInt(), 230);
    EXPECT_EQ(first["colour"].toString(), "#00008B");
    const QJsonArray chat = first["lines"].toArray();
    ASSERT_EQ(chat.size(), 2);
    EXPECT_EQ(chat[1]["side"].toString(), "answer");
    EXPECT_EQ(chat[1]["author"].toString(), QStringLiteral("상담원"));
    EXPECT_EQ(chat[1]["text"].toString(), QStringLiteral("네 > 확인해 보겠습니다."));
    EXPECT_TRUE(answer["problems"].toArray().isEmpty());
}

// The fragment of box 1 is expected as 17-1.png and the capture with the box drawn on it as
// 17-marked.png. The printed "-> path" line tells where the fragment was written.
TEST_F(InspectLogFile, ExtractWritesTheBoxFragmentAndMarksTheBoxOnTheCapture) {
    const QString path = writeSessionLog();
    const QString out = dir.filePath(QStringLiteral("pictures"));
    const QString capturePath = dir.filePath(QStringLiteral("17_200811142530123.bmp"));
    ASSERT_TRUE(capture.save(capturePath, "BMP"));
    const ToolRun run = runTool({QStringLiteral("--extract"), out, QStringLiteral("--mark"), capturePath, path});
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();

    const QImage fragment(QDir(out).filePath(QStringLiteral("17-1.png")));
    ASSERT_FALSE(fragment.isNull());
    EXPECT_EQ(rgb32(fragment), rgb32(box.FBitmap));
    EXPECT_TRUE(run.out.contains(QStringLiteral("-> ") + QDir(out).filePath(QStringLiteral("17-1.png"))));

    const QImage marked(QDir(out).filePath(QStringLiteral("17-marked.png")));
    ASSERT_EQ(marked.size(), capture.size());
    // Each of these points lies on one side of the drawn outline at mid-span.
    for (const QPoint edge : {QPoint(100, 175), QPoint(259, 175), QPoint(180, 120), QPoint(180, 229)}) {
        EXPECT_EQ(marked.pixel(edge), kBoxColour) << edge.x() << "," << edge.y();
    }
    // These points, including one inside the outline, keep the capture's pixels, so only the
    // outline is drawn and nothing is filled.
    for (const QPoint away : {QPoint(180, 175), QPoint(50, 50), QPoint(300, 300)}) {
        EXPECT_EQ(marked.pixel(away), capture.pixel(away)) << away.x() << "," << away.y();
    }
}

// The broken record has no box "1", and its box "2" is Base64 that is not zlib, so it gives two
// problems on one line. The extra "HELLO" gives a third problem. Any problem turns the exit status
// to 1.
TEST_F(InspectLogFile, CheckPrintsOneLinePerProblemAndTellsByItsExitCode) {
    const QString notZlib = QString::fromLatin1(QByteArray("Base64, but of no zlib stream").toBase64());
    TQuestion broken = panelRecord(rqAnswer, 18, EncodeText(QStringLiteral("{\"2\":\"%1\"}").arg(notZlib)));
    const QString path = writeSessionLog({encodeQuestion(broken), "HELLO"});
    const ToolRun run = runTool({QStringLiteral("--check"), path});
    EXPECT_EQ(run.exitCode, 1);
    const QStringList problems = run.out.split(u'\n', Qt::SkipEmptyParts);
    ASSERT_EQ(problems.size(), 3) << run.out.toStdString();
    EXPECT_TRUE(problems[0].startsWith(QStringLiteral("line 6: context: missing member"))) << run.out.toStdString();
    EXPECT_TRUE(problems[1].startsWith(QStringLiteral("line 6: context > box 2: not zlib"))) << run.out.toStdString();
    EXPECT_TRUE(problems[2].startsWith(QStringLiteral("line 7: record: not JSON"))) << run.out.toStdString();
}

// Both outputs make every write of the report fail. The tool must end normally with status 2 and
// say so on standard error, rather than being killed by a signal.
TEST_F(InspectLogFile, AReportNobodyCanTakeEndsWithStatusTwoAndSaysSo) {
    const QString path = writeSessionLog();
    const struct {
        const char* output;
        std::function<void(QProcess&)> prepare;
    } cases[] = {
        {"a full disk", [](QProcess& tool) { tool.setStandardOutputFile(QStringLiteral("/dev/full")); }},
        {"a pipe whose reader has gone",
         [](QProcess& tool) {
             // With O_CLOEXEC, the child keeps only the copy that dup2 makes, since dup2 clears
             // the flag on the new descriptor.
             std::array<int, 2> fds{};
             ASSERT_EQ(::pipe2(fds.data(), O_CLOEXEC), 0);
             ::close(fds[0]);
             const int writeEnd = fds[1];
             // With the channel forwarded, QProcess does not set up its own pipe for standard
             // output, so the dup2 in the child is what the tool writes to.
             tool.setProcessChannelMode(QProcess::ForwardedOutputChannel);
             tool.setChildProcessModifier([writeEnd] { ::dup2(writeEnd, STDOUT_FILENO); });
             // Once the tool has started, the parent closes its write end, so the pipe has no
             // reader. The tool then gets a broken-pipe error on its writes.
             QObject::connect(&tool, &QProcess::started, [writeEnd] { ::close(writeEnd); });
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.output);
        QProcess tool;
        c.prepare(tool);
        tool.start(QStringLiteral(PELMO_INSPECT_PATH), {path});
        ASSERT_TRUE(tool.waitForFinished(120000)) << "pelmo-inspect did not end";
        EXPECT_EQ(tool.exitStatus(), QProcess::NormalExit) << "ended by signal";
        EXPECT_EQ(tool.exitCode(), 2);
        EXPECT_TRUE(tool.readAllStandardError().contains("pelmo-inspect: writing the report failed"));
    }
}

// Each of the first three runs is a usage error or an unreadable input and ends with status 2.
// `--help` ends with 0 and prints the layer summary on standard output.
TEST(InspectTool, UsageErrorsAndUnreadableInputEndWithStatusTwo) {
    EXPECT_EQ(runTool({QStringLiteral("/nonexistent/log.log")}).exitCode, 2);
    EXPECT_EQ(runTool({QStringLiteral("--json"), QStringLiteral("--check")}).exitCode, 2);
    EXPECT_EQ(runTool({QStringLiteral("--mark"), QStringLiteral("x.bmp")}).exitCode, 2);
    const ToolRun help = runTool({QStringLiteral("--help")});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_TRUE(help.out.contains(QStringLiteral("Layers: line = JSON record; its context = Base64 > zlib > JSON")));
}

} // namespace
} // namespace pelmo::inspect::test
