/*
 * Tests ReceiveDispatcher, which looks at each decoded TQuestion's request code and then updates
 * the QuestionRegistry, calls window effects (recorded as event text), sends replies through the
 * link, or logs. Knowledge comes as a question record and a conversation record per private ID,
 * kept as two neighbouring registry entries. The knowledge end searches each readable question, in
 * order, before the knowledge is shown. A record whose content fails is logged with its request
 * code and private ID, then skipped, so dispatch does not throw.
 */
#include "RecordingEffects.h"
#include "common/ReportError.h"
#include "common/TextCodec.h"
#include "common/ZlibStream.h"
#include "protocol/ReceiveDispatcher.h"
#include "protocol/RequestCode.h"
#include "protocol/WireCodec.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace pelmo::test {
namespace {

// Every question sent is stored and at once reported as written. Stops and session-ready calls are
// only counted.
class RecordingLink final : public LinkControl {
public:
    bool SendMsg(TQuestion& question, SendReport report) override {
        sent.push_back(question);
        if (report) {
            report(SendOutcome::Written);
        }
        return true;
    }
    void stopReadingAndDisconnect() override { ++stops; }
    void sessionReady() override { ++sessions; }
    std::vector<TQuestion> sent;
    int stops = 0;
    int sessions = 0;
};

// Chat content for these tests is the last line itself; the real reader is exercised elsewhere.
QString lastLineOf(const QString& content) {
    // The text "unreadable" throws, standing for content that the dispatcher has to log and skip.
    if (content == "unreadable") {
        throw std::runtime_error("content without lines");
    }
    return "last of " + content;
}

// Only the request code, private ID and content are set; every other field keeps its default.
TQuestion record(std::int32_t request, std::int32_t privateId, QString context = {}) {
    TQuestion q;
    q.FRequest = request;
    q.FPrivateID = privateId;
    q.FContext = std::move(context);
    return q;
}

class DispatcherTest : public ::testing::Test {
protected:
    // The sink collects reported messages for this test, and TearDown puts the previous sink back
    // so the lambda capturing `this` does not outlive the fixture.
    void SetUp() override {
        previousSink = installReportSink([this](const QString& message, const char*, int) { reports << message; });
    }
    void TearDown() override { installReportSink(previousSink); }

    // Only the question record is packed with EncodeText; the knowledge end searches only
    // questions whose packed text reads (see the test of unreadable knowledge).
    void addKnowledgePair(std::int32_t id) {
        dispatcher.dispatch(record(rqKnowledge, id, EncodeText(QStringLiteral("question %1").arg(id))));
        dispatcher.dispatch(record(rqKnowledge2, id, QStringLiteral("conversation %1").arg(id)));
    }

    // Entry k of PrivateIdList names entries 2k and 2k + 1 of QuestionList, and nothing else is held.
    void expectPairLayout(const std::vector<std::int32_t>& ids) {
        ASSERT_EQ(registry.privateIdCount(), ids.size());
        ASSERT_EQ(registry.questionCount(), 2 * ids.size());
        for (std::size_t k = 0; k < ids.size(); ++k) {
            EXPECT_EQ(registry.privateIdAt(k), ids[k]);
            EXPECT_EQ(registry.questionAt(2 * k)->FPrivateID, ids[k]);
            EXPECT_EQ(registry.questionAt(2 * k + 1)->FPrivateID, ids[k]);
        }
    }

