#include "chat/MessageSender.h"

#include "annotation/TDrawInfo.h"
#include "chat/ChatContent.h"
#include "common/PictureFile.h"
#include "protocol/ChatTimeStamp.h"
#include "protocol/RequestCode.h"

#include <QSaveFile>

namespace pelmo {
namespace {

void saveCapture(const QImage& capture, const QString& path, LogSink& log) {
    const QByteArray bmp = encodeBmpFile(capture);
    QSaveFile file(path);
    if (capture.isNull() || !file.open(QIODevice::WriteOnly) || file.write(bmp) != bmp.size() || !file.commit()) {
        log.addLog(QStringLiteral("[TfrmChat.btnSendClick] Error: the capture could not be saved as %1: %2")
                       .arg(path, capture.isNull() ? QStringLiteral("no capture") : file.errorString()));
    }
}

} // namespace

MessageSender::MessageSender(ChatPanelServices& services, std::function<std::uint64_t(const QString&)> showLine,
                             std::function<void(std::uint64_t)> markNotSent, QObject* parent)
    : QObject(parent), m_services(services), m_showLine(std::move(showLine)), m_markNotSent(std::move(markNotSent)),
      m_outbox(services.link, services.log) {}

void MessageSender::send(const QString& typed) {
    TDrawInfo* box = m_services.drawing.CurrentDrawInfo;
    if (box == nullptr) {
        m_services.log.addLog(QStringLiteral("[TfrmChat.btnSendClick] Error: no question box to write about"));
        return;
    }
    QuestionRegistry& questions = m_services.questions;
    const std::int32_t privateId = questions.currentPrivateId();
    const QString writer = QStringLiteral("u") + m_services.writerName();
    const bool newQuestion = box->FMsgList.isEmpty();

    std::optional<TQuestion> question;
    TQuestion request;
    if (newQuestion) {
        box->FFirstTime = true;
        question = startQuestion(privateId, writer);
        question->FContext = MakeChatContent(*box); // the picture form, no line
        request.FBgSvFlNm = question->FBgSvFlNm;
        request.SetPrivateID(privateId);
        request.FWorkPage = m_services.workPage();
    } else {
        const std::int32_t k = questions.currentQuestionIndex();
        const auto stored = k >= 0 ? questions.questionAt(2 * static_cast<std::size_t>(k) + 1) : std::nullopt;
        if (stored) {
            request = *stored;
        } else {
            m_services.log.addLog(QStringLiteral("[TfrmChat.btnSendClick] Error: question %1 has no conversation "
                                                 "record; the line goes out on its own")
                                      .arg(k));
            request.SetPrivateID(privateId);
            request.FWorkPage = m_services.workPage();
        }
        request.FFirstTime = false;
    }
    request.FRequest = rqChat;
    request.FWriter = writer;
    const QString line = writer + ChatTimeStamp() + typed;
    const std::uint64_t bubble = m_showLine(line);
    box->AddMsg(line);
    request.FContext = MakeChatContent(*box); // every line, no picture

    if (question) {
        questions.addOwnQuestion(*question, request);
        if (const auto k = questions.indexOf(privateId)) {
            questions.setCurrentQuestionIndex(static_cast<std::int32_t>(*k));
        }
        if (m_services.addNewBadge) {
            m_services.addNewBadge();
        }
        m_outbox.send(*question, reportFor(bubble, rqNewQuestion));
    } else {
        // The stored conversation is the snapshot just sent.
        questions.changeConversation(request.FPrivateID, [&](TQuestion& conversation) {
            conversation.FRequest = request.FRequest;
            conversation.FWriter = request.FWriter;
            conversation.FContext = request.FContext;
            conversation.FFirstTime = false;
        });
    }
    m_outbox.send(request, reportFor(bubble, rqChat));
}

TQuestion MessageSender::startQuestion(std::int32_t privateId, const QString& writer) {
    TQuestion question;
    question.SetPrivateID(privateId);
    question.FWorkPage = m_services.workPage();
    question.FRequest = rqNewQuestion;
    question.FFirstTime = true;
    question.FWriter = writer;
    const QList<TDrawInfo*>& boxes = m_services.drawing.DrawList;
    if (question.FFirstLeft < 0 && question.FFirstTop < 0 && boxes.size() > 1 && boxes[1] != nullptr) {
        const TRectF& first = boxes[1]->FMyRect;
        question.FFirstLeft = first.Left;
        question.FFirstTop = first.Top;
        question.FFirstRight = first.Right;
        question.FFirstBottom = first.Bottom;
    }

    // Saving and uploading run on the transfer worker; the records wait for the upload's end.
    const QString path = m_services.UserSaveDir + question.FBgSvFlNm;
    const QImage capture = m_services.currentCapture ? m_services.currentCapture() : QImage();
    LogSink* log = &m_services.log;
    m_services.transfers.post([capture, path, log] { saveCapture(capture, path, *log); });
    const OrderedSender::Barrier barrier = m_outbox.hold();
    m_services.transfers.FTPUpLoad(path, [post = m_mailbox.poster(), this, barrier](bool) {
        post([this, barrier] { m_outbox.release(barrier); });
    });
    return question;
}

SendReport MessageSender::reportFor(std::uint64_t bubble, std::int32_t request) {
    return [post = m_mailbox.poster(), this, bubble, request](SendOutcome outcome) {
        if (outcome == SendOutcome::Written) {
            return;
        }
        post([this, bubble, request] {
            m_services.log.addLog(
                QStringLiteral("[TfrmChat.btnSendClick] request %1 not sent; the line is marked").arg(request));
            m_markNotSent(bubble);
        });
    };
}

} // namespace pelmo
