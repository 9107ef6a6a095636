/*
 * Uses the error_code form of current_path, so a failed lookup gives "" without a filesystem
 * exception.
 */
#include "kernel/current_directory.h"

#include <filesystem>
#include <system_error>

namespace kit::platform {

std::string CurrentDirectory() {
  std::error_code error;
  std::filesystem::path path = std::filesystem::current_path(error);
  return error ? std::string() : path.string();
}

}  // namespace kit::platform
