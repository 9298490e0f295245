// Web views of the shell's windows: their engine context (storage under the
// program's own directories), the embedded scheme, the page API and the
// command bridge, under the shell's policy on what pages may make the engine do.
#pragma once

#include <webkit2/webkit2.h>

#include <string>

#include "platform/app.h"

namespace velnor {

// A new web view for the window labelled `label`.
WebKitWebView* create_web_view(const App& app, const std::string& label);

}  // namespace velnor
