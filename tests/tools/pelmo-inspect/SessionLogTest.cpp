// The session log as the client writes it, received over a real connection on the link's reader
// thread, read back by the inspector: the question, its box and the chat lines in Korean.
#include "InspectRun.h"
#include "SessionLogFixture.h"

#include <fstream>
#include <sstream>

namespace pelmo::inspect::test {
namespace {

using InspectSessionLog = SessionLogFixture;

// The file is read in binary mode so its CR LF line ends reach the inspector unchanged. The exit
// code comes back through exitCode and the standard output is returned as text.
QString inspectFile(const QString& path, RunOptions::Output output, int& exitCode) {
    std::ifstream in(path.toStdString(), std::ios::binary);
    std::ostringstream out;
    std::ostringstream err;
    RunOptions options;
    options.output = output;
    exitCode = runInspection(in, out, err, options).exitCode();
    return QString::fromStdString(out.str());
}

TEST_F(InspectSessionLog, ShowsTheQuestionItsBoxAndTheChatLinesInKorean) {
    const QString path = writeSessionLog();
    int exitCode = -1;
    const QString out = inspectFile(path, RunOptions::Output::Human, exitCode);
    EXPECT_EQ(exitCode, 0) << out.toStdString();
    // The fixture writes three wire lines, and each must appear as exactly one received entry.
    EXPECT_EQ(out.count(QStringLiteral(": received ")), 3) << out.toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("request      1 rqAnswer"))) << out.toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("request      50001 rqKnowledge")));
    EXPECT_TRUE(out.contains(QStringLiteral("privateID    17")));
    EXPECT_TRUE(out.contains(QStringLiteral("writer       \"u김철수\"")));
    EXPECT_TRUE(out.contains(QStringLiteral("box 1: 100, 120, 260, 230 (160 x 110), radius 6, thickness 2, dash Dash, "
                                            "corner Round, colour #00008B")));
    EXPECT_TRUE(out.contains(QStringLiteral("picture 160 x 110")));
    EXPECT_TRUE(
        out.contains(QStringLiteral("[user]   김철수 (오후 02:05): 접수 화면에서 저장이 안 됩니다, 왜 그렇죠?")));
    EXPECT_TRUE(out.contains(QStringLiteral("[answer] 상담원 (오후 02:07): 네 > 확인해 보겠습니다.")));
    // The debug button's box dump spans several log lines, yet it must be read as one text-encoded
    // value.
    EXPECT_TRUE(out.contains(QStringLiteral(": text-encoded value"))); // the box dump
    EXPECT_TRUE(out.contains(QStringLiteral("[user]   김철수 (오전 09:00): 덤프")));
    // The summary counts the three records and the dump and finds no problems.
    EXPECT_TRUE(out.contains(QStringLiteral("3 record(s), 1 value(s), 0 problem(s)")));

    // The check output prints nothing and exits 0 when nothing is wrong.
    EXPECT_TRUE(inspectFile(path, RunOptions::Output::Check, exitCode).isEmpty());
    EXPECT_EQ(exitCode, 0);
}

} // namespace
} // namespace pelmo::inspect::test
