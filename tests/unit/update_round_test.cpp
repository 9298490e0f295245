/*
 * Tests ProgressRule and run_update_round. A round reports "checking", builds the updater without
 * a timeout and checks for a version. An automatic round stops on a version recorded as failed;
 * otherwise it downloads with progress and reports "ready". It then asks the core whether it is
 * idle until it gets a yes, pausing after a busy answer, and reports "installing". It sends quit,
 * waits for the core's end, installs, calls exit_process 0 and restart, and removes the record. A
 * failed install writes the record and restarts. RoundApp gives each test a fake app with a data
 * directory, core and update script.
 */
#include "update/update_round.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <thread>

#include "config/app_context.h"
#include "fake/fake_platform.h"
#include "fake/fake_updater.h"
#include "fake/idle_core.h"
#include "fake/temp_dir.h"
#include "update/failed_record.h"

namespace velnor {
namespace {

using namespace std::chrono_literals;
using Pieces = std::vector<std::pair<uint64_t, std::optional<uint64_t>>>;
using Strings = std::vector<std::string>;

// Each piece is a length with an optional declared total; `reported` lists the percentages
// expected back.
struct ProgressCase {
  const char* name;
  Pieces pieces;
  std::vector<uint64_t> reported;
};

// Trace of the first case: cumulative 3, 12, 14, 17 of 100; 3 is a rise of under five from 0, 12
// is reported, 14 rises only 2, and 17 rises 5 from 12. The other cases show 100 left out after
// 96, a zero total giving 100 then 200, and 0 never reported.
TEST(ProgressRule, ReportsOnlyRisesOfFivePointsAndNeverCaps) {
  const ProgressCase cases[] = {
      {"3, 12, 14, 17", {{3, 100}, {9, 100}, {2, 100}, {3, 100}}, {12, 17}},
      {"96 then 100", {{96, 100}, {4, 100}}, {96}},
      {"one piece holds all", {{4096, 4096}}, {100}},
      {"no declared length", {{50, std::nullopt}, {50, std::nullopt}}, {}},
      {"declared total 0", {{1, 0}, {1, 0}, {0, 0}}, {100, 200}},
      {"total smaller than data", {{50, 50}, {10, 50}, {1, 50}}, {100, 120}},
      {"progress 0 is never reported", {{1, 1000}, {49, 1000}, {1, 1000}}, {5}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ProgressRule rule;
    std::vector<uint64_t> reported;
    // on_piece returns an optional; only engaged values are collected.
    for (auto [length, total] : c.pieces)
      if (auto p = rule.on_piece(length, total)) reported.push_back(*p);
    EXPECT_EQ(reported, c.reported);
  }
}

struct RoundApp {
  RoundApp() {
    f.platform.data_dir = data.path();
    core = f.attach_core();
    script = testing::install_fake_updater(f);
  }
  std::filesystem::path record() const { return data.path() / "update-failed.json"; }
  std::string record_bytes() const {
    std::ifstream in(record(), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  // Platform calls other than the updater's own bookkeeping of core writes.
  Strings calls() const { return f.platform.calls(); }
  // Short timings keep the tests fast; the other tests show that the second value is the pause
  // after a busy answer and the third bounds the wait for the core's end.
  void run(bool manual) { run_update_round(f.app, manual, RoundTimings{5s, 20ms, 50ms}); }

  testing::TempDir data;
  testing::FakeApp f;
  std::shared_ptr<testing::FakeChildProcess::Record> core;
  std::shared_ptr<testing::FakeUpdateScript> script;
};

// An automatic round that finds nothing newer sends two states, builds with "timeout=none" (the
// offer uses 15000ms) and deletes the failure record.
TEST(UpdateRound, NoNewerVersionReportsCurrentAndRemovesTheRecord) {
  RoundApp r;
  write_failed_record(r.f.app, "0.2.0", "disk full");
  r.run(false);
  EXPECT_EQ(r.f.core_input(),
            "{\"call\":\"update\",\"state\":{\"current\":\"0.1.0\",\"state\":\"checking\"}}\n"
            "{\"call\":\"update\",\"state\":{\"current\":\"0.1.0\",\"state\":\"current\"}}\n");
  EXPECT_EQ(r.calls(), (Strings{"updater.build timeout=none", "updater.check"}));
  EXPECT_FALSE(std::filesystem::exists(r.record()));
}

TEST(UpdateRound, FailuresBeforeTheDownloadAreReportedAsErrors) {
  // Whether the build or the check fails, the error text becomes the message; a failed build
  // leaves the check uncalled.
  for (bool at_build : {true, false}) {
    RoundApp r;
    (at_build ? r.script->build_error : r.script->check_error) = "The update server is away.";
    r.script->offered = "0.2.0";
    r.run(true);
    auto calls = testing::core_calls(r.f);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1]["state"], (nlohmann::json{{"current", "0.1.0"},
                                                 {"message", "The update server is away."},
                                                 {"state", "error"}}));
    EXPECT_EQ(r.f.platform.called("updater.check"), !at_build);
    EXPECT_FALSE(r.f.platform.called("update.download"));
  }
}

// An automatic round offered the recorded version reports an error and keeps the record; a record
// without a message gives empty parentheses in the text.
TEST(UpdateRound, AnAutomaticRoundSkipsTheVersionRecordedAsFailed) {
  for (auto [recorded, text] :
       {std::pair{R"({"message":"disk full","version":"0.2.0"})", "disk full"},
        std::pair{R"({"version":"0.2.0"})", ""}}) {
    RoundApp r;
    // Raw JSON is written here so that a record lacking "message" can be tested.
    std::ofstream(r.record(), std::ios::binary) << recorded;
    r.script->offered = "0.2.0";
    r.run(false);
    EXPECT_EQ(testing::reported_states(r.f), (Strings{"checking", "error"}));
    EXPECT_EQ(testing::core_calls(r.f)[1]["state"]["message"],
              "Version 0.2.0 could not be installed (" + std::string(text) +
                  "). Check now tries again, or install it from " + update_host_base() +
                  "/latest/Velnor-x64-setup.exe.");
    EXPECT_FALSE(r.f.platform.called("update.download"));
    EXPECT_TRUE(std::filesystem::exists(r.record()));
  }
}

// A manual round offered the same version and an automatic round offered another one both reach
// the install.
TEST(UpdateRound, AManualRoundOrAnotherVersionDownloadsDespiteTheRecord) {
  for (auto [manual, offered] : {std::pair{true, "0.2.0"}, std::pair{false, "0.2.1"}}) {
    RoundApp r;
    write_failed_record(r.f.app, "0.2.0", "disk full");
    r.script->offered = offered;
    r.script->pieces = {{10, 10}};
    // Answering true to every id makes the first idle question succeed.
    testing::IdleCore core(
        r.f, [](uint64_t) { return true; }, r.core);
    r.run(manual);
    EXPECT_EQ(testing::reported_states(r.f),
              (Strings{"checking", "downloading", "ready", "installing"}));
    EXPECT_TRUE(r.f.platform.called("update.install 10 bytes"));
  }
}

// A directory or a FIFO at the record's path counts as no record; opening a FIFO for reading
// blocks until a writer appears, so the round finishing shows it did not wait on it.
TEST(UpdateRound, SomethingElseAtTheRecordsPlaceIsNoRecordAndTheRoundGoesOn) {
  for (const char* placed : {"directory", "FIFO"}) {
    SCOPED_TRACE(placed);
    RoundApp r;
    if (placed == std::string("directory"))
      std::filesystem::create_directory(r.record());
    else
      ASSERT_EQ(mkfifo(r.record().c_str(), 0600), 0);
    r.script->offered = "0.2.0";
    r.script->pieces = {{10, 10}};
    testing::IdleCore core(
        r.f, [](uint64_t) { return true; }, r.core);
    r.run(false);
    EXPECT_EQ(testing::reported_states(r.f),
              (Strings{"checking", "downloading", "ready", "installing"}));
    EXPECT_TRUE(r.f.platform.called("update.install 10 bytes"));
  }
}

TEST(UpdateRound, AFailedDownloadIsReportedAndRecordsNothing) {
  RoundApp r;
  r.script->offered = "0.2.0";
  // Two pieces of 30 out of 100 give progress 30 and 60, hence the two "downloading" states.
  r.script->pieces = {{30, 100}, {30, 100}};
  r.script->download_error = "The update's signature does not match the downloaded file.";
  r.run(false);
  EXPECT_EQ(testing::reported_states(r.f),
            (Strings{"checking", "downloading", "downloading", "error"}));
  EXPECT_EQ(testing::core_calls(r.f).back()["state"]["message"],
            "The update's signature does not match the downloaded file.");
  // A download failure writes no record; only a failed install does.
  EXPECT_FALSE(std::filesystem::exists(r.record()));
  EXPECT_FALSE(r.f.platform.called("update.install"));
}

TEST(UpdateRound, AFullRoundAsksUntilIdleThenStopsTheCoreAndInstalls) {
  RoundApp r;
  r.script->offered = "0.2.0";
  r.script->pieces = {{50, 100}, {50, 100}};
  // The core answers busy to question 0, stays silent on question 1 so it times out, and says yes
  // to question 2.
  testing::IdleCore core(
      r.f,
      [](uint64_t id) -> std::optional<bool> {
        if (id == 0) return false;         // busy
        if (id == 1) return std::nullopt;  // silent: the question times out
        return true;
      },
      r.core);
  // Progress 100 is reported because it rises 50 from the last report; the idle ids count up
  // across questions.
  run_update_round(r.f.app, false, RoundTimings{200ms, 20ms, 50ms});

  std::vector<std::string> lines;
  for (const auto& call : testing::core_calls(r.f)) lines.push_back(call.dump());
  EXPECT_EQ(
      lines,
      (Strings{
          R"({"call":"update","state":{"current":"0.1.0","state":"checking"}})",
          R"({"call":"update","state":{"current":"0.1.0","progress":50,"state":"downloading","version":"0.2.0"}})",
          R"({"call":"update","state":{"current":"0.1.0","progress":100,"state":"downloading","version":"0.2.0"}})",
          R"({"call":"update","state":{"current":"0.1.0","state":"ready","version":"0.2.0"}})",
          R"({"call":"idle","id":0})",
          R"({"call":"idle","id":1})",
          R"({"call":"idle","id":2})",
          R"({"call":"update","state":{"current":"0.1.0","state":"installing","version":"0.2.0"}})",
          R"({"call":"quit"})",
      }));
  EXPECT_TRUE(r.f.shell().quitting.load());
  EXPECT_FALSE(r.core->terminated);  // it ended on the quit call
  auto calls = r.calls();
  auto install = std::find(calls.begin(), calls.end(), "update.install 100 bytes");
  ASSERT_NE(install, calls.end());
  // Nothing may follow the install except exit_process 0 and then restart.
  EXPECT_EQ(std::vector<std::string>(install + 1, calls.end()),
            (Strings{"exit_process 0", "restart"}));
  EXPECT_FALSE(std::filesystem::exists(r.record()));
}

// No pieces are set, so no "downloading" state is sent before "ready".
TEST(UpdateRound, AFailedInstallIsRecordedAndTheProgramRestarts) {
  RoundApp r;
  r.script->offered = "0.2.0";
  r.script->install_error = "The installer could not be started: Permission denied (os error 13)";
  testing::IdleCore core(
      r.f, [](uint64_t) { return true; }, r.core);
  r.run(false);
  EXPECT_EQ(testing::reported_states(r.f), (Strings{"checking", "ready", "installing"}));
  EXPECT_EQ(
      r.record_bytes(),
      R"x({"message":"The installer could not be started: Permission denied (os error 13)","version":"0.2.0"})x");
  EXPECT_EQ(r.calls().back(), "restart");
}

TEST(UpdateRound, AQuitBegunBeforeTheCoreHasStoppedLeavesTheInstallUndone) {
  // The round must skip the install and restart whether the quit was requested before it began or
  // while stop_core was waiting.
  for (bool while_stopping : {false, true}) {
    SCOPED_TRACE(while_stopping ? "the user quits while stop_core waits" : "quit before the round");
    RoundApp r;
    r.script->offered = "0.2.0";
    if (!while_stopping) r.f.shell().quit_requested = true;
    // No core record is passed here, unlike the other tests, so the core's end comes only from the
    // core_end thread.
    testing::IdleCore core(r.f, [](uint64_t) { return true; });
    // The core reads the call `quit`; the user's quit begins; then the core ends.
    std::thread core_end([&] {
      const auto deadline = std::chrono::steady_clock::now() + 20s;
      while (r.f.core_input().find(R"({"call":"quit"})") == std::string::npos &&
             std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
      // quit_requested is set before the exit is marked, so the quit has already begun when
      // stop_core sees the core end.
      r.f.shell().quit_requested = true;
      std::lock_guard lock(r.core->m);
      r.core->exited = true;
    });
    // The 30s third value lets stop_core outlast the core_end thread; `terminated` staying false
    // shows it saw the exit.
    run_update_round(r.f.app, false, RoundTimings{5s, 20ms, 30s});
    core_end.join();
    EXPECT_EQ(testing::reported_states(r.f), (Strings{"checking", "ready", "installing"}));
    EXPECT_FALSE(r.core->terminated) << "stop_core waited for the core's end";
    EXPECT_FALSE(r.f.platform.called("update.install"));
    EXPECT_FALSE(r.f.platform.called("restart"));
  }
}

TEST(UpdateRound, WaitsThePauseAfterABusyAnswerBeforeAskingAgain) {
  RoundApp r;
  r.script->offered = "0.2.0";
  using Clock = std::chrono::steady_clock;
  std::vector<Clock::time_point> asked;  // when the core read each question
  testing::IdleCore core(
      r.f,
      [&](uint64_t id) {
        // The time is taken when the core reads the question; id 0 answers busy and id 1 answers
        // idle.
        asked.push_back(Clock::now());
        return id > 0;  // busy once
      },
      r.core);
  const auto pause = 300ms;
  run_update_round(r.f.app, false, RoundTimings{5s, pause, 5s});
  ASSERT_EQ(asked.size(), 2u);
  // The busy answer went out after the first reading; the second question after the pause.
  EXPECT_GE(asked[1] - asked[0], pause);
  EXPECT_TRUE(r.f.platform.called("update.install"));
}

}  // namespace
}  // namespace velnor
