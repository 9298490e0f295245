// Which announced calls may show their dialog, and the lines a refused
// sign-in and an ended web process leave on standard error.
#include "linux/webview_dialogs.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "linux/webview_reload.h"

namespace velnor {
namespace {

// Used both as the origin of the frame that announced the dialog and as the top frame's origin in
// the cases that must be allowed.
constexpr const char* PAGE = "http://127.0.0.1:5173";

// notice is what the page announced beforehand: the call, the announcing frame's origin and the
// top frame's origin, or nothing. asked is the dialog kind that is then about to be shown.
struct Case {
  const char* name;
  std::optional<DialogNotice> notice;
  const char* asked;
  bool allowed;
};

// The cases show a dialog is allowed only when a notice exists, its call matches the one asked
// for, and both origins are equal. An empty top-frame origin refuses it, and so do "null" and ""
// even when both origins agree.
TEST(DialogAllowed, OnlyWhatTheTopFramesOriginAnnounced) {
  const std::vector<Case> cases = {
      {"the top frame's origin", DialogNotice{"prompt", PAGE, PAGE}, "prompt", true},
      {"printing likewise", DialogNotice{"print", PAGE, PAGE}, "print", true},
      {"nothing announced", std::nullopt, "alert", false},
      {"announced as another call", DialogNotice{"alert", PAGE, PAGE}, "prompt", false},
      {"another origin", DialogNotice{"prompt", "http://localhost:5173", PAGE}, "prompt", false},
      {"a frame that cannot see the top frame's origin", DialogNotice{"alert", PAGE, ""}, "alert",
       false},
      {"no origin of its own, in a page of none", DialogNotice{"alert", "null", "null"}, "alert",
       false},
      {"an origin not read", DialogNotice{"confirm", "", ""}, "confirm", false},
  };
  for (const auto& c : cases) EXPECT_EQ(dialog_allowed(c.notice, c.asked), c.allowed) << c.name;
}

TEST(RefusedSignInLine, NamesTheOriginThatAsked) {
  EXPECT_EQ(refused_sign_in_line("http://localhost:8080"),
            "auth: refused the sign-in that http://localhost:8080 asked for, another origin than "
            "the page's");
  // An empty origin is named "an unknown origin" rather than leaving a gap in the line.
  EXPECT_EQ(refused_sign_in_line(""),
            "auth: refused the sign-in that an unknown origin asked for, another origin than the "
            "page's");
}

TEST(ProcessEndLine, SaysWhyAndWhenThePageComesBack) {
  using std::chrono::milliseconds;
  // A zero delay drops the "in … s" part: the page is loaded again at once.
  EXPECT_EQ(process_end_line(WEBKIT_WEB_PROCESS_CRASHED, milliseconds(0)),
            "web: the page's process crashed; loading the page again");
  EXPECT_EQ(process_end_line(WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT, milliseconds(1)),
            "web: the page's process went over its memory limit; loading the page again in 1 s");
  // 57001 ms is reported as 58 s and 1 ms as 1 s, so the seconds are rounded up and a short delay
  // never reads as 0 s.
  EXPECT_EQ(process_end_line(WEBKIT_WEB_PROCESS_TERMINATED_BY_API, milliseconds(57001)),
            "web: the page's process was ended; loading the page again in 58 s");
}

}  // namespace
}  // namespace velnor
