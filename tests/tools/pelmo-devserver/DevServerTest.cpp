// The real pelmo-devserver process against real loopback clients.
#include "DevServerHarness.h"
#include "annotation/TDrawInfo.h"
#include "chat/ChatContent.h"
#include "common/JsonReader.h"
#include "common/TextCodec.h"
#include "knowledge/TemplateMatcher.h"
#include "protocol/RequestCode.h"
#include "protocol/WireCodec.h"

#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <random>
#include <set>

namespace pelmo {
// A failed comparison of rectangles reads as numbers.
void PrintTo(const TRectF& r, std::ostream* os) {
    *os << "(" << r.Left << ", " << r.Top << ", " << r.Right << ", " << r.Bottom << ")";
}
} // namespace pelmo

namespace pelmo::test {
namespace {

const QString kPage = QStringLiteral("0811");
// The asking side's first line in side, author, '>', time, '>', text form, the same order the seed
// test rebuilds a line in; its double quotes and comma must come back unchanged through the wire
// and chat encodings, since later checks compare it for equality.
const QString kFirstLine = QStringLiteral("u김철수>오전 09:00>고객 조회가 안 돼요, \"C-1\" 입력 후에도요.");

// Builds a deterministic picture where each channel is a different polynomial of x and y modulo
// 256, so neighbouring pixels differ and the same size always gives the same bytes; for example
// pixel (1, 0) is rgb(37, 1, 5).
QImage patternPicture(int width, int height) {
    QImage picture(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            picture.setPixel(x, y, qRgb((x * 37 + y * 11) % 256, (x * x + y * 7) % 256, (x * 5 + y * y) % 256));
        }
    }
    return picture;
}

/// The two records the client's chat panel sends for a new box and its first line: the question
/// (request 8, the box with its picture) and the conversation (request 0, the box with the line).
struct AskedQuestion {
    // The rqNewQuestion record, whose box carries the picture and the first-time flag.
    TQuestion question;
    // The rqChat record for the same ID, whose box carries the lines and an empty picture.
    TQuestion chat;
};

// Both records of a question share this geometry: the rectangle (10, 20)–(60, 50) matches the
// FFirst* fields that askedQuestion sets, so the question's first rectangle and its box agree.
TDrawInfo questionBox(const QImage& picture) {
    TDrawInfo box;
    box.FMyRect = {10, 20, 60, 50};
    box.FBitmap = picture;
    box.FColor = 0xFFFF0000u;
    box.FThickness = 2;
    return box;
}

/// The conversation record the chat panel sends once the box of question `id` holds `lines`.
TQuestion chatRecord(std::int32_t id, const QString& workPage, const QString& pictureName, const QStringList& lines) {
    // An empty QImage, so the conversation record holds the box's geometry, colour and lines but
    // no picture.
    TDrawInfo box = questionBox(QImage());
    for (const QString& line : lines) {
        box.AddMsg(line);
    }
    TQuestion c;
    c.FPrivateID = id;
    // The question record's picture name, so both records of one question name the same picture
    // file.
    c.FBgSvFlNm = pictureName;
    c.FWorkPage = workPage;
    c.FRequest = rqChat;
    c.FWriter = QStringLiteral("u김철수");
    c.FContext = MakeChatContent(box);
    return c;
}

// The conversation is built after q is filled, so it reads q.FBgSvFlNm as q holds it after
// SetPrivateID and the other assignments.
AskedQuestion askedQuestion(std::int32_t id, const QString& workPage, const QString& line = kFirstLine,
                            const QImage& picture = patternPicture(50, 30)) {
    TDrawInfo box = questionBox(picture);
    // Only the question's box is marked as first time; the conversation's box from chatRecord is
    // not.
    box.FFirstTime = true;
    AskedQuestion asked;
    TQuestion& q = asked.question;
    q.SetPrivateID(id);
    q.FWorkPage = workPage;
    q.FRequest = rqNewQuestion;
    q.FWriter = QStringLiteral("u김철수");
    q.FFirstLeft = 10;
    q.FFirstTop = 20;
    q.FFirstRight = 60;
    q.FFirstBottom = 50;
    q.FContext = MakeChatContent(box);
    asked.chat = chatRecord(id, workPage, q.FBgSvFlNm, {line});
    return asked;
}

/// The members of box "1" of chat content, without "M".
std::vector<std::pair<std::string, std::string>> boxMembersBesidesLines(const QString& context) {
    // The content decodes to a JSON object keyed by box number, and the value of box "1" is itself
    // encoded text holding a JSON object. The result of findMember is dereferenced directly, so
    // the content must contain a box "1".
    const QByteArray content = DecodeText(context).toUtf8();
    const auto boxes = readJsonObject(std::string_view(content.constData(), static_cast<size_t>(content.size())));
    const QByteArray box = DecodeText(QString::fromStdString(findMember(boxes, "1")->value)).toUtf8();
    std::vector<std::pair<std::string, std::string>> members;
    for (const JsonMember& m : readJsonObject(std::string_view(box.constData(), static_cast<size_t>(box.size())))) {
        // Dropping "M" lets an answered conversation, whose lines grew, be compared member for
        // member, in order, with the record it answers.
        if (m.key != "M") {
            members.emplace_back(m.key, m.value);
        }
    }
    return members;
}

class DevServer : public ::testing::Test {
protected:
    // Every server in a test keeps its database in this folder, so an invalid folder ends the test
    // before any server starts.
    void SetUp() override { ASSERT_TRUE(folder.isValid()); }

