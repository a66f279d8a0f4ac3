#pragma once

#include <QList>

namespace pelmo {

class TDrawInfo;

/// The question boxes of one overlay and the gesture in progress. The overlay editor owns one
/// instance; records take it by reference instead of reaching for process-wide variables.
struct DrawingState {
    /// Entry 0 is the base entry of the capture; question boxes follow. Not owned.
    QList<TDrawInfo*> DrawList;
    /// The record being edited or last shown. Not owned.
    TDrawInfo* CurrentDrawInfo = nullptr;
    /// Gesture coordinates; -1 means "not set".
    float DrawStartX = -1;
    float DrawStartY = -1;
    float DrawEndX = -1;
    float DrawEndY = -1;
};

} // namespace pelmo
