#pragma once
// The stream's resolution codes and how the command line's resolution modes
// (0 D1, 1 CIF, 2 FIELD, 3 QCIF, 4 VGA, 5 QVGA) map onto them for a PAL or
// NTSC camera.
namespace emulator {

struct ResolutionInfo {
  int code;           // resolution code of the stream description
  const char* name;   // "PAL_D1"
  const char* reply;  // "video show resolution" answer, without line ending
  int width, height;
  int mode;  // command-line resolution mode
  bool ntsc;
};

// Unknown codes give PAL_CIF.
const ResolutionInfo& ResolutionByCode(int code);
// The code a resolution mode gives with this camera; -1 for a mode outside 0..5.
int ResolutionCodeForMode(int mode, bool ntsc);
// Code by name ("PAL_D1", also "pal-d1" or the number); -1 if unknown.
int ResolutionCodeByName(const char* name);

}  // namespace emulator