    /// Starts a server on this test's database.
    std::unique_ptr<DevServerProcess> startServer(const QStringList& arguments = {}) {
        // Each call starts a new process on the same database file, so two calls give two servers
        // sharing one file, and a later call sees what an earlier, ended server stored.
        auto server = std::make_unique<DevServerProcess>(database, arguments);
        // EXPECT rather than ASSERT because gtest's ASSERT can only be used in functions returning
        // void; callers therefore check started() again themselves.
        EXPECT_TRUE(server->started());
        return server;
    }

    /// Asks a new question from a client of `workPage` and waits until the server has stored its line.
    AskedQuestion ask(DevServerProcess& server, LineClient& client, const QString& workPage,
                      const QImage& picture = patternPicture(50, 30)) {
        // A fresh ID from the server for each question, so questions asked in one test never
        // collide.
        const std::int32_t id = client.newPrivateId();
        EXPECT_GT(id, 0) << server.log().toStdString();
        AskedQuestion asked = askedQuestion(id, workPage, kFirstLine, picture);
        // The question record goes first and its conversation second, the order in which the chat
        // panel sends them.
        client.send(asked.question);
        client.send(asked.chat);
        // The log names the author without the 'u' side mark; waiting for this entry keeps the
        // caller's next step from racing the server's store.
        EXPECT_TRUE(server.waitForLog(QRegularExpression(QStringLiteral("question %1, 김철수: ").arg(id))))
            << server.log().toStdString();
        return asked;
    }

