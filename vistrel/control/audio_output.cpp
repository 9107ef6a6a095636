#include "control/audio_output.h"

namespace vistrel {

// Until the wave-output player joins the build the control plays no sound.
std::unique_ptr<AudioOutput> MakeAudioPlayerOutput() { return nullptr; }

}  // namespace vistrel
