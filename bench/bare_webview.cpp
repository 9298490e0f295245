// The floor for the launch benchmark: a bare GTK window with one web view on
// the given address, nothing else.
//   bare_webview URL          cold: loads URL at once
//   bare_webview --warm URL   warm: starts its engine first (the window shown,
//                             about:blank loaded), writes "warm" on standard
//                             output, and on a line from standard input writes
//                             the monotonic time and loads URL
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

namespace {

std::string address;
bool warm_done = false;

gboolean on_go(GIOChannel*, GIOCondition, gpointer view) {
  char line[64];
  if (read(0, line, sizeof line) <= 0) {
    gtk_main_quit();
    return G_SOURCE_REMOVE;
  }
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  std::printf("%lld.%09ld\n", static_cast<long long>(now.tv_sec), now.tv_nsec);
  std::fflush(stdout);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), address.c_str());
  return G_SOURCE_REMOVE;
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  if (event != WEBKIT_LOAD_FINISHED || warm_done) return;
  warm_done = true;
  std::printf("warm\n");
  std::fflush(stdout);
  GIOChannel* input = g_io_channel_unix_new(0);
  g_io_add_watch(input, G_IO_IN, on_go, view);
  g_io_channel_unref(input);
}

}  // namespace

int main(int argc, char** argv) {
  const bool warm = argc == 3 && std::strcmp(argv[1], "--warm") == 0;
  if (argc != 2 && !warm) return 2;
  address = argv[argc - 1];
  gtk_init(nullptr, nullptr);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "bare");
  gtk_window_set_default_size(GTK_WINDOW(window), 1200, 780);
  GtkWidget* view = webkit_web_view_new();
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  if (warm) {
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "about:blank");
  } else {
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), address.c_str());
  }
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