    // Declared before database so it is constructed first; database's initializer calls
    // folder.filePath and depends on this member order.
    QTemporaryDir folder;
    QString database = folder.filePath(QStringLiteral("knowledge.sqlite"));
};

TEST_F(DevServer, HandshakeGivesTheClientsVersionAFreshIdAndTheKnowledgeEnd) {
    auto server = startServer(); // the expected version is read from the built client
    ASSERT_TRUE(server->started());
    LineClient first(server->port());
    LineClient second(server->port());
    // Both clients use the same work page; each handshake must still bring its own nonzero private
    // ID.
    const auto check1 = first.handshake(kPage);
    const auto check2 = second.handshake(kPage);
    ASSERT_TRUE(check1 && check2);
    EXPECT_EQ(check1->FFileVersion, QStringLiteral(PELMO_PROJECT_VERSION));
    EXPECT_GT(check1->FPrivateID, 0);
    EXPECT_NE(check1->FPrivateID, check2->FPrivateID);
    // On a fresh database the knowledge list arrives and is empty.
    const auto known = first.knowledge();
    ASSERT_TRUE(known);
    EXPECT_TRUE(known->empty());

    // The disconnect carries the client's own ID; the server must echo rqDisconnect and then close
    // the socket itself.
    TQuestion bye;
    bye.FRequest = rqDisconnect;
    bye.FPrivateID = check1->FPrivateID;
    first.send(bye);
    const auto confirmed = first.next();
    ASSERT_TRUE(confirmed);
    EXPECT_EQ(confirmed->FRequest, rqDisconnect);
    EXPECT_TRUE(first.closedByServer());
}

TEST_F(DevServer, PrivateIdsStayUniqueAcrossARestart) {
    std::set<std::int32_t> ids;
    // Two runs on the same database, each adding three IDs (the handshake's and two requested
    // ones); six distinct values show the counter survives a restart.
    for (int run = 0; run < 2; ++run) {
        // --version-expected replaces the version the handshake reports, as the check below shows.
        auto server = startServer({QStringLiteral("--version-expected"), QStringLiteral("9.9.9.9")});
        ASSERT_TRUE(server->started());
        LineClient client(server->port());
        const auto check = client.handshake(kPage);
        ASSERT_TRUE(check);
        EXPECT_EQ(check->FFileVersion, QStringLiteral("9.9.9.9"));
        ids.insert(check->FPrivateID);
        ids.insert(client.newPrivateId());
        ids.insert(client.newPrivateId());
        // A clean end after each run, so the second run opens the database the first one left.
        EXPECT_TRUE(server->terminate()) << "SIGTERM should end the server cleanly";
    }
    // Any reused ID across the two runs would shrink the set below six.
    EXPECT_EQ(ids.size(), 6U);
    EXPECT_EQ(ids.count(0), 0U);
}

TEST_F(DevServer, NewQuestionIsKnowledgeOfItsWorkPageOnly) {
    auto server = startServer();
    ASSERT_TRUE(server->started());
    LineClient asker(server->port());
    ASSERT_TRUE(asker.handshake(kPage));
    ASSERT_TRUE(asker.knowledge());
    // ask returns only after the server logged the stored line, so the clients opened below must
    // already see the question.
    const AskedQuestion asked = ask(*server, asker, kPage);

    LineClient samePage(server->port());
    ASSERT_TRUE(samePage.handshake(kPage));
    const auto known = samePage.knowledge();
    ASSERT_TRUE(known);
    // Knowledge comes in pairs, the question record first and the conversation second, both sent
    // as rqKnowledge and both keeping the asker's private ID.
    ASSERT_EQ(known->size(), 2U) << "one question record and its conversation";
    const TQuestion& question = known->at(0);
    const TQuestion& conversation = known->at(1);
    EXPECT_EQ(question.FRequest, rqKnowledge);
    EXPECT_EQ(conversation.FRequest, rqKnowledge);
    EXPECT_EQ(question.FPrivateID, asked.question.FPrivateID);
    EXPECT_EQ(conversation.FPrivateID, asked.question.FPrivateID);
    EXPECT_EQ(question.FContext, asked.question.FContext) << "the question record carries the box with its picture";
    EXPECT_EQ(question.FBgSvFlNm, asked.question.FBgSvFlNm);
    // The 60 set as FFirstRight in askedQuestion, stored and returned as a float.
    EXPECT_EQ(question.FFirstRight, 60.0F);
    EXPECT_EQ(conversation.FContext, asked.chat.FContext);
    EXPECT_EQ(GetLastMsg(conversation.FContext), kFirstLine);

    LineClient otherPage(server->port());
    // A different work page on the same server sees none of the question.
    ASSERT_TRUE(otherPage.handshake(QStringLiteral("0999")));
    const auto none = otherPage.knowledge();
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
}

TEST_F(DevServer, AutoAnswerCarriesTheWholeConversationAndIsStored) {
    // With --auto-answer the server itself replies to each stored line.
    auto server = startServer({QStringLiteral("--auto-answer")});
    ASSERT_TRUE(server->started());
    LineClient client(server->port());
    ASSERT_TRUE(client.handshake(kPage));
    ASSERT_TRUE(client.knowledge());
    const AskedQuestion asked = ask(*server, client, kPage);

    const auto answer = client.nextWith(rqAnswer);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->FPrivateID, asked.chat.FPrivateID);
    // The answer holds the whole conversation: the asked line plus one answering line, for two in
    // total.
    const QStringList lines = ContextToChatLines(answer->FContext);
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[0], kFirstLine);
    // A line starting with 'u' is on the asking side, so the answer must carry a different side
    // mark and the author checked next.
    EXPECT_FALSE(lines[1].startsWith(u'u')) << "the answer is not on the asking side";
    EXPECT_EQ(SplitChatLine(lines[1]).author, QStringLiteral("상담원"));
    EXPECT_FALSE(SplitChatLine(lines[1]).text.isEmpty());
    // Apart from "M", the answer's box is the conversation's box, so answering changes nothing but
    // the lines.
    EXPECT_EQ(boxMembersBesidesLines(answer->FContext), boxMembersBesidesLines(asked.chat.FContext));

    LineClient later(server->port());
    ASSERT_TRUE(later.handshake(kPage));
    const auto known = later.knowledge();
    ASSERT_TRUE(known);
    ASSERT_EQ(known->size(), 2U);
    // The stored conversation is replaced by the answered one, byte for byte.
    EXPECT_EQ(known->at(1).FContext, answer->FContext) << "the stored conversation holds the answer";
}

