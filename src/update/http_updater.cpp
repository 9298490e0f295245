/*
 * Implements the HTTPS updater: check fetches the release manifest and, when it names a version
 * newer than the running one, returns an HttpUpdate for this platform's release. The update's
 * download refuses a signature made with another key before fetching, then collects the installer
 * in memory and verifies the signature over it. install checks the installer, the folders'
 * writability and free room, saves a private copy of the installer, starts it through /bin/sh and
 * ends the process. Both classes share one immutable settings object, and one process-wide mutex
 * keeps check's removal of dead copies apart from install.
 */
#include "update/http_updater.h"

#include <algorithm>
#include <mutex>

#include "base/disk.h"
#include "base/private_file.h"
#include "config/app_context.h"
#include "update/https_fetch.h"
#include "update/installer_archive.h"
#include "update/manifest.h"
#include "update/trust_store.h"

namespace velnor {
namespace {

// The options both fetches share; each caller sets max_bytes itself.
FetchOptions fetch_options(const HttpUpdaterSettings& s, UpdaterTimeout timeout, const char* what) {
  FetchOptions o;
  o.timeout = timeout;
  o.stall_timeout = s.stall_timeout;
  o.ca_bundle = s.ca_bundle;
  o.what = what;
  return o;
}

// Held while this process writes and starts an installer's copy, so that
// removing the copies of installers that died never takes it.
std::mutex& installer_copies() {
  static std::mutex mutex;
  return mutex;
}

// Room for `more` bytes: the declared length at first, else double the room,
// but never more than the cap (the fetch stops before the bytes pass it).
void grow_for(ByteBuffer& bytes, size_t more, std::optional<uint64_t> total, uint64_t cap) {
  // Example: an empty buffer, a declared total of 5000 and a first piece of 1000 give room 5000,
  // kept between 1000 and the cap, so 5000 bytes are reserved. With no declared length, a full
  // 4096-byte buffer and a 1000-byte piece give 8192.
  const uint64_t needed = uint64_t{bytes.size()} + more;
  if (needed <= bytes.capacity()) return;
  // An empty buffer with no declared length gives room 0, and the clamp raises it to `needed`; a
  // declared total above the cap is lowered to the cap, and one below the piece is raised to it.
  const uint64_t room = bytes.empty() && total ? *total : uint64_t{bytes.capacity()} * 2;
  bytes.reserve(std::clamp(room, needed, std::max(needed, cap)));
}

class HttpUpdate : public Update {
 public:
  HttpUpdate(Platform& platform, std::shared_ptr<const HttpUpdaterSettings> settings,
             std::string version, PlatformRelease release)
      : platform_(platform),
        settings_(std::move(settings)),
        version_(std::move(version)),
        release_(std::move(release)),
        timeout_(settings_->timeout) {}

  std::string version() const override { return version_; }
  void set_timeout(std::chrono::milliseconds timeout) override { timeout_ = timeout; }

  Result<ByteBuffer> download(const ChunkCallback& on_chunk,
                              const FinishCallback& on_finish) override {
    auto sig = parse_signature(release_.signature);
    if (!sig) return sig.error();
    // A release signed with another key is refused before its bytes are fetched.
    if (auto same_key = check_key_id(settings_->key, *sig); !same_key) return same_key.error();
    // The whole installer is held here, since the signature is checked over all of its bytes.
    ByteBuffer bytes;
    FileHash hash;  // taken while the pieces arrive
    auto options = fetch_options(*settings_, timeout_, "the update");
    options.max_bytes = settings_->max_download_bytes;
    auto fetched = https_get(release_.url, options,
                             [&](std::span<const uint8_t> piece, std::optional<uint64_t> total) {
                               // max_bytes was set just above, so the dereference always has a
                               // value.
                               grow_for(bytes, piece.size(), total, *options.max_bytes);
                               bytes.insert(bytes.end(), piece.begin(), piece.end());
                               // The running hash is handed to verify_signature only for prehashed
                               // signatures, so it is fed only then.
                               if (sig->prehashed) hash.update(piece);
                               if (on_chunk) on_chunk(piece.size(), total);
                               return ok();
                             });
    if (!fetched) return fetched.error();
    // Runs after the last byte and before the signature check; a failed fetch returns before it.
    if (on_finish) on_finish();
    auto verified = verify_signature(
        settings_->key, *sig, bytes,
        settings_->require_signed_version ? std::optional<std::string>(version_) : std::nullopt,
        sig->prehashed ? std::optional<Blake2b512>(hash.finish()) : std::nullopt);
    if (!verified) return verified.error();
    return bytes;
  }

