/*
 * Turns the codes of the stream description into picture sizes and display names by table lookup.
 */
#include "network/stream_format.h"

namespace stravo::stream_format {
namespace {

constexpr Resolution kResolutions[16] = {
    {"PAL_CIF", 352, 288},    {"PAL_FIELD", 720, 288}, {"PAL_D1", 720, 576}, {"NTSC_CIF", 352, 240},
    {"NTSC_FIELD", 720, 288}, {"NTSC_D1", 720, 480},   {"QCIF", 176, 144},   {"VGA", 640, 480},
    {"QVGA", 320, 240},       {"Unknown", 0, 0},       {"Unknown", 0, 0},    {"Unknown", 0, 0},
    {"Unknown", 0, 0},        {"Unknown", 0, 0},       {"Unknown", 0, 0},    {"Unknown", 0, 0},
};

constexpr const char* kAudioFormatNames[2] = {"A-Law", "U-Law"};
constexpr const char* kBitRateNames[4] = {"16 Kb", "24 Kb", "32 Kb", "40 Kb"};

}  // namespace

// The mask keeps the index within the 16 entries, whatever the upper bits hold: 0x27 gives 7, VGA
// at 640 by 480. Codes 9 to 15 give width 0.
const Resolution& ResolutionOf(int code) { return kResolutions[code & kResolutionMask]; }

const char* AudioFormatName(int audio_format) { return kAudioFormatNames[audio_format & 1]; }

const char* BitRateName(int bit_rate) { return kBitRateNames[bit_rate & 3]; }

}  // namespace stravo::stream_format
