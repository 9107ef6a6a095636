#pragma once
// Files under a mounted folder (the console's pages): a request's path is
// taken only when every segment is a plain name and the file found is
// inside the folder, whatever links or encodings the path uses.
#include <filesystem>
#include <optional>
#include <string>

namespace kit::gateway {

// The regular file `relative` (the decoded path after the mount's prefix)
// names under `directory`, index.html for a folder; nullopt otherwise.
std::optional<std::filesystem::path> FindStaticFile(const std::string& directory,
                                                    const std::string& relative);
bool ReadStaticFile(const std::filesystem::path& file, std::string& out);
// The Content-Type for a file's extension.
std::string StaticContentType(const std::filesystem::path& file);

}  // namespace kit::gateway
