// The web engine as the rest of the platform sees it. WebKit and the code that
// calls it live in a module of their own (WEB_ENGINE_MODULE, beside the
// program), loaded when the first web view is made: linked into the program,
// WebKit would hold up the core's start by the tens of milliseconds that the
// dynamic loader spends on it before main runs.
#pragma once

#include <string>

#include "platform/app.h"

typedef struct _GtkWidget GtkWidget;

namespace velnor {

inline constexpr const char* WEB_ENGINE_MODULE = "velnor-web.so";
inline constexpr const char* WEB_ENGINE_ENTRY = "velnor_web_engine";

// What the module offers; views are WebKitWebViews, seen as widgets.
struct WebEngine {
  // A new web view (floating) for the window labelled `label`, under the
  // shell's policy and with its command bridge.
  GtkWidget* (*create_view)(const App& app, const std::string& label);
  void (*set_background)(GtkWidget* view, const Rgba& colour);
  void (*load_uri)(GtkWidget* view, const std::string& uri);
  // Loads a document that starts the engine's processes and its script
  // engine, shows nothing but the view's background and leaves no entry in
  // the view's history.
  void (*warm_up)(GtkWidget* view);
};

// The module's entry: a function of no arguments returning the engine.
using WebEngineEntry = const WebEngine* (*)();

// The engine, loaded from the program's directory the first time; the error
// is the loader's text. Main thread only.
Result<const WebEngine*> web_engine();

// Takes away the variables with which the engine would serve the inspector
// over the network (WEBKIT_INSPECTOR_SERVER, WEBKIT_INSPECTOR_HTTP_SERVER).
// Changes the environment: call it first thing, before any other thread runs.
void keep_inspector_servers_off();

}  // namespace velnor
