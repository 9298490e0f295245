// Build-time generator: writes a C++ source that holds files as byte arrays,
// optionally brotli-compressed, in a table named on the command line.
//
//   velnor_embed OUTPUT TABLE raw|brotli KEY=PATH...
#include <brotli/encode.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string brotli(const std::string& data) {
  std::string out(BrotliEncoderMaxCompressedSize(data.size()), '\0');
  size_t size = out.size();
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT,
                             data.size(), reinterpret_cast<const uint8_t*>(data.data()), &size,
                             reinterpret_cast<uint8_t*>(out.data())))
    throw std::runtime_error("brotli compression failed");
  out.resize(size);
  return out;
}

std::string c_string(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

std::string generate(const std::string& table, bool compress,
                     const std::vector<std::string>& entries) {
  std::ostringstream src;
  src << "// Generated at build time; do not edit.\n#include \"base/embedded.h\"\n\n"
      << "namespace velnor::generated {\nnamespace {\n";
  std::ostringstream rows;
  for (size_t i = 0; i < entries.size(); ++i) {
    const auto eq = entries[i].find('=');
    if (eq == std::string::npos) throw std::runtime_error("expected KEY=PATH: " + entries[i]);
    std::string bytes = read_file(entries[i].substr(eq + 1));
    if (compress) bytes = brotli(bytes);
    src << "const unsigned char file" << i << "[] = {";
    for (size_t j = 0; j < bytes.size(); ++j)
      src << (j % 16 == 0 ? "\n    " : " ")
          << static_cast<unsigned>(static_cast<unsigned char>(bytes[j])) << ",";
    src << "\n};\n";
    rows << "    {" << c_string(entries[i].substr(0, eq)) << ", file" << i << ", sizeof file" << i
         << "},\n";
  }
  src << "const EmbeddedFile files[] = {\n"
      << rows.str() << "};\n}  // namespace\n\n"
      << "const EmbeddedTable " << table << "{files, sizeof files / sizeof files[0]};\n\n"
      << "}  // namespace velnor::generated\n";
  return src.str();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: %s OUTPUT TABLE raw|brotli KEY=PATH...\n", argv[0]);
    return 2;
  }
  try {
    const std::string mode = argv[3];
    if (mode != "raw" && mode != "brotli") throw std::runtime_error("unknown mode " + mode);
    const std::string text = generate(argv[2], mode == "brotli", {argv + 4, argv + argc});
    // Leave an unchanged output alone so that nothing depending on it rebuilds.
    std::ifstream old(argv[1], std::ios::binary);
    if (old && std::string(std::istreambuf_iterator<char>(old), {}) == text) return 0;
    std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
    out << text;
    if (!out) throw std::runtime_error(std::string("cannot write ") + argv[1]);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "velnor_embed: %s\n", e.what());
    return 1;
  }
  return 0;
}
