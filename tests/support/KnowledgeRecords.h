#pragma once

// Knowledge as the server stores it, made by the product's own writers.
#include "annotation/TDrawInfo.h"
#include "chat/ChatContent.h"
#include "common/TextCodec.h"
#include "protocol/RequestCode.h"
#include "protocol/TQuestion.h"

#include <QRandomGenerator>

#include <vector>

namespace pelmo::test {

/// A picture of noise that no screen shows.
inline QImage absentFragment(int width, int height, quint32 seed) {
    QImage image(width, height, QImage::Format_RGB32);
    QRandomGenerator random(seed);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            image.setPixel(x, y, random.generate() | 0xFF000000U);
        }
    }
    return image;
}

/// One stored box: the fragment as the editor cut it, as its first writing carries it.
inline QString storedBox(const QRect& where, const QImage& fragment) {
    DrawingState gesture;
    TDrawInfo box(gesture, static_cast<float>(where.left()), static_cast<float>(where.top()),
                  static_cast<float>(where.left() + where.width()), static_cast<float>(where.top() + where.height()));
    box.FBitmap = fragment;
    box.FColor = 0xFF00008B;
    box.FThickness = 2;
    return box.toJsonString();
}

/// The question record of a knowledge item: its content object, members "1", "2", … in order.
inline TQuestion knowledgeQuestion(std::int32_t privateId, const std::vector<QString>& boxes) {
    QString object = QStringLiteral("{");
    for (size_t i = 0; i < boxes.size(); ++i) {
        object += QStringLiteral("%1\"%2\":\"%3\"").arg(i == 0 ? "" : ",").arg(i + 1).arg(boxes[i]);
    }
    object += QStringLiteral("}");
    TQuestion q;
    q.FRequest = rqKnowledge;
    q.FPrivateID = privateId;
    q.FContext = EncodeText(object);
    return q;
}

/// The conversation record of a knowledge item: one question line and one answer line.
inline TQuestion knowledgeConversation(std::int32_t privateId, const QString& answer) {
    DrawingState gesture;
    TDrawInfo box(gesture, 0, 0, 10, 10);
    box.FFirstTime = false;
    box.AddMsg(QStringLiteral("u홍길동>오후 02:05>질문 %1").arg(privateId));
    box.AddMsg(QStringLiteral("a상담원>오후 02:06>") + answer);
    TQuestion q;
    q.FRequest = rqKnowledge2;
    q.FPrivateID = privateId;
    q.FContext = MakeChatContent(box);
    return q;
}

} // namespace pelmo::test
