// What a page in the shell's web views can make the engine do without the
// user. Each engine default of that kind is decided here: downloads, frames
// navigating to local files, new windows, permission requests and the
// inspector are refused; every other navigation goes on as the engine does it.
#pragma once

#include <webkit2/webkit2.h>

#include <string>

namespace velnor {

// False for an address whose scheme reads the local file system (file:), the
// one kind of navigation the shell refuses to every frame.
bool navigation_allowed(const std::string& uri);

// The line written to standard error for a refused download of `uri`: the
// address, cut short when a data: address would make it a long one.
std::string refused_download_line(const std::string& uri);

// Puts the policy on `view` and, the first time it meets it, on the view's
// engine context (downloads belong to the context). Call it before the view
// loads anything.
void apply_web_view_policy(WebKitWebView* view);

}  // namespace velnor
