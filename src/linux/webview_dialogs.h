// Which frames of a page may ask the user something through the engine:
// script dialogs (alert, confirm, prompt, beforeunload), printing and HTTP
// sign-ins. Only the top frame and frames of its origin may, as browsers let
// no other site's frame speak in the page's name. Everything else gets the
// answer of a dismissed dialog at once; a refused sign-in leaves one line on
// standard error.
#pragma once

#include <webkit2/webkit2.h>

#include <optional>
#include <string>
#include <string_view>

namespace velnor {

// What the web-process extension announced before a frame's call reached the
// view (web_extension.h).
struct DialogNotice {
  std::string kind;        // alert, confirm, prompt or print
  std::string origin;      // the asking frame's; "null" when it has none
  std::string top_origin;  // the top frame's, empty where the frame cannot see it
};

// Whether a call of `kind` may show its dialog, given the notice announced
// for it: only one announced as that kind by a frame of the top frame's origin.
bool dialog_allowed(const std::optional<DialogNotice>& notice, std::string_view kind);

// The line a sign-in refused to `asking_origin` leaves on standard error.
std::string refused_sign_in_line(const std::string& asking_origin);

// Puts the rules on `view`; call it before the view loads anything.
//  - alert, confirm and prompt show the engine's dialog when announced by a
//    frame of the top frame's origin;
//  - a print so announced opens the print dialog for the page; the engine's
//    own way to print is never taken;
//  - beforeunload asks only while the page is known to hold no frame of
//    another origin (the engine does not say which frame asks); else the page
//    may go;
//  - a sign-in gets the engine's dialog for the top frame's origin only.
void apply_dialog_policy(WebKitWebView* view);

}  // namespace velnor
