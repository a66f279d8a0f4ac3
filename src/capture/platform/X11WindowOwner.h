#pragma once

#include <X11/Xlib.h>

#include <optional>
#include <sys/types.h>

namespace pelmo {

/// The id of the process whose X connection made `window`, as the server knows it (X-Resource
/// extension, client id by process). nullopt when the server does not offer the extension or
/// cannot tell (a remote client, a window that is gone).
std::optional<pid_t> x11WindowProcess(Display* display, Window window);

} // namespace pelmo