    QuestionRegistry registry;
    RecordingEffects effects;
    RecordingLink link;
    MemoryLog log;
    ReceiveDispatcher dispatcher{registry, effects, link, log, "1.0.0.95", lastLineOf};
    QStringList reports;
    ReportSink previousSink;
};

// The same two IDs are sent twice, and the second round overwrites the first in place, so the
// layout stays 7, 8. Each round searches twice, four in all. A search tag is the position in the
// ID list, so question 8 is tagged 1 though it sits at registry entry 2, and no tag 2 ever
// appears.
TEST_F(DispatcherTest, KnowledgeSentAgainAfterAReconnectionReplacesEachPairInPlace) {
    for (const char* round : {"first", "second"}) {
        dispatcher.dispatch(record(rqVersionCheck, 1)); // every connection starts with it
        dispatcher.dispatch(record(rqKnowledge, 7, EncodeText(QStringLiteral("question 7 %1").arg(round))));
        dispatcher.dispatch(record(rqKnowledge2, 7, QStringLiteral("conversation 7 %1").arg(round)));
        dispatcher.dispatch(record(rqKnowledge, 8, EncodeText(QStringLiteral("question 8 %1").arg(round))));
        dispatcher.dispatch(record(rqKnowledge2, 8, QStringLiteral("conversation 8 %1").arg(round)));
        dispatcher.dispatch(record(rqKnowledgeEnd, 0));
    }
    expectPairLayout({7, 8});
    EXPECT_EQ(registry.questionAt(3)->FContext, "conversation 8 second");
    EXPECT_EQ(effects.events().filter("search ").size() - effects.events().filter("search done").size(),
              4); // two per list, tags within the ID list
    EXPECT_EQ(effects.events().filter("search 1: question 8 second").size(), 1);
    EXPECT_TRUE(effects.events().filter("search 2").isEmpty());

    // An answer now updates the one copy that is held.
    registry.setCurrentPrivateId(8);
    // The answer replaces the conversation record's content; it does not add a new entry.
    dispatcher.dispatch(record(rqAnswer, 8, "a1"));
    EXPECT_EQ(registry.questionAt(3)->FContext, "a1");
    expectPairLayout({7, 8});
}

// A question with no conversation record still gets an empty partner, so later pairs stay aligned.
// A repeated ID replaces its pair. addOwnQuestion replaces the pair of a known ID (7, entries 0
// and 1) and appends a new ID (9, entries 4 and 5).
TEST_F(DispatcherTest, PairsStayAlignedWhateverOrderTheRecordsComeIn) {
    dispatcher.dispatch(record(rqKnowledge, 7, "question 7"));
    expectPairLayout({7});                                     // the conversation record is held empty until it arrives
    dispatcher.dispatch(record(rqKnowledge, 8, "question 8")); // 7's conversation never came
    dispatcher.dispatch(record(rqKnowledge2, 8, "conversation 8"));
    dispatcher.dispatch(record(rqKnowledge, 8, "question 8 again"));
    dispatcher.dispatch(record(rqKnowledge2, 8, "conversation 8 again"));
    expectPairLayout({7, 8});
    EXPECT_EQ(registry.questionAt(1)->FContext, "");
    EXPECT_EQ(registry.questionAt(2)->FContext, "question 8 again");
    EXPECT_EQ(registry.questionAt(3)->FContext, "conversation 8 again");

    registry.addOwnQuestion(record(rqNewQuestion, 7, "own question"), record(rqChat, 7, "own chat"));
    registry.addOwnQuestion(record(rqNewQuestion, 9, "new question"), record(rqChat, 9, "new chat"));
    expectPairLayout({7, 8, 9});
    EXPECT_EQ(registry.questionAt(0)->FContext, "own question");
    EXPECT_EQ(registry.questionAt(5)->FContext, "new chat");
}

// Chat on the shown ID becomes a right bubble; chat on another known ID only updates that
// question; an unknown ID or our own writer is ignored, unless in manager mode. An answer adds the
// box message and then a left bubble. Contents pass through lastLineOf, and no record is ever
// added.
TEST_F(DispatcherTest, ChatAndAnswerUpdateTheConversationAndTheShownQuestion) {
    addKnowledgePair(7);
    addKnowledgePair(8);
    registry.setCurrentPrivateId(7);
    effects.setWriter("uKim");

    dispatcher.dispatch(record(rqChat, 7, "c1"));  // shown question: bubble on the right
    dispatcher.dispatch(record(rqChat, 8, "c2"));  // another known question: stored only
    dispatcher.dispatch(record(rqChat, 99, "c3")); // unknown ID: ignored
    TQuestion own = record(rqChat, 7, "mine");
    own.FWriter = "uKim";
    dispatcher.dispatch(own);                       // our own line relayed back: ignored
    dispatcher.dispatch(record(rqAnswer, 7, "a1")); // answer: box messages, then a left bubble
    dispatcher.dispatch(record(rqAnswer, 8, "a2"));

    EXPECT_EQ(effects.events(),
              QStringList({"bubble right: last of c1", "answer to box: last of a1", "bubble left: last of a1"}));
    EXPECT_EQ(registry.questionAt(1)->FContext, "a1");
    EXPECT_EQ(registry.questionAt(3)->FContext, "a2");
    EXPECT_EQ(registry.questionCount(), 4U);

    effects.setManagerMode(true); // a manager sees every line, own ones too
    dispatcher.dispatch(own);
    EXPECT_EQ(effects.events().last(), "bubble right: last of mine");
}

TEST_F(DispatcherTest, UnreadableContentOfTheShownQuestionIsLoggedAndSkipped) {
    addKnowledgePair(7);
    registry.setCurrentPrivateId(7);
    // The content is read before anything is stored, so when reading fails the conversation keeps
    // its old text and no event is recorded.
    EXPECT_NO_THROW(dispatcher.dispatch(record(rqAnswer, 7, "unreadable")));
    EXPECT_EQ(registry.questionAt(1)->FContext, "conversation 7");
    EXPECT_TRUE(effects.events().isEmpty());
    EXPECT_EQ(log.lines(), QStringList({"[TfrmMain.IdThreadComponentRun] Error: request 1 for private ID 7 skipped: "
                                        "content without lines"}));
}

// ID 12's content is not packed text, and ID 13's content is small but would inflate past
// kMaxInflatedText; both are logged and get no search, and the log names the limit. Tags stay
// positions in the ID list, so 14 is searched as 3. With nothing found no badge follows, and the
// first ID still becomes current.
TEST_F(DispatcherTest, KnowledgeWhoseContentDoesNotReadGetsNoBadgeAndTheOthersDo) {
    addKnowledgePair(11);
    dispatcher.dispatch(record(rqKnowledge, 12, "this is not a packed text"));
    dispatcher.dispatch(record(rqKnowledge2, 12, "conversation 12"));
    // A few kilobytes that would inflate past the limit for packed text.
    const QByteArray zeros(kMaxInflatedText + 1, '\0');
    dispatcher.dispatch(record(rqKnowledge, 13, QString::fromLatin1(base64WithLineBreaks(zlibCompress(zeros, 9)))));
    dispatcher.dispatch(record(rqKnowledge2, 13, "conversation 13"));
    addKnowledgePair(14);
    EXPECT_NO_THROW(dispatcher.dispatch(record(rqKnowledgeEnd, 0)));

    EXPECT_EQ(effects.events(), QStringList({"search 0: question 11", "search 3: question 14", "search done, shown 0",
                                             "show knowledge"}));
    const QStringList skips =
        log.lines().filter("[TfrmMain.IdThreadComponentRun] Error: request 50000 for private ID ");
    ASSERT_EQ(skips.size(), 2);
    EXPECT_TRUE(skips[0].contains("ID 12 skipped"));
    EXPECT_TRUE(skips[1].contains("ID 13 skipped")) << skips[1].toStdString();
    EXPECT_TRUE(skips[1].contains("64 MiB")) << skips[1].toStdString();
    EXPECT_EQ(registry.currentPrivateId(), 11);
}

// Assign sets the handler on the conversation record (entry 1). Release and disconnect-release
// both set it back to 0, and the question record (entry 0) never gets one.
TEST_F(DispatcherTest, AssignAndReleaseSetTheHandler) {
    addKnowledgePair(7);
    TQuestion assign = record(rqAssign, 7);
    assign.FAssignID = 42;
    dispatcher.dispatch(assign);
    EXPECT_EQ(registry.questionAt(1)->FAssignID, 42);
    dispatcher.dispatch(record(rqRelease, 7));
    EXPECT_EQ(registry.questionAt(1)->FAssignID, 0);
    dispatcher.dispatch(assign);
    dispatcher.dispatch(record(rqDisconnectRelease, 7));
    EXPECT_EQ(registry.questionAt(1)->FAssignID, 0);
    EXPECT_EQ(registry.questionAt(0)->FAssignID, 0);
}

// With nothing held, the knowledge end does nothing and no question becomes current. Once pairs
// are held, all searches run before "search done", badges go only to found questions, and the
// knowledge is shown last. A found rectangle goes into the question record's first-box fields and
// a miss stores zeros, while conversation records keep -1.
TEST_F(DispatcherTest, KnowledgeEndSearchesEveryQuestionBeforeShowingAndMakesTheFirstCurrent) {
    dispatcher.dispatch(record(rqKnowledgeEnd, 0));
    EXPECT_TRUE(effects.events().isEmpty());
    EXPECT_EQ(registry.currentQuestionIndex(), -1);

    addKnowledgePair(11);
    addKnowledgePair(12);
    addKnowledgePair(13);
    effects.setFoundRect(0, {10, 20, 40, 50});
    effects.setFoundRect(2, {1, 2, 3, 4});
    dispatcher.dispatch(record(rqKnowledgeEnd, 0));

    EXPECT_EQ(effects.events(),
              QStringList({"search 0: question 11", "search 1: question 12", "search 2: question 13",
                           "search done, shown 0", "badge for question 0", "badge for question 2", "show knowledge"}));
    EXPECT_EQ(registry.questionAt(0)->FFirstLeft, 10.0F);
    EXPECT_EQ(registry.questionAt(0)->FFirstBottom, 50.0F);
    EXPECT_EQ(registry.questionAt(2)->FFirstRight, 0.0F); // not found: (0, 0, 0, 0)
    EXPECT_EQ(registry.questionAt(4)->FFirstTop, 2.0F);
    EXPECT_EQ(registry.questionAt(1)->FFirstLeft, -1.0F); // conversation records stay
    EXPECT_EQ(registry.currentQuestionIndex(), 0);
    EXPECT_EQ(registry.currentPrivateId(), 11);
}

// A first box that fails to read is logged with its private ID, and its rectangle stays -1 even
// though a found rectangle was set for it; the first ID still becomes current.
TEST_F(DispatcherTest, AFirstBoxThatDoesNotReadIsLoggedAndKeepsItsRectangle) {
    addKnowledgePair(11);
    addKnowledgePair(12);
    effects.setUnreadable(1, "box \"1\" is not a JSON object");
    effects.setFoundRect(1, {5, 5, 9, 9});
    dispatcher.dispatch(record(rqKnowledgeEnd, 0));
    EXPECT_EQ(registry.questionAt(2)->FFirstLeft, -1.0F);
    EXPECT_EQ(log.lines(), QStringList({"[TfrmMain.IdThreadComponentRun] Error: request 50000 for private ID 12 "
                                        "skipped: box \"1\" is not a JSON object"}));
    EXPECT_EQ(registry.currentPrivateId(), 11);
}

// A failure to show is logged with private ID 0, and the current ID set beforehand is left as it
// is.
TEST_F(DispatcherTest, AQuestionThatCannotBeShownEndsTheStepWithoutMakingItCurrent) {
    addKnowledgePair(11);
    registry.setCurrentPrivateId(99);
    effects.setShowFailure("no conversation record");
    EXPECT_NO_THROW(dispatcher.dispatch(record(rqKnowledgeEnd, 0)));
    EXPECT_EQ(registry.currentPrivateId(), 99);
    EXPECT_EQ(log.lines(), QStringList({"[TfrmMain.IdThreadComponentRun] Error: request 50003 for private ID 0 "
                                        "skipped: no conversation record"}));
}

// An exact match is answered with a copy of the check that carries rqVersionOk and the work page.
// Any other text, even one differing only by a trailing space, a leading zero or being empty,
// records a hand-off and sends nothing. In both cases the check's private ID becomes current.
TEST_F(DispatcherTest, VersionCheckAnswersOrHandsOver) {
    effects.setWorkPage("0811");
    TQuestion check = record(rqVersionCheck, 5);
    check.FFileVersion = "1.0.0.95";
    check.FWriter = "server";
    check.FNumberUsers = 3;
    dispatcher.dispatch(check);
    ASSERT_EQ(link.sent.size(), 1U);
    TQuestion expected = check;
    expected.FRequest = rqVersionOk;
    expected.FWorkPage = "0811";
    EXPECT_EQ(link.sent[0], expected);
    EXPECT_EQ(registry.currentPrivateId(), 5);

    for (const char* other : {"1.0.0.96", "1.0.0.95 ", "1.0.0.095", ""}) {
        check.FFileVersion = other;
        check.FPrivateID = 6;
        dispatcher.dispatch(check);
        EXPECT_EQ(effects.events().last(), "hand off update") << other;
    }
    EXPECT_EQ(effects.events().size(), 4);
    EXPECT_EQ(link.sent.size(), 1U);
    EXPECT_EQ(registry.currentPrivateId(), 6);
}

// Trace: two requests wait, and 501 goes to the older one without becoming current. A version
// check sends its reply and then asks again for the request still waiting, calling sessionReady
// once. 502 fills the newest request and becomes current. The extra 503 is logged as not used.
// claimNewest gives the second request once and then nothing.
TEST_F(DispatcherTest, EachPrivateIdGoesToTheOldestRequestAndRequestsAreAskedAgainOnANewConnection) {
    PrivateIdRequests& ids = registry.idRequests();
    const auto first = ids.requested();
    const auto second = ids.requested();
    dispatcher.dispatch(record(rqPrivateId, 501));
    EXPECT_EQ(ids.idOf(first), 501);
    EXPECT_FALSE(ids.idOf(second));
    EXPECT_EQ(registry.currentPrivateId(), 0) << "an older box's late ID does not become current";

    // The answer to the second request went with the connection.
    TQuestion check = record(rqVersionCheck, 0);
    check.FFileVersion = "1.0.0.95";
    dispatcher.dispatch(check);
    ASSERT_EQ(link.sent.size(), 2U);
    EXPECT_EQ(link.sent[0].FRequest, rqVersionOk);
    EXPECT_EQ(link.sent[1].FRequest, rqPrivateId);
    EXPECT_EQ(link.sessions, 1);

    dispatcher.dispatch(record(rqPrivateId, 502));
    EXPECT_EQ(ids.idOf(second), 502);
    EXPECT_EQ(registry.currentPrivateId(), 502) << "the newest box's ID is current";
    dispatcher.dispatch(record(rqPrivateId, 503)); // a second answer to a request asked twice
    EXPECT_EQ(ids.idOf(second), 502);
    EXPECT_EQ(registry.currentPrivateId(), 502);
    EXPECT_EQ(log.countStartingWith("[TfrmMain.IdThreadComponentRun] private ID 503 not used"), 1);

    EXPECT_EQ(ids.claimNewest(), second);
    EXPECT_FALSE(ids.claimNewest()) << "an ID serves one question only";
}

// A private ID that no request waits for changes nothing. Picture content is passed to the effects
// unchanged, a disconnect stops the link, and an unknown code goes to the report sink.
TEST_F(DispatcherTest, OtherCodes) {
    dispatcher.dispatch(record(rqPrivateId, 123));
    EXPECT_EQ(registry.currentPrivateId(), 0) << "no request waits for it";

    dispatcher.dispatch(record(rqBitmap, 0, "Qk0="));
    EXPECT_EQ(effects.events(), QStringList({"picture: Qk0="}));

    dispatcher.dispatch(record(rqDisconnect, 0));
    EXPECT_EQ(link.stops, 1);

    dispatcher.dispatch(record(12345, 0));
    EXPECT_EQ(reports, QStringList({"This message is not defined! from server :)"}));
}

} // namespace
} // namespace pelmo::test
