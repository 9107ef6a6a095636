/*
 * Translates between stream codes, names and command-line modes by scanning constant tables, so a
 * returned entry stays valid for the whole run.
 */
#include "emulator/resolution.h"

#include <cctype>
#include <cstdlib>
#include <string>

namespace emulator {
namespace {

const ResolutionInfo kResolutions[] = {
    {0, "PAL_CIF", "PAL-CIF", 352, 288, 1, false},
    {1, "PAL_FIELD", "PAL-FIELD", 720, 288, 2, false},
    {2, "PAL_D1", "PAL-D1", 720, 576, 0, false},
    {3, "NTSC_CIF", "NTSC-CIF", 352, 240, 1, true},
    {4, "NTSC_FIELD", "NTSC-FIELD", 720, 288, 2, true},
    {5, "NTSC_D1", "NTSC-D1", 720, 480, 0, true},
    {6, "QCIF", "QCIF", 176, 144, 3, false},
    {7, "VGA", "VGA", 640, 480, 4, false},
    {8, "QVGA", "QVGA", 320, 240, 5, false},
};

// Resolution code by mode, for a PAL and an NTSC camera.
const int kCodeByMode[6][2] = {{2, 5}, {0, 3}, {1, 4}, {6, 6}, {7, 7}, {8, 8}};

}  // namespace

const ResolutionInfo& ResolutionByCode(int code) {
  for (const ResolutionInfo& r : kResolutions)
    if (r.code == code) return r;
  return kResolutions[0];
}

int ResolutionCodeForMode(int mode, bool ntsc) {
  if (mode < 0 || mode > 5) return -1;
  return kCodeByMode[mode][ntsc ? 1 : 0];
}

int ResolutionCodeByName(const char* name) {
  std::string wanted;
  // Upper case and underscores make "pal-d1" equal to the table's "PAL_D1". The name must not be
  // null.
  for (const char* p = name; *p; ++p)
    wanted += *p == '-' ? '_' : static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
  for (const ResolutionInfo& r : kResolutions)
    if (wanted == r.name) return r.code;
  char* end = nullptr;
  long code = std::strtol(name, &end, 10);
  // The whole text has to be a number: "5" gives 5, while "5x" stops at the x and gives -1.
  // Testing *name keeps out the empty string, which would otherwise pass as code 0.
  if (*name && end && *end == '\0' && code >= 0 && code <= 8) return static_cast<int>(code);
  return -1;
}

}  // namespace emulator
