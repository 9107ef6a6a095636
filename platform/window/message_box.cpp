/*
 * Formats the notice as "caption: text" and flushes it before the caller goes on.
 */
#include "window/message_box.h"

#include <cstdio>

namespace kit::platform {

void ShowMessageBox(const Window* /*owner*/, const std::string& text, const std::string& caption) {
  std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
  std::fflush(stderr);
}

}  // namespace kit::platform