  Result<void> install(ByteBuffer bytes) override {
    // The installation's folder: the one its link to the program is in.
    auto program = platform_.executable_path();
    if (!program)
      return error("The installation folder could not be found: " + program.error().text);
    const auto target = program->parent_path();
    // What can fail before the process ends is found out here, as an ordinary
    // install error; the installer itself puts the old version back on failure.
    auto unpacked = installer_unpacked_size(bytes);
    if (!unpacked) return error("The update's installer is damaged: " + unpacked.error().text);
    // The folder holding the installation and the whole installation tree must both be writable;
    // the tree is checked only when the folder passed.
    auto writable = directory_writable(target.parent_path());
    if (writable) writable = tree_writable(target);
    if (!writable)
      return error("The update cannot be installed in " + target.string() + ": " +
                   writable.error().text);
    // When free space cannot be read, the room check is skipped rather than failing the install.
    if (auto free = free_bytes(target)) {
      if (auto room = room_for_install(target, *unpacked, *free); !room) return room.error();
    }
    // Held to the end of the function, covering the write, the spawn and the removal of the copy
    // on failure.
    std::lock_guard copies(installer_copies());
    auto file = write_private_file(INSTALLER_FILE_NAME, bytes);
    if (!file) return error("The update could not be saved for installing: " + file.error().text);
    std::vector<std::string> args{file->string()};
    args.insert(args.end(), settings_->installer_args.begin(), settings_->installer_args.end());
    // The installer's own arguments come first, then the target, this process's id for --wait-pid,
    // and after "--" the arguments the program is to restart with.
    args.insert(args.end(), {"--target", target.string(), "--wait-pid",
                             std::to_string(own_process_id()), "--remove-installer", "--"});
    // The program starts again, new or old, with the arguments it has now.
    auto own_args = platform_.args();
    // The first entry, the program itself, is skipped; an empty list adds nothing after "--".
    if (!own_args.empty()) args.insert(args.end(), own_args.begin() + 1, own_args.end());
    // The installer is a self-extracting shell script; running it through the
    // shell works even where the temporary directory forbids execution.
    if (auto started = platform_.spawn_detached("/bin/sh", args); !started) {
      // A copy whose installer never started is removed before the error is returned.
      remove_private_file(*file);
      return error("The installer could not be started: " + started.error().text);
    }
    // After a successful spawn, cleanup runs and the process exits with code 0.
    platform_.cleanup_before_exit();
    platform_.exit_process(0);
    return ok();
  }

 private:
  Platform& platform_;
  std::shared_ptr<const HttpUpdaterSettings> settings_;
  std::string version_;
  PlatformRelease release_;
  UpdaterTimeout timeout_;
};

class HttpUpdater : public Updater {
 public:
  HttpUpdater(Platform& platform, HttpUpdaterSettings settings)
      : platform_(platform),
        settings_(std::make_shared<const HttpUpdaterSettings>(std::move(settings))) {}

  Result<std::unique_ptr<Update>> check() override {
    {
      std::lock_guard copies(installer_copies());
      // Runs at the start of every check, before the network is used, whatever the fetch then
      // does.
      remove_dead_private_files(INSTALLER_FILE_NAME);
    }
    auto options = fetch_options(*settings_, settings_->timeout, "the release manifest");
    options.max_bytes = MAX_MANIFEST_BYTES;
    std::string text;
    auto fetched = https_get(
        settings_->endpoint, options, [&](std::span<const uint8_t> piece, std::optional<uint64_t>) {
          // The manifest is gathered as text; MAX_MANIFEST_BYTES bounds how much of it is taken.
          text.append(reinterpret_cast<const char*>(piece.data()), piece.size());
          return ok();
        });
    if (!fetched) return fetched.error();
    auto manifest = parse_manifest(text);
    if (!manifest) return manifest.error();
    // An equal or older manifest version gives an empty Update, not an error.
    if (!(settings_->current < manifest->version)) return std::unique_ptr<Update>();
    // The platform's release is read from the raw text, not from the parsed manifest.
    auto release = platform_release(text, settings_->platform);
    if (!release) return release.error();
    // A non-https download address is refused here, before any Update is made.
    if (!is_https_url(release->url))
      return error("The update server offers the update at an address that is not https: " +
                   release->url);
    return std::unique_ptr<Update>(std::make_unique<HttpUpdate>(
        platform_, settings_, manifest->version_text, std::move(*release)));
  }

 private:
  Platform& platform_;
  std::shared_ptr<const HttpUpdaterSettings> settings_;
};

}  // namespace

Result<HttpUpdaterSettings> updater_settings(const App& app, const std::string& public_key,
                                             UpdaterTimeout timeout) {
  const nlohmann::json& all = app.context().config.plugin_config;
  // A plugin configuration that is not an object, or has no `updater`, counts as an empty updater
  // configuration; an `updater` that is present but not an object is an error.
  auto config =
      all.is_object() && all.contains("updater") ? all["updater"] : nlohmann::json::object();
  if (!config.is_object()) return error("The updater's configuration is not valid.");
  HttpUpdaterSettings s;
  auto endpoints = config.value("endpoints", nlohmann::json::array());
  // Only the first endpoint is used; an empty list or a first entry that is not a string is an
  // error.
  if (!endpoints.is_array() || endpoints.empty() || !endpoints[0].is_string())
    return error("The updater has no address of a release manifest.");
  s.endpoint = endpoints[0].get<std::string>();
  std::string key_text = public_key;
  if (key_text.empty() && config.contains("pubkey") && config["pubkey"].is_string())
    key_text = config["pubkey"].get<std::string>();
  auto key = parse_encoded_public_key(key_text);
  if (!key) return key.error();
  s.key = *key;
  auto require = config.find("requireSignedVersion");
  // A missing or non-boolean requireSignedVersion counts as true; only an explicit false turns it
  // off.
  s.require_signed_version =
      require == config.end() || !require->is_boolean() || require->get<bool>();
  s.current = app.context().package.version;
  s.platform = platform_key();
  s.timeout = timeout;
  s.ca_bundle = update_ca_bundle();
  auto windows = config.find("windows");
  // Only an installMode equal to the string "passive" adds --passive; any other value adds
  // nothing.
  if (windows != config.end() && windows->is_object() && windows->contains("installMode") &&
      (*windows)["installMode"] == "passive")
    s.installer_args.push_back("--passive");
  return s;
}

std::unique_ptr<Updater> make_http_updater(Platform& platform, HttpUpdaterSettings settings) {
  return std::make_unique<HttpUpdater>(platform, std::move(settings));
}

}  // namespace velnor
