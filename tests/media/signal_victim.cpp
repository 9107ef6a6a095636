// A host with a connected control and its sound playing (SDL's disk
// driver), which installs no signal handlers of its own: it writes
// "playing" to file descriptor 3 (standard output carries the library's
// trace) once the sound output is open, then waits to be ended.
//   media_signal_victim ADDRESS
#include <unistd.h>

#include <cstdlib>

#include "control/audio_output.h"
#include "control/zel_vs_qtr.h"
#include "vistrel_media.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  setenv("SDL_AUDIODRIVER", "disk", 1);
  setenv("SDL_DISKAUDIOFILE", "/dev/null", 1);
  vistrel::ControlOptions options;
  options.make_audio_player = vistrel::MakeAudioPlayerOutput;
  IZelVSQTR* control = nullptr;
  if (FAILED(vistrel::ZelVSQTR::Create(IID_IZelVSQTR, reinterpret_cast<void**>(&control), options)))
    return 1;
  BSTR address = vistrel::BstrFromText(argv[1]);
  BSTR user = vistrel::BstrFromText("admin");
  BSTR password = vistrel::BstrFromText("admin");
  if (control->Connect(address, user, password) != S_OK) return 1;
  IZelVSMediaTap* tap = nullptr;
  control->QueryInterface(IID_IZelVSMediaTap, reinterpret_cast<void**>(&tap));
  // The player opens with the first audio payload, before the next one is
  // taken.
  for (ZelVSStreamCounters counters{}; counters.audio_payloads < 2; usleep(10000))
    tap->GetCounters(&counters);
  const char ready[] = "playing\n";
  if (write(3, ready, sizeof ready - 1) < 0) return 1;
  for (;;) pause();
}
