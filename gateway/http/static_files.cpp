/*
 * Maps a request path to a file below a folder, reads it and names its type. FindStaticFile first
 * rejects suspicious segments in the text, then resolves links on disk and compares the result
 * with the resolved folder, since a link can lead outside even when each segment looks plain.
 */
#include "http/static_files.h"

#include <fstream>
#include <iterator>
#include <map>

namespace kit::gateway {
namespace {

constexpr std::uintmax_t kLargestFile = 64 * 1024 * 1024;

bool PlainSegments(const std::string& relative) {
  if (relative.find('\0') != std::string::npos || relative.find('\\') != std::string::npos)
    return false;
  std::size_t start = 0;
  // Runs once more when start equals the size, so the part after the last slash is checked too.
  // "a/../b" is refused, while "a..b" and the empty segment in "a//b" pass.
  while (start <= relative.size()) {
    const std::size_t end = std::min(relative.find('/', start), relative.size());
    const std::string segment = relative.substr(start, end - start);
    if (segment == "." || segment == "..") return false;
    start = end + 1;
  }
  return true;
}

}  // namespace

std::optional<std::filesystem::path> FindStaticFile(const std::string& directory,
                                                    const std::string& relative) {
  if (!PlainSegments(relative)) return std::nullopt;
  std::error_code ec;
  const auto root = std::filesystem::canonical(directory, ec);
  if (ec) return std::nullopt;
  // The leading slash is dropped because joining an absolute path would replace the root.
  std::filesystem::path file = root / std::filesystem::path(relative).relative_path();
  if (relative.empty() || relative.back() == '/' || std::filesystem::is_directory(file, ec))
    file /= "index.html";
  const auto real = std::filesystem::canonical(file, ec);
  if (ec || !std::filesystem::is_regular_file(real, ec)) return std::nullopt;
  // Compared element by element, not as text: for the root /srv/www, the file /srv/www2/a is
  // outside.
  const auto [end, _] = std::mismatch(root.begin(), root.end(), real.begin(), real.end());
  if (end != root.end()) return std::nullopt;
  return real;
}

// On failure `out` is left as it was. The size is checked first because the whole file is read
// into memory.
bool ReadStaticFile(const std::filesystem::path& file, std::string& out) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(file, ec);
  if (ec || size > kLargestFile) return false;
  std::ifstream in(file, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

std::string StaticContentType(const std::filesystem::path& file) {
  static const std::map<std::string, std::string> kTypes = {
      {".html", "text/html"},        {".htm", "text/html"},        {".css", "text/css"},
      {".js", "text/javascript"},    {".mjs", "text/javascript"},  {".json", "application/json"},
      {".svg", "image/svg+xml"},     {".png", "image/png"},        {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},       {".gif", "image/gif"},        {".ico", "image/x-icon"},
      {".txt", "text/plain"},        {".woff2", "font/woff2"},     {".webp", "image/webp"},
      {".wasm", "application/wasm"}, {".map", "application/json"},
  };
  // The match is case-sensitive, so "a.PNG" is sent as application/octet-stream.
  const auto it = kTypes.find(file.extension().string());
  return it == kTypes.end() ? "application/octet-stream" : it->second;
}

}  // namespace kit::gateway
