/*
 * Serves the embedded front-end. `embedded_asset_table` copies the generated files into a
 * descriptor keyed by path, each with an empty list of page hashes. AssetTable holds that
 * descriptor and Brotli-decompresses an asset each time it is asked for. The URL and media-type
 * helpers classify page addresses and file names.
 */
#include "config/assets.h"

#include <brotli/decode.h>

#include <array>
#include <memory>

#include "base/embedded.h"

namespace velnor {
namespace {

std::optional<std::vector<uint8_t>> brotli_decompress(const std::vector<uint8_t>& in) {
  // The decoder state is owned by a unique_ptr so that every return path destroys it.
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> state(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), BrotliDecoderDestroyInstance);
  if (!state) return std::nullopt;
  std::vector<uint8_t> out;
  std::array<uint8_t, 4096> chunk;
  size_t available_in = in.size();
  const uint8_t* next_in = in.data();
  // Output is drained in 4096-byte chunks. Each call consumes what input it can and fills at most
  // one chunk, and the written part is appended before the result is judged, so no decoded bytes
  // are lost on the final call.
  while (true) {
    size_t available_out = chunk.size();
    uint8_t* next_out = chunk.data();
    const auto result = BrotliDecoderDecompressStream(state.get(), &available_in, &next_in,
                                                      &available_out, &next_out, nullptr);
    out.insert(out.end(), chunk.data(), next_out);
    if (result == BROTLI_DECODER_RESULT_SUCCESS) return out;
    // All input was handed over before the loop, so needing more input here means the data ended
    // early.
    if (result != BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT)
      return std::nullopt;  // error or truncated
  }
}

}  // namespace

std::optional<std::vector<uint8_t>> AssetTable::get(const std::string& path) const {
  auto it = d_.assets.find(path);
  if (it == d_.assets.end()) return std::nullopt;
  return brotli_decompress(it->second);
}

std::vector<std::string> AssetTable::csp_hashes(const std::string& path) const {
  // The global hashes come first, then the page's own; a path with no entry of its own gets only
  // the global ones.
  std::vector<std::string> out = d_.global_csp_hashes;
  if (auto it = d_.page_csp_hashes.find(path); it != d_.page_csp_hashes.end())
    out.insert(out.end(), it->second.begin(), it->second.end());
  return out;
}

AssetTableDescriptor embedded_asset_table() {
  AssetTableDescriptor d;
  const EmbeddedTable& files = generated::ASSET_FILES;
  for (size_t i = 0; i < files.count; ++i) {
    const auto bytes = files.files[i].bytes();
    d.assets.emplace(files.files[i].key, std::vector<uint8_t>(bytes.begin(), bytes.end()));
    d.page_csp_hashes.emplace(files.files[i].key, std::vector<std::string>{});
  }
  return d;
}

bool is_asset_url(std::string_view url) {
  const std::string_view scheme = ASSET_SCHEME;
  // The scheme must be followed by ':', so "velnor:x" matches while "velnorx:" and a bare "velnor"
  // do not.
  return url.size() > scheme.size() && url.substr(0, scheme.size()) == scheme &&
         url[scheme.size()] == ':';
}

std::string asset_mime_type(std::string_view path) {
  static const std::pair<std::string_view, const char*> types[] = {
      {".html", "text/html"},        {".js", "text/javascript"}, {".css", "text/css"},
      {".json", "application/json"}, {".svg", "image/svg+xml"},  {".png", "image/png"}};
  // The first matching suffix wins and matching is case-sensitive, so "a.PNG" falls through to
  // application/octet-stream.
  for (const auto& [ext, type] : types)
    if (path.ends_with(ext)) return type;
  return "application/octet-stream";
}

}  // namespace velnor