TEST_F(DevServer, OperatorAnswerGoesToTheClientThatAsked) {
    auto server = startServer();
    ASSERT_TRUE(server->started());
    LineClient asker(server->port());
    // The bystander is on the same page and has read its knowledge, so any broadcast would reach
    // it.
    LineClient bystander(server->port());
    ASSERT_TRUE(asker.handshake(kPage));
    ASSERT_TRUE(bystander.handshake(kPage));
    ASSERT_TRUE(asker.knowledge());
    ASSERT_TRUE(bystander.knowledge());
    const AskedQuestion asked = ask(*server, asker, kPage);

    // An operator answer is typed on the server's input as the question's ID, a space, then the
    // text; the quotes and comma in the text must arrive exactly as typed.
    server->type(QStringLiteral("%1 고객번호를 끝까지 입력해 주세요, \"C-\"부터요.").arg(asked.chat.FPrivateID));
    const auto answer = asker.nextWith(rqAnswer);
    ASSERT_TRUE(answer);
    EXPECT_EQ(SplitChatLine(GetLastMsg(answer->FContext)).text,
              QStringLiteral("고객번호를 끝까지 입력해 주세요, \"C-\"부터요."));
    // Nothing arriving within 500 ms is taken as the bystander never receiving the answer.
    EXPECT_FALSE(bystander.nextLine(500ms)) << "only the asker gets the answer";
}

