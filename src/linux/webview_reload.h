// A web view whose web process ends, for whatever reason (a crash, a kill, too
// much memory, or the engine ending it for what a page did), is not the
// window's end: one line on standard error says why, and the view loads its
// page again. A page that ends its process at every load is loaded again at
// most WEB_RELOADS times in any WEB_RELOAD_PERIOD; later ends wait for the next
// turn on a timer of the main loop.
#pragma once

#include <webkit2/webkit2.h>

#include <chrono>
#include <functional>
#include <string>

namespace velnor {

inline constexpr size_t WEB_RELOADS = 3;
inline constexpr std::chrono::seconds WEB_RELOAD_PERIOD{60};

// What loads the view's page, called again when its process has ended.
void set_page_loader(WebKitWebView* view, std::function<void(WebKitWebView*)> load);

// Has the view load its page again whenever its web process ends.
void reload_when_process_ends(WebKitWebView* view);

// The line on standard error for a process that ended for `reason`, its page
// loaded again after `wait` (rounded up to whole seconds; none when zero).
std::string process_end_line(WebKitWebProcessTerminationReason reason,
                             std::chrono::milliseconds wait);

}  // namespace velnor
