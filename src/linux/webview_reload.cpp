/*
 * Loads a web view's page again when its web process ends, with a limit on how often that happens
 * for each view. Each view carries a PageKeeper attached as object data on first use. The keeper
 * holds the loader from set_page_loader, a RateLimit of past reloads and the id of any pending
 * timer. When the process ends, the handler logs one line and then either reloads at once or
 * schedules on_turn after the limiter's wait. Freeing the view frees the keeper and removes its
 * timer.
 */
#include "linux/webview_reload.h"

#include <cstdio>

#include "base/rate_limit.h"

namespace velnor {
namespace {

constexpr const char* KEEPER_KEY = "velnor-page-keeper";

struct PageKeeper {
  std::function<void(WebKitWebView*)> load;
  RateLimit reloads{WEB_RELOADS, WEB_RELOAD_PERIOD};
  // A GLib source id, or 0 when no reload is pending.
  guint timer = 0;  // a reload waiting for its turn
};

PageKeeper& keeper_of(WebKitWebView* view) {
  auto* keeper = static_cast<PageKeeper*>(g_object_get_data(G_OBJECT(view), KEEPER_KEY));
  if (!keeper) {
    keeper = new PageKeeper;
    g_object_set_data_full(G_OBJECT(view), KEEPER_KEY, keeper, [](gpointer p) {
      auto* k = static_cast<PageKeeper*>(p);
      // The timer holds the bare view pointer, so it must be removed before the view is gone, or
      // on_turn would run on a freed view.
      if (k->timer) g_source_remove(k->timer);
      delete k;
    });
  }
  return *keeper;
}

void load_again(WebKitWebView* view) {
  PageKeeper& keeper = keeper_of(view);
  // The reload is counted against the limit even when no loader is set.
  keeper.reloads.record(RateLimit::Clock::now());
  if (keeper.load) keeper.load(view);
}

gboolean on_turn(gpointer data) {
  auto* view = WEBKIT_WEB_VIEW(data);
  // Cleared before loading, so an end during that load can schedule its own turn.
  keeper_of(view).timer = 0;
  load_again(view);
  return G_SOURCE_REMOVE;
}

void on_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                           gpointer) {
  PageKeeper& keeper = keeper_of(view);
  // Rounding up keeps a short wait from becoming zero: 0.3 ms becomes 1 ms, not an immediate
  // reload.
  const auto wait =
      std::chrono::ceil<std::chrono::milliseconds>(keeper.reloads.wait(RateLimit::Clock::now()));
  std::fprintf(stderr, "%s\n", process_end_line(reason, wait).c_str());
  std::fflush(stderr);
  // A second end while one reload waits only logs; the pending reload covers both.
  if (keeper.timer) return;  // already waiting for its turn
  if (wait.count() == 0) {
    load_again(view);
    return;
  }
  // A view that goes first takes its keeper, and the keeper the timer, along.
  keeper.timer = g_timeout_add(static_cast<guint>(wait.count()), on_turn, view);
}

}  // namespace

void set_page_loader(WebKitWebView* view, std::function<void(WebKitWebView*)> load) {
  keeper_of(view).load = std::move(load);
}

void reload_when_process_ends(WebKitWebView* view) {
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_process_terminated), nullptr);
}

std::string process_end_line(WebKitWebProcessTerminationReason reason,
                             std::chrono::milliseconds wait) {
  const char* why = reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed"
                    : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT
                        ? "went over its memory limit"
                        : "was ended";
  std::string line = std::string("web: the page's process ") + why + "; loading the page again";
  // A wait of 1500 ms prints " in 2 s", because seconds are rounded up.
  if (wait.count() > 0)
    line += " in " + std::to_string(std::chrono::ceil<std::chrono::seconds>(wait).count()) + " s";
  return line;
}

}  // namespace velnor
