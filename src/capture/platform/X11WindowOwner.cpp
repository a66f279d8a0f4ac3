/*
 * Asks the server, through the X-Resource extension, which process made a window. The answer is
 * the first positive process id among the client id values it returns.
 */
#include "capture/platform/X11WindowOwner.h"

#include <X11/extensions/XRes.h>

#include <memory>

namespace pelmo {
namespace {

// The deleter carries the count because XResClientIdsDestroy needs it to free the list.
struct ClientIdsFree {
    long count;
    void operator()(XResClientIdValue* values) const { XResClientIdsDestroy(count, values); }
};

} // namespace

std::optional<pid_t> x11WindowProcess(Display* display, Window window) {
    int eventBase = 0;
    int errorBase = 0;
    if (window == 0 || XResQueryExtension(display, &eventBase, &errorBase) == 0) {
        return std::nullopt;
    }
    XResClientIdSpec ownerQuery{window, XRES_CLIENT_ID_PID_MASK};
    long count = 0;
    XResClientIdValue* values = nullptr;
    if (XResQueryClientIds(display, 1, &ownerQuery, &count, &values) != Success) {
        return std::nullopt;
    }
    const std::unique_ptr<XResClientIdValue, ClientIdsFree> held(values, ClientIdsFree{count});
    for (long i = 0; i < count; ++i) {
        // Values that carry no process id give a non-positive result here and are skipped.
        const pid_t pid = XResGetClientPid(&values[i]);
        if (pid > 0) {
            return pid;
        }
    }
    return std::nullopt;
}

} // namespace pelmo
