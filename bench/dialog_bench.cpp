// The fatal-error dialog with the core's long texts: the time the asking
// thread spends making a text fit (dialog_text), and the main thread's time
// from building the dialog to its first frame on the screen. Needs a display.
#include <benchmark/benchmark.h>
#include <gtk/gtk.h>

#include <string>

#include "base/text.h"
#include "linux/gtk_platform.h"

namespace {

using velnor::MessageDialogSpec;

std::string lines(int count, size_t bytes) {
  std::string text;
  for (int i = 0; i < count; ++i)
    text += std::string(bytes, 'a' + i % 26) + (i + 1 < count ? "\n" : "");
  return text;
}

// The three texts of a careless core, 2 MB at most.
const std::string& text_of(int which) {
  static const std::string texts[] = {
      // the stderr tail of a core that died before ready: 30 lines of 64 KiB
      "Velnor's core did not start.\n\n" + lines(30, 64 * 1024),
      // one 2 MB error message
      "Velnor could not start: " + std::string(2 << 20, 'm'),
      // 300 short lines
      "Velnor could not start: " + lines(300, 40),
  };
  return texts[which];
}

void BM_DialogText(benchmark::State& state, int which) {
  const std::string& text = text_of(which);
  for (auto _ : state) benchmark::DoNotOptimize(velnor::dialog_text(text));
}

// Build, show and wait for the first frame drawn, then take it down.
void BM_ShowDialog(benchmark::State& state, int which) {
  MessageDialogSpec spec;
  spec.title = "Velnor";
  spec.text = text_of(which);
  const std::string shown = velnor::dialog_text(spec.text);
  for (auto _ : state) {
    GtkWidget* dialog = velnor::new_message_dialog(nullptr, spec, shown);
    bool drawn = false;
    g_signal_connect_after(dialog, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t*, gpointer seen) {
                             *static_cast<bool*>(seen) = true;
                             return FALSE;
                           }),
                           &drawn);
    gtk_widget_show(dialog);
    while (!drawn) gtk_main_iteration();
    state.PauseTiming();
    gtk_widget_destroy(dialog);
    while (gtk_events_pending()) gtk_main_iteration();
    state.ResumeTiming();
  }
}
#define TEXTS(bench)                                                                    \
  BENCHMARK_CAPTURE(bench, stderr_30_lines_of_64KiB, 0)->Unit(benchmark::kMillisecond); \
  BENCHMARK_CAPTURE(bench, message_of_2MB, 1)->Unit(benchmark::kMillisecond);           \
  BENCHMARK_CAPTURE(bench, message_of_300_lines, 2)->Unit(benchmark::kMillisecond)
TEXTS(BM_DialogText);
TEXTS(BM_ShowDialog);

}  // namespace

int main(int argc, char** argv) {
  if (!gtk_init_check(&argc, &argv)) return 1;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
