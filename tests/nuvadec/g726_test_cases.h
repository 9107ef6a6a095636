// The rates and laws the G.726 tests run through, and how a case is named
// in a failure message.
#pragma once

#include <array>
#include <string>

#include "g726_codec.h"

namespace nuvadec::test {

constexpr std::array<g726::Rate, 4> all_rates{g726::Rate::kbit16, g726::Rate::kbit24,
                                              g726::Rate::kbit32, g726::Rate::kbit40};
constexpr std::array<g726::Law, 2> both_laws{g726::Law::alaw, g726::Law::mulaw};

inline std::string name(g726::Law law, g726::Rate rate) {
  static const char* laws[] = {"A-law", "u-law", "uniform"};
  return std::string(laws[static_cast<int>(law)]) + " " +
         std::to_string(g726::bits_per_codeword(rate) * 8) + " kbit/s";
}

}  // namespace nuvadec::test