TEST_F(DevServer, BadLineIsLoggedWithItsLengthAndServingGoesOn) {
    auto server = startServer();
    ASSERT_TRUE(server->started());
    LineClient client(server->port());
    ASSERT_TRUE(client.handshake(kPage));
    ASSERT_TRUE(client.knowledge());
    // A genuinely issued ID, so the refusal in the "content that does not read" case comes from
    // the content and not from an unknown ID.
    const std::int32_t issued = client.newPrivateId();

    struct Case {
        const char* what;
        std::string line;
        const char* logged = nullptr; ///< what the log says; by default "bad line (<length> bytes)"
    };
    // The default expectation is a regex, so its parentheses are escaped; the explicit
    // expectations are regexes as well.
    const Case cases[] = {
        {"not JSON", "hello server"},
        {"empty", ""},
        {"cut off", "{\"request\":8,\"context\":\"ab"},
        {"invalid UTF-8", "{\"writer\":\"\xff\xfe\",\"request\":0}"},
        {"an array", "[1,2,3]"},
        {"content that does not read",
         "{\"request\":8,\"privateID\":" + std::to_string(issued) + ",\"context\":\"AAAA\"}",
         "rqNewQuestion \\(8\\) privateID \\d+ refused"},
        {"an ID never handed out", "{\"request\":0,\"privateID\":99999}", "never handed out"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each line goes out with a CRLF ending, but the logged length counts only c.line, e.g.
        // "hello server" expects "bad line (12 bytes)" and the empty line "(0 bytes)".
        ASSERT_TRUE(client.sendRaw(c.line + "\r\n"));
        const QString logged = c.logged != nullptr ? QString::fromLatin1(c.logged)
                                                   : QStringLiteral("bad line \\(%1 bytes\\)").arg(c.line.size());
        EXPECT_TRUE(server->waitForLog(QRegularExpression(logged))) << server->log().toStdString();
        // After every bad line the same connection must still answer a request for a fresh ID.
        EXPECT_GT(client.newPrivateId(), 0) << "the same connection is still served";
    }
    // New connections are also still accepted after all the bad lines.
    LineClient another(server->port());
    EXPECT_TRUE(another.handshake(kPage));
}

TEST_F(DevServer, OverlongLineClosesOnlyThatConnection) {
    auto server = startServer();
    ASSERT_TRUE(server->started());
    LineClient flooder(server->port());
    LineClient neighbour(server->port());
    ASSERT_TRUE(flooder.handshake(kPage));
    ASSERT_TRUE(neighbour.handshake(kPage));
    // 64 MiB and one byte without a line end; the server may close before all of it is written.
    const std::string chunk(std::size_t{1024} * 1024, 'x');
    for (int i = 0; i < 64 && flooder.sendRaw(chunk); ++i) {
    }
    // The result is ignored since the connection may already be gone.
    flooder.sendRaw("xx");
    // 60 s gives the server time to read through the flood before it closes.
    EXPECT_TRUE(flooder.closedByServer(60s));
    EXPECT_TRUE(server->waitForLog(QRegularExpression(QStringLiteral("longer than 67108864 bytes"))));
    // The neighbour's connection must be unaffected: it still gets its knowledge and a fresh ID.
    ASSERT_TRUE(neighbour.knowledge());
    EXPECT_GT(neighbour.newPrivateId(), 0);
}

TEST_F(DevServer, KilledServerKeepsWhatItStored) {
    AskedQuestion asked;
    std::int32_t lastId = 0;
    {
        auto server = startServer();
        ASSERT_TRUE(server->started());
        LineClient client(server->port());
        ASSERT_TRUE(client.handshake(kPage));
        ASSERT_TRUE(client.knowledge());
        asked = ask(*server, client, kPage);
        lastId = client.newPrivateId();
        // An abrupt kill rather than terminate, so only what was already written to the database
        // can survive.
        server->kill();
    }
    auto restarted = startServer();
    ASSERT_TRUE(restarted->started());
    LineClient client(restarted->port());
    const auto check = client.handshake(kPage);
    ASSERT_TRUE(check);
    // The restarted server's first ID must exceed every ID handed out before the kill, including
    // the last one requested.
    EXPECT_GT(check->FPrivateID, lastId) << "no private ID is handed out twice";
    const auto known = client.knowledge();
    ASSERT_TRUE(known);
    ASSERT_EQ(known->size(), 2U);
    // Both stored records must come back byte for byte as they were sent.
    EXPECT_EQ(known->at(0).FContext, asked.question.FContext);
    EXPECT_EQ(known->at(1).FContext, asked.chat.FContext);
}

TEST_F(DevServer, ScriptSendsItsLinesOnEvents) {
    const QString scriptPath = folder.filePath(QStringLiteral("script.txt"));
    QFile script(scriptPath);
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    // In this script, "#" starts a comment, "connect" sends its JSON to each new connection with
    // {privateID} replaced by that client's ID, and a line led by a number sends its rest raw
    // after a reply; the checks below show this line following the ID reply.
    script.write("# test script\n"
                 "connect {\"request\":5,\"privateID\":{privateID},\"assignID\":7}\n"
                 "60000 not json at all\n");
    script.close();
    auto server = startServer({QStringLiteral("--script"), scriptPath});
    ASSERT_TRUE(server->started());
    LineClient client(server->port());
    // On connect, the server's own version check comes before the scripted assign, and the assign
    // carries the same substituted ID.
    const auto check = client.next();
    ASSERT_TRUE(check);
    EXPECT_EQ(check->FRequest, rqVersionCheck);
    const auto assign = client.next();
    ASSERT_TRUE(assign);
    EXPECT_EQ(assign->FRequest, rqAssign);
    EXPECT_EQ(assign->FPrivateID, check->FPrivateID);
    EXPECT_EQ(assign->FAssignID, 7);

    TQuestion ask;
    ask.FRequest = rqPrivateId;
    client.send(ask);
    const auto id = client.next();
    ASSERT_TRUE(id);
    EXPECT_EQ(id->FRequest, rqPrivateId);
    // The scripted line is passed on verbatim even though it is not JSON.
    EXPECT_EQ(client.nextLine(), std::optional<std::string>("not json at all"));
}

TEST_F(DevServer, TwoServersOnOneDatabaseBothKeepAnswering) {
    auto first = startServer();
    auto second = startServer();
    ASSERT_TRUE(first->started() && second->started());
    LineClient one(first->port());
    LineClient two(second->port());
    ASSERT_TRUE(one.handshake(kPage) && two.handshake(kPage));
    ASSERT_TRUE(one.knowledge() && two.knowledge());
    // Each server's writes land between the other's requests, so a read snapshot one of them kept
    // open past its request would be stale by the next.
    std::set<std::int32_t> ids;
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        // ask reports only through EXPECT, so HasFailure stops the loop at the first round in
        // which anything failed.
        ids.insert(ask(*first, one, kPage).question.FPrivateID);
        ASSERT_FALSE(HasFailure());
        ids.insert(ask(*second, two, kPage).question.FPrivateID);
        ASSERT_FALSE(HasFailure());
    }
    // Two servers handing out IDs from one database must never give the same ID twice.
    EXPECT_EQ(ids.size(), 6U);
    for (const auto* server : {first.get(), second.get()}) {
        // A log line mentioning "locked" would show the two processes colliding on the shared
        // file.
        EXPECT_FALSE(server->log().contains(QStringLiteral("locked"))) << server->log().toStdString();
        LineClient later(server->port());
        ASSERT_TRUE(later.handshake(kPage));
        const auto known = later.knowledge();
        ASSERT_TRUE(known);
        // Six questions of two records each, seen in full through either server.
        EXPECT_EQ(known->size(), 12U) << "every question, whichever server took it";
    }
}

