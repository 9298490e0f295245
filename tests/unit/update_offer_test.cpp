/*
 * Tests offer_update_or_quit, which runs when the core fails to start, using that failure's text.
 * It builds an updater with a 15s timeout and checks for a newer version. If one is found, it adds
 * an Install/Quit question to the error dialog; otherwise it shows the plain error with one
 * button. Quitting, or any failure, ends with exit request 1 and a terminated core. A successful
 * install sets a 900000ms timeout, downloads, installs, then calls exit_process 0 and restart.
 * OfferApp wires a FakeApp to a temporary data directory, a fake core and a fake update script.
 */
#include "update/update_offer.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "fake/fake_platform.h"
#include "fake/fake_updater.h"
#include "fake/temp_dir.h"
#include "update/failed_record.h"

namespace velnor {
namespace {

using Strings = std::vector<std::string>;
// The core's failure text that each dialog starts with.
const std::string TEXT = "Velnor's core did not start.\n\nsegfault";

struct OfferApp {
  OfferApp() {
    f.platform.data_dir = data.path();  // exists, so a record written by mistake would show
    core = f.attach_core();
    script = testing::install_fake_updater(f);
  }
  // The file write_failed_record writes into the data directory.
  std::filesystem::path record() const { return data.path() / "update-failed.json"; }
  // A missing file makes the stream fail, so this reads as an empty string.
  std::string record_bytes() const {
    std::ifstream in(record(), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  // Declared before `f`, so the directory is built before the fake app and removed after it.
  testing::TempDir data;
  testing::FakeApp f;
  std::shared_ptr<testing::FakeChildProcess::Record> core;
  std::shared_ptr<testing::FakeUpdateScript> script;
};

// Each case should give one dialog with TEXT alone and no Quit button, exit request 1, a
// terminated core and exactly the listed updater calls.
TEST(UpdateOffer, WithoutAnUpdateThePlainErrorDialogEndsTheProgram) {
  struct Case {
    const char* name;
    std::function<void(OfferApp&)> arrange;
    Strings updater_calls;
  };
  // A build error stops before the check; a set VELNOR_CORE skips the updater altogether.
  const Case cases[] = {
      {"nothing newer",
       [](OfferApp& o) { o.script->offered.reset(); },
       {"updater.build timeout=15000ms", "updater.check"}},
      {"check fails",
       [](OfferApp& o) { o.script->check_error = "timed out"; },
       {"updater.build timeout=15000ms", "updater.check"}},
      {"updater cannot be built",
       [](OfferApp& o) { o.script->build_error = "bad key"; },
       {"updater.build timeout=15000ms"}},
      {"VELNOR_CORE set, even empty",
       [](OfferApp& o) {
         o.f.platform.env_values["VELNOR_CORE"] = EnvValue{EnvValue::State::set, ""};
       },
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    OfferApp o;
    // An offer is set first, so only `arrange` makes a case differ; "nothing newer" clears it
    // again.
    o.script->offered = "0.2.0";
    c.arrange(o);
    offer_update_or_quit(o.f.app, TEXT);
    Strings updater_calls;
    for (const auto& call : o.f.platform.calls())
      if (call.rfind("update", 0) == 0) updater_calls.push_back(call);
    EXPECT_EQ(updater_calls, c.updater_calls);
    ASSERT_EQ(o.f.platform.dialogs.size(), 1u);
    EXPECT_EQ(o.f.platform.dialogs[0].text, TEXT);
    // An empty cancel label means the dialog has a single button.
    EXPECT_FALSE(o.f.platform.dialogs[0].cancel_label);
    EXPECT_EQ(o.f.platform.exit_requests, (std::vector<int>{1}));
    EXPECT_TRUE(o.core->terminated);
  }
}

TEST(UpdateOffer, OffersTheNewerVersionAndQuitEndsWithoutAnotherDialog) {
  OfferApp o;
  o.script->offered = "0.2.0";
  o.f.platform.dialog_answers = {false};  // "Quit", or the dialog closed
  offer_update_or_quit(o.f.app, TEXT);
  ASSERT_EQ(o.f.platform.dialogs.size(), 1u);
  const auto& d = o.f.platform.dialogs[0];
  EXPECT_EQ(d.title, "Velnor");
  // The offer adds a blank line and the question after TEXT.
  EXPECT_EQ(d.text, TEXT + "\n\nVelnor 0.2.0 is out and may fix this. Install it now?");
  EXPECT_TRUE(d.error_icon);
  EXPECT_EQ(d.ok_label, "Install");
  EXPECT_EQ(d.cancel_label, "Quit");
  // Quitting downloads nothing, requests exit 1, terminates the core and sends it nothing.
  EXPECT_FALSE(o.f.platform.called("update.download"));
  EXPECT_EQ(o.f.platform.exit_requests, (std::vector<int>{1}));
  EXPECT_TRUE(o.core->terminated);
  EXPECT_EQ(o.f.core_input(), "");  // no quit call, no update state, no idle question
}

TEST(UpdateOffer, AFailedDownloadOrInstallEndsInASecondDialogWithItsError) {
  // The first pass fails at the download and the second at the install; both end in the same
  // second dialog.
  for (bool at_download : {true, false}) {
    OfferApp o;
    o.script->offered = "0.2.0";
    (at_download ? o.script->download_error : o.script->install_error) =
        "The update's signature does not match the downloaded file.";
    o.f.platform.dialog_answers = {true};
    offer_update_or_quit(o.f.app, TEXT);
    // 900000ms, fifteen minutes, is the timeout set before downloading.
    EXPECT_TRUE(o.f.platform.called("update.set_timeout 900000ms"));
    ASSERT_EQ(o.f.platform.dialogs.size(), 2u);
    EXPECT_EQ(
        o.f.platform.dialogs[1].text,
        TEXT +
            "\n\nThe update could not be installed: The update's signature does not match the "
            "downloaded file.");
    EXPECT_FALSE(o.f.platform.dialogs[1].cancel_label);
    EXPECT_EQ(o.f.platform.exit_requests, (std::vector<int>{1}));
    EXPECT_FALSE(o.f.platform.called("restart"));
    EXPECT_FALSE(std::filesystem::exists(o.record())) << "the offer records no failure";
  }
}

TEST(UpdateOffer, AVersionRecordedAsFailedIsOfferedAndInstalledLikeAnyOther) {
  OfferApp o;
  // A failure record for the same version that is about to be offered.
  write_failed_record(o.f.app, "0.2.0", "disk full");
  const std::string recorded = o.record_bytes();
  ASSERT_NE(recorded, "");
  o.script->offered = "0.2.0";
  // One 7-byte piece with a declared total of 7.
  o.script->pieces = {{7, 7}};
  o.f.platform.dialog_answers = {true};
  offer_update_or_quit(o.f.app, TEXT);
  ASSERT_EQ(o.f.platform.dialogs.size(), 1u);
  EXPECT_EQ(o.f.platform.dialogs[0].text,
            TEXT + "\n\nVelnor 0.2.0 is out and may fix this. Install it now?");
  EXPECT_TRUE(o.f.platform.called("update.install 7 bytes"));
  EXPECT_EQ(o.record_bytes(), recorded) << "the record is neither read nor touched";
}

TEST(UpdateOffer, InstallEndsTheProcessWithExitCodeZero) {
  OfferApp o;
  o.script->offered = "0.2.0";
  o.script->pieces = {{7, 7}};
  o.f.platform.dialog_answers = {true};
  offer_update_or_quit(o.f.app, TEXT);
  auto calls = o.f.platform.calls();
  // The calls from set_timeout on must come in this order: the process exits with 0 before restart
  // is called.
  auto set_timeout = std::find(calls.begin(), calls.end(), "update.set_timeout 900000ms");
  ASSERT_NE(set_timeout, calls.end());
  EXPECT_EQ(Strings(set_timeout, calls.end()),
            (Strings{"update.set_timeout 900000ms", "update.download", "update.install 7 bytes",
                     "exit_process 0", "restart"}));
  EXPECT_EQ(o.f.platform.dialogs.size(), 1u);
  EXPECT_EQ(o.f.core_input(), "");  // the core is neither asked to quit nor told anything
  // On success the core is left running; it is not terminated.
  EXPECT_FALSE(o.core->terminated);
}

// The during_check hook reads `quitting` while the check runs; it must already be true then, so
// the core's end counts as expected before any updater work.
TEST(UpdateOffer, MarksTheCoresEndExpectedBeforeAnythingElse) {
  OfferApp o;
  o.script->offered = "0.2.0";
  bool quitting_during_check = false;
  o.script->during_check = [&] { quitting_during_check = o.f.shell().quitting.load(); };
  offer_update_or_quit(o.f.app, TEXT);
  EXPECT_TRUE(quitting_during_check);
}

}  // namespace
}  // namespace velnor
