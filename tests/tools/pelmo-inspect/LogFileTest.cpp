// The tool itself on a session log written by the client's own link and log: what a support
// person sees, the JSON for scripts, the pictures it extracts and marks, and its check mode.
#include "ClientMade.h"
#include "ScriptedPeer.h"

#include "app/SessionLog.h"
#include "protocol/ServerLink.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace pelmo::inspect::test {
namespace {

using namespace std::chrono_literals;

// This is opaque ARGB, and its RGB part 00008B is what the report prints as the box colour
// "#00008B".
constexpr QRgb kBoxColour = 0xFF00008B;

struct ToolRun {
    int exitCode = -1;
    QString out;
    QString err;
};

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

// Polls a condition that another thread makes true; the deadline only bounds a failure.
bool waitFor(const std::function<bool()>& done, std::chrono::seconds limit = 20s) {
    // Polls every 5 ms. The deadline only turns a hang into a false result.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

class InspectLogFile : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("Log/User")));
        // The box covers 100, 120 to 260, 230, which is 160 x 110. The fragment copied at 100, 120
        // with that size is exactly what the report calls "picture 160 x 110".
        capture = patternPicture(700, 500, 9);
        box = editorBox(100, 120, 260, 230, kBoxColour, 0);
        box.FBitmap = capture.copy(100, 120, 160, 110); // the fragment inside the box, as the editor cuts it
    }

    /// A session log of a question's knowledge and its answer, received over a real connection
    /// and written by the client's session log, with the other lines a session leaves.
    QString writeSessionLog(const std::vector<std::string>& extraLines = {}) {
        // The log is written under Log/User/ in the temporary folder, and `saveLog` returns the
        // path of the file it wrote.
        SessionLog log(dir.path() + QStringLiteral("/Log/User/"));
        log.addLog(QStringLiteral("[TfrmMain.FormCreate] ScreenScalePercent=100"));

        std::vector<std::string> lines;
        TDrawInfo known = box;
        // The three records share private ID 17 and each carries the box's content at that moment.
        // The knowledge record has no chat line, knowledge2 has the user's line, and the answer
        // has both lines, which is why the JSON test finds two lines in the answer's box.
        known.FFirstTime = true;
        lines.push_back(encodeQuestion(panelRecord(rqKnowledge, 17, MakeChatContent(known))));
        known.AddMsg(QStringLiteral("u김철수>오후 02:05>접수 화면에서 저장이 안 됩니다, 왜 그렇죠?"));
        lines.push_back(encodeQuestion(panelRecord(rqKnowledge2, 17, MakeChatContent(known))));
        // The prefix "s" makes this the answer side with author 상담원, as the report shows. The '>'
        // inside the text survives, because only the first two '>' separate the author, time and
        // text.
        known.AddMsg(QStringLiteral("s상담원>오후 02:07>네 > 확인해 보겠습니다."));
        lines.push_back(encodeQuestion(panelRecord(rqAnswer, 17, MakeChatContent(known))));
        lines.insert(lines.end(), extraLines.begin(), extraLines.end());

        // The link's callback increments the counter on another thread while `waitFor` reads it
        // here, so both sides take the mutex.
        std::mutex mutex;
        std::size_t received = 0;
        ServerLink link({"127.0.0.1", peer.port()}, log,
                        {[&](std::string_view) {
                             const std::lock_guard lock(mutex);
                             ++received;
                         },
                         [] {}});
        EXPECT_TRUE(link.startConnecting());
        // The peer sends on the connection it has accepted, which may come after the link's connect.
        EXPECT_TRUE(waitFor([&] { return link.isConnected() && peer.acceptCount() > 0; })) << "no connection";
        // All lines go out in one send, each ending in CR LF. The link must split them itself, so
        // the counter reaches `lines.size()` only if every line was received.
        std::string bytes;
        for (const std::string& line : lines) {
            bytes += line + "\r\n";
        }
        peer.send(bytes);
        EXPECT_TRUE(waitFor([&] {
            const std::lock_guard lock(mutex);
            return received == lines.size();
        })) << "not every line arrived";
        // The link stops before the log goes on, so the dump and disconnect lines come after all
        // received lines.
        link.stopReadingAndDisconnect();

        // The box dump of the debug button: a text-encoded value over several log lines.
        TDrawInfo dumped = box;
        dumped.FFirstTime = false;
        dumped.AddMsg(QStringLiteral("u김철수>오전 09:00>덤프"));
        // The box's JSON is logged as a text-encoded value over several log lines. It becomes the
        // report's one "text-encoded value" item.
        log.addLog(dumped.toJsonString());
        log.addLog(QStringLiteral("[TfrmMain.IdTCPClientDisconnected] "));
        return log.saveLog();
    }

    QTemporaryDir dir;
    pelmo::test::ScriptedPeer peer;
    QImage capture;
    TDrawInfo box;
};