TEST_F(DevServer, ClientThatNeverReadsIsDroppedAndTheOthersAreServed) {
    // Every rqApply (2) is followed by a 100 KB line, so a client that asks and never reads piles
    // up replies fast. The limit is 1 MiB; the known question below is larger, and still goes out.
    const QString scriptPath = folder.filePath(QStringLiteral("script.txt"));
    QFile script(scriptPath);
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    // The scripted reply to each rqApply is "2 " followed by 102400 bytes of 'x'.
    script.write(("2 " + std::string(100 * 1024, 'x') + "\n").c_str());
    script.close();
    auto server =
        startServer({QStringLiteral("--outbox-limit"), QStringLiteral("1"), QStringLiteral("--script"), scriptPath});
    ASSERT_TRUE(server->started());
    // A fixed seed gives the same 640×480 noise on every run; the final check shows it makes the
    // stored question larger than the limit.
    std::mt19937 random(19);
    QImage noise(640, 480, QImage::Format_RGB32);
    for (int y = 0; y < noise.height(); ++y) {
        for (int x = 0; x < noise.width(); ++x) {
            noise.setPixel(x, y, random() & 0xFFFFFFu);
        }
    }
    {
        LineClient asker(server->port());
        ASSERT_TRUE(asker.handshake(kPage));
        ASSERT_TRUE(asker.knowledge());
        ask(*server, asker, kPage, noise);
    }
    LineClient reader(server->port());
    ASSERT_TRUE(reader.handshake(kPage));
    ASSERT_TRUE(reader.knowledge());

    // Clients that ask and never read: for the scripted replies, and for the knowledge again and
    // again (each list counts in full while it waits, though it is read only as it goes out).
    TQuestion apply;
    apply.FRequest = rqApply;
    TQuestion knowledgeAgain;
    knowledgeAgain.FRequest = rqVersionOk;
    knowledgeAgain.FWorkPage = kPage;
    // The asker and the reader are connections 1 and 2, so the two flooders are expected in the
    // log as #3 and #4.
    int connection = 2;
    for (const TQuestion& request : {apply, knowledgeAgain}) {
        SCOPED_TRACE(request.FRequest);
        LineClient flooder(server->port());
        const std::string line = encodeQuestion(request) + "\r\n";
        int sent = 0;
        // At most 300 requests; with 100 KiB scripted per rqApply that is about 30 MB of replies
        // the flooder never reads.
        while (sent < 300 && flooder.sendRaw(line)) { // 30 MB of replies at most
            ++sent;
        }
        const QRegularExpression dropped(
            QStringLiteral("#%1 dropped: it does not take what it is sent; (\\d+) bytes waiting and \\d+ more would "
                           "pass the limit of 1048576 bytes")
                .arg(++connection));
        ASSERT_TRUE(server->waitForLog(dropped)) << "requests sent: " << sent;
        // The limit, or one entry let in alone past it (the 1.3 MB list on an empty outbox).
        EXPECT_LE(dropped.match(server->log()).captured(1).toULongLong(), 3U * 1048576U);
    }

    // Dropping the flooders must not stall the client that does read.
    EXPECT_GT(reader.newPrivateId(), 0) << "the reading client is still served";
    LineClient newcomer(server->port());
    ASSERT_TRUE(newcomer.handshake(kPage));
    const auto known = newcomer.knowledge();
    ASSERT_TRUE(known);
    ASSERT_EQ(known->size(), 2U);
    // A knowledge list larger than the whole limit still reaches a reading client.
    EXPECT_GT(known->at(0).FContext.size(), 1048576) << "the knowledge is larger than the limit";
}

