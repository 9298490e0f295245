/*
 * Stands in for the application's updater service with a scripted fake. install_fake_updater swaps
 * the service's build function for one that records the timeout and then fails with build_error or
 * returns a FakeUpdater. Each check records itself, runs during_check, and then yields
 * check_error, an empty pointer, or a FakeUpdate. Every object shares one script and reads it at
 * call time, so a test may change it between calls.
 */
#include "fake/fake_updater.h"

namespace velnor::testing {
namespace {

// For example, 1500 ms is written as "1500ms".
std::string millis(UpdaterTimeout t) {
  return t ? std::to_string(t->count()) + "ms" : "none";
}

class FakeUpdate : public Update {
 public:
  FakeUpdate(FakePlatform& p, std::shared_ptr<FakeUpdateScript> s) : p_(p), s_(std::move(s)) {}
  std::string version() const override { return *s_->offered; }
  void set_timeout(std::chrono::milliseconds t) override {
    p_.record("update.set_timeout " + millis(t));
  }
  Result<ByteBuffer> download(const ChunkCallback& on_chunk,
                              const FinishCallback& on_finish) override {
    p_.record("update.download");
    // All pieces are reported before download_error is checked, so a failed download still shows
    // its progress. The buffer's size sums only the lengths: pieces {4, 12} and {8, 12} give 12
    // bytes of 'x'.
    uint64_t size = 0;
    for (auto [length, total] : s_->pieces) {
      on_chunk(length, total);
      size += length;
    }
    if (s_->download_error) return error(*s_->download_error);
    on_finish();
    return ByteBuffer(size, 'x');
  }
  Result<void> install(ByteBuffer bytes) override {
    p_.record("update.install " + std::to_string(bytes.size()) + " bytes");
    if (s_->install_error) return error(*s_->install_error);
    p_.exit_process(0);
    return ok();
  }

 private:
  FakePlatform& p_;
  std::shared_ptr<FakeUpdateScript> s_;
};

class FakeUpdater : public Updater {
 public:
  FakeUpdater(FakePlatform& p, std::shared_ptr<FakeUpdateScript> s) : p_(p), s_(std::move(s)) {}
  Result<std::unique_ptr<Update>> check() override {
    p_.record("updater.check");
    if (s_->during_check) s_->during_check();
    if (s_->check_error) return error(*s_->check_error);
    // An empty pointer means nothing newer is offered, which is not an error.
    if (!s_->offered) return std::unique_ptr<Update>();
    return std::unique_ptr<Update>(std::make_unique<FakeUpdate>(p_, s_));
  }

 private:
  FakePlatform& p_;
  std::shared_ptr<FakeUpdateScript> s_;
};

}  // namespace

std::shared_ptr<FakeUpdateScript> install_fake_updater(FakeApp& f) {
  auto script = std::make_shared<FakeUpdateScript>();
  // The build function keeps a raw pointer, so the FakeApp must outlive every use of it.
  FakePlatform* platform = &f.platform;
  f.app.state<UpdaterService>().build =
      [platform, script](const App&, UpdaterTimeout timeout) -> Result<std::unique_ptr<Updater>> {
    platform->record("updater.build timeout=" + millis(timeout));
    if (script->build_error) return error(*script->build_error);
    return std::unique_ptr<Updater>(std::make_unique<FakeUpdater>(*platform, script));
  };
  return script;
}

}  // namespace velnor::testing