TEST_F(InspectLogFile, ShowsTheQuestionItsBoxAndTheChatLinesInKorean) {
    const QString path = writeSessionLog();
    const ToolRun run = runTool({path});
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString() << run.out.toStdString();
    const QString& out = run.out;
    // Exactly three received lines are counted: the three records, since no extra lines were
    // passed.
    EXPECT_EQ(out.count(QStringLiteral(": received ")), 3) << out.toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("request      1 rqAnswer"))) << out.toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("request      50001 rqKnowledge")));
    EXPECT_TRUE(out.contains(QStringLiteral("privateID    17")));
    EXPECT_TRUE(out.contains(QStringLiteral("writer       \"u김철수\"")));
    EXPECT_TRUE(out.contains(QStringLiteral("box 1: 100, 120, 260, 230 (160 x 110), radius 6, thickness 2, dash Dash, "
                                            "corner Round, colour #00008B")));
    EXPECT_TRUE(out.contains(QStringLiteral("picture 160 x 110")));
    EXPECT_TRUE(out.contains(QStringLiteral("[user]   김철수 (오후 02:05): 접수 화면에서 저장이 안 됩니다, 왜 그렇죠?")));
    EXPECT_TRUE(out.contains(QStringLiteral("[answer] 상담원 (오후 02:07): 네 > 확인해 보겠습니다.")));
    EXPECT_TRUE(out.contains(QStringLiteral(": text-encoded value"))); // the box dump
    EXPECT_TRUE(out.contains(QStringLiteral("[user]   김철수 (오전 09:00): 덤프")));
    // The ScreenScalePercent and disconnect lines give no item, leaving three records, one value
    // and no problems.
    EXPECT_TRUE(out.contains(QStringLiteral("3 record(s), 1 value(s), 0 problem(s)")));

    // The same from standard input.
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
    // The four lines are the three records followed by the dump value. The index 2 below is
    // therefore the answer record.
    ASSERT_EQ(lines.size(), 4);
    for (const QString& line : lines) {
        QJsonParseError error{};
        QJsonDocument::fromJson(line.toUtf8(), &error);
        EXPECT_EQ(error.error, QJsonParseError::NoError) << line.toStdString();
    }
    const QJsonObject answer = QJsonDocument::fromJson(lines[2].toUtf8()).object();
    EXPECT_EQ(answer["source"].toString(), "log");
    EXPECT_EQ(answer["record"]["requestName"].toString(), "rqAnswer");
    EXPECT_EQ(answer["record"]["alertLeft"].toDouble(), 12.3000001907349);
    const QJsonObject first = answer["content"]["boxes"][0].toObject();
    // These come from the box's rectangle (100, 120, 260, 230), not from the record's first
    // rectangle of 100.5 and 230.25.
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

TEST_F(InspectLogFile, ExtractWritesTheBoxFragmentAndMarksTheBoxOnTheCapture) {
    const QString path = writeSessionLog();
    const QString out = dir.filePath(QStringLiteral("pictures"));
    // The capture's name begins with 17, the private ID of the records, and both output files
    // carry the same 17.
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
    // The outline lies on the last pixels inside the rectangle: x 100 and 259 (260 - 1), y 120 and
    // 229 (230 - 1), each at mid-span.
    for (const QPoint edge : {QPoint(100, 175), QPoint(259, 175), QPoint(180, 120), QPoint(180, 229)}) {
        EXPECT_EQ(marked.pixel(edge), kBoxColour) << edge.x() << "," << edge.y();
    }
    for (const QPoint away : {QPoint(180, 175), QPoint(50, 50), QPoint(300, 300)}) {
        EXPECT_EQ(marked.pixel(away), capture.pixel(away)) << away.x() << "," << away.y();
    }
}

TEST_F(InspectLogFile, CheckPrintsOneLinePerProblemAndTellsByItsExitCode) {
    // A log without problems prints nothing in check mode and ends with status 0.
    const ToolRun clean = runTool({QStringLiteral("--check"), writeSessionLog()});
    EXPECT_EQ(clean.exitCode, 0);
    EXPECT_TRUE(clean.out.isEmpty()) << clean.out.toStdString();

    const QString notZlib = QString::fromLatin1(QByteArray("Base64, but of no zlib stream").toBase64());
    TQuestion broken = panelRecord(rqAnswer, 18, EncodeText(QStringLiteral("{\"2\":\"%1\"}").arg(notZlib)));
    // The broken record and "HELLO" are sent over the link after the three good records, so they
    // are logged as received lines.
    const QString path = writeSessionLog({encodeQuestion(broken), "HELLO"});
    const ToolRun run = runTool({QStringLiteral("--check"), path});
    EXPECT_EQ(run.exitCode, 1);
    const QStringList problems = run.out.split(u'\n', Qt::SkipEmptyParts);
    ASSERT_EQ(problems.size(), 3) << run.out.toStdString();
    // The broken record gives two problems on its line, the missing box "1" and box 2 that is not
    // zlib. "HELLO", once logged as a received line, is a record that is not JSON.
    EXPECT_TRUE(problems[0].startsWith(QStringLiteral("line 6: context: missing member"))) << run.out.toStdString();
    EXPECT_TRUE(problems[1].startsWith(QStringLiteral("line 6: context > box 2: not zlib"))) << run.out.toStdString();
    EXPECT_TRUE(problems[2].startsWith(QStringLiteral("line 7: record: not JSON"))) << run.out.toStdString();
}

TEST(InspectTool, UsageErrorsAndUnreadableInputEndWithStatusTwo) {
    EXPECT_EQ(runTool({QStringLiteral("/nonexistent/log.log")}).exitCode, 2);
    EXPECT_EQ(runTool({QStringLiteral("--json"), QStringLiteral("--check")}).exitCode, 2);
    EXPECT_EQ(runTool({QStringLiteral("--mark"), QStringLiteral("x.bmp")}).exitCode, 2);
    // `--help` is no usage error: it ends with status 0 and prints the layer summary on standard
    // output.
    const ToolRun help = runTool({QStringLiteral("--help")});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_TRUE(help.out.contains(QStringLiteral("Layers: context = Base64 > zlib > JSON")));
}

} // namespace
} // namespace pelmo::inspect::test