TEST_F(DevServer, AnswerThatCrossesTheClientsNextLineStaysStored) {
    auto server = startServer();
    ASSERT_TRUE(server->started());
    LineClient client(server->port());
    ASSERT_TRUE(client.handshake(kPage));
    ASSERT_TRUE(client.knowledge());
    const AskedQuestion asked = ask(*server, client, kPage);
    const std::int32_t id = asked.chat.FPrivateID;
    // Opens a fresh client each time and returns the stored conversation's lines, or an empty list
    // when the knowledge does not hold exactly two records.
    const auto storedLines = [&]() -> QStringList {
        LineClient later(server->port());
        EXPECT_TRUE(later.handshake(kPage));
        const auto known = later.knowledge();
        return known && known->size() == 2 ? ContextToChatLines(known->at(1).FContext) : QStringList();
    };

    // The answer is stored and on its way while the client writes its next line without it.
    server->type(QStringLiteral("%1 고객번호를 확인해 주세요.").arg(id));
    // The log confirms the answer went out before the client sends its next line, which lacks it.
    ASSERT_TRUE(server->waitForLog(QRegularExpression(QStringLiteral("sent rqAnswer \\(1\\) privateID %1").arg(id))));
    const QString second = QStringLiteral("u김철수>오전 09:01>지금도 안 돼요.");
    // The client's record lacks the answer, yet the store must keep it, placed after the client's
    // new line, as the expected list shows.
    client.send(chatRecord(id, kPage, asked.question.FBgSvFlNm, {kFirstLine, second}));
    ASSERT_TRUE(server->waitForLog(QRegularExpression(QStringLiteral("question %1, 김철수: 지금도").arg(id))));
    const auto answer = client.nextWith(rqAnswer);
    ASSERT_TRUE(answer);
    const QString answerLine = GetLastMsg(answer->FContext);
    // The stored order is the asked line, the client's second line, then the answer.
    EXPECT_EQ(storedLines(), (QStringList{kFirstLine, second, answerLine}));

    // The client shows the answer below its line and sends that order with its next line.
    const QString third = QStringLiteral("u김철수>오전 09:03>됐습니다, 감사합니다.");
    // The client now sends the answer between its second and third lines, and that order is stored
    // as given.
    client.send(chatRecord(id, kPage, asked.question.FBgSvFlNm, {kFirstLine, second, answerLine, third}));
    ASSERT_TRUE(server->waitForLog(QRegularExpression(QStringLiteral("question %1, 김철수: 됐습니다").arg(id))));
    EXPECT_EQ(storedLines(), (QStringList{kFirstLine, second, answerLine, third}));
}

