/*
 * Handles a fatal core error by first marking the shell as quitting and failing, then looking for
 * an update. With no update it shows the error and quits. Otherwise it offers the update in an
 * error dialog, and answering Quit ends through quit_after_failure.
 */
#include "update/update_offer.h"

#include "shell/fatal_line.h"
#include "shell/quit.h"
#include "shell/shell_state.h"
#include "update/recovery.h"

namespace velnor {

void offer_update_or_quit(const App& app, const std::string& text, std::string_view tried) {
  // From here the core's end is expected: it raises no dialog of its own.
  shell_state(app).quitting.exchange(true);
  shell_state(app).failing = true;
  auto update = find_update(app);
  if (!update) return show_error_and_quit(app, text, tried);

  MessageDialogSpec offer;
  offer.title = "Velnor";
  offer.text =
      text + "\n\nVelnor " + update->version() + " is out and may fix this. Install it now?";
  offer.error_icon = true;
  offer.ok_label = "Install";
  offer.cancel_label = "Quit";
  write_fatal_line(offer.text, tried);
  // A false answer drops the offered update before quitting.
  if (!app.platform().show_message_dialog(offer)) {
    update.reset();
    return quit_after_failure(app);
  }
  // When download_and_install returns a failure text, it is shown after the original error before
  // quitting.
  if (auto failure = download_and_install(app, std::move(update)))
    show_error_and_quit(app, text + "\n\nThe update could not be installed: " + *failure, tried);
}

}  // namespace velnor
