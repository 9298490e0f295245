/*
 * Every fatal error goes straight to the error dialog and quit.
 */
#include "main/update_offer.h"

#include "main/quit.h"

namespace velnor {

void offer_update_or_quit(const App& app, const std::string& text) {
  show_error_and_quit(app, text);
}

}  // namespace velnor