// The seed is cut from a picture of the sample work program; each box, read with the client's own
// reader, is found with the project's FindTemplate at the seed's rectangle.
TEST_F(DevServer, SeedKnowledgeIsFoundOnTheSeedPictureAtItsRectangles) {
    const QString picturePath = folder.filePath(QStringLiteral("form.png"));
    QProcess grab;
    grab.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The test environment's platform setting is removed so the sample program runs with its
    // default platform while grabbing the picture.
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    grab.setProcessEnvironment(env);
    grab.start(QStringLiteral(PELMO_SAMPLE_APP_PATH), {QStringLiteral("--grab"), picturePath});
    // The grab must finish within 60 s and exit with code 0 before the picture file is read.
    ASSERT_TRUE(grab.waitForFinished(60000) && grab.exitCode() == 0);
    // Converted to RGB32, the format the other test pictures use.
    const QImage picture = QImage(picturePath).convertToFormat(QImage::Format_RGB32);
    ASSERT_FALSE(picture.isNull());

    QFile seedFile(QStringLiteral(PELMO_SEED_PATH));
    ASSERT_TRUE(seedFile.open(QIODevice::ReadOnly));
    const QJsonObject seed = QJsonDocument::fromJson(seedFile.readAll()).object();
    const QJsonArray items = seed.value(QStringLiteral("items")).toArray();
    ASSERT_FALSE(items.isEmpty());

    // Converts FindTemplate's integer match into a float rectangle, or gives no rectangle when the
    // fragment is not found on the grabbed picture.
    const FragmentLocator onPicture = [&picture](const QImage& fragment) -> std::optional<TRectF> {
        MatchRect found;
        if (!FindTemplate(picture, fragment, found, 100, kMatchThreshold)) {
            return std::nullopt;
        }
        return TRectF{static_cast<float>(found.Left), static_cast<float>(found.Top), static_cast<float>(found.Right),
                      static_cast<float>(found.Bottom)};
    };
    std::vector<std::int32_t> firstIds;
    // Loading the same seed twice on one database must return the same IDs.
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run == 0 ? "first load" : "the same seed loaded again");
        auto server = startServer(
            {QStringLiteral("--seed"), QStringLiteral(PELMO_SEED_PATH), QStringLiteral("--seed-picture"), picturePath});
        ASSERT_TRUE(server->started());
        LineClient client(server->port());
        ASSERT_TRUE(client.handshake(seed.value(QStringLiteral("workPage")).toString()));
        const auto known = client.knowledge();
        ASSERT_TRUE(known);
        // Each seed item yields two records, its question followed by its conversation.
        ASSERT_EQ(known->size(), 2U * static_cast<size_t>(items.size()));
        std::vector<std::int32_t> ids;
        for (qsizetype i = 0; i < items.size(); ++i) {
            const QJsonObject item = items[i].toObject();
            const TQuestion& question = known->at(static_cast<size_t>(2 * i));
            const TQuestion& conversation = known->at(static_cast<size_t>(2 * i + 1));
            SCOPED_TRACE(item.value(QStringLiteral("key")).toString().toStdString());
            ids.push_back(question.FPrivateID);
            EXPECT_EQ(conversation.FPrivateID, question.FPrivateID);

            // Boxes in content order: the seed's first box, then the others as listed.
            const QJsonArray boxes = item.value(QStringLiteral("boxes")).toArray();
            // The item's firstBox index is expected first in the content, followed by the other
            // boxes in listed order.
            const int first = item.value(QStringLiteral("firstBox")).toInt();
            std::vector<QJsonArray> expected{boxes[first].toObject().value(QStringLiteral("rect")).toArray()};
            for (int b = 0; b < boxes.size(); ++b) {
                if (b != first) {
                    expected.push_back(boxes[b].toObject().value(QStringLiteral("rect")).toArray());
                }
            }
            const QByteArray content = DecodeText(question.FContext).toUtf8();
            const auto members =
                readJsonObject(std::string_view(content.constData(), static_cast<size_t>(content.size())));
            ASSERT_EQ(members.size(), expected.size());
            for (size_t b = 0; b < members.size(); ++b) {
                // Reads the box from its encoded text, placing its picture with the locator;
                // FBitmapIsVisble shows whether the picture was found.
                const TDrawInfo box(DecodeText(QString::fromStdString(members[b].value)), onPicture);
                EXPECT_TRUE(box.FBitmapIsVisble) << "box " << b << " not found";
                // A found box reports its last column and row inside.
                const TRectF want{
                    static_cast<float>(expected[b][0].toInt()), static_cast<float>(expected[b][1].toInt()),
                    static_cast<float>(expected[b][2].toInt() - 1), static_cast<float>(expected[b][3].toInt() - 1)};
                EXPECT_EQ(box.FMyRect, want) << "box " << b;
            }
            // The question's first corner is the left and top of the seed's first box.
            EXPECT_EQ(question.FFirstLeft, static_cast<float>(expected[0][0].toInt()));
            EXPECT_EQ(question.FFirstTop, static_cast<float>(expected[0][1].toInt()));

            const QStringList lines = ContextToChatLines(conversation.FContext);
            const QJsonArray seedLines = item.value(QStringLiteral("lines")).toArray();
            ASSERT_EQ(lines.size(), seedLines.size());
            const QJsonObject last = seedLines.last().toObject();
            // The last stored line is rebuilt from the seed as side, author, '>', time, '>', text.
            EXPECT_EQ(lines.last(), last.value(QStringLiteral("side")).toString() +
                                        last.value(QStringLiteral("author")).toString() + u'>' +
                                        last.value(QStringLiteral("time")).toString() + u'>' +
                                        last.value(QStringLiteral("text")).toString());
        }
        if (run == 0) {
            firstIds = ids;
        } else {
            // A second load replaces each seeded question under its old ID instead of adding new
            // ones.
            EXPECT_EQ(ids, firstIds) << "loading the seed again replaces its questions in place";
        }
        EXPECT_TRUE(server->terminate());
    }
}

} // namespace
} // namespace pelmo::test
