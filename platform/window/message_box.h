#pragma once
// The system's modal message box, reduced to what the kit needs: an error
// notice with a caption and a text. There is no dialog toolkit to rely on,
// so the notice goes to standard error, one line, whether or not a display
// is present; the owner window is accepted for the callers' sake.
#include <string>

namespace kit::platform {

class Window;

void ShowMessageBox(const Window* owner, const std::string& text, const std::string& caption);

}  // namespace kit::platform
