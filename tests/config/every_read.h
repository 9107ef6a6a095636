#pragma once
// One call of every readable property of every configuration object, for the
// round trip against the simulated server and the benchmark.
#include <functional>
#include <string>
#include <vector>

#include "objects_fixture.h"

namespace config_test {

struct Read {
  std::string name;
  std::function<HRESULT(Objects&)> call;
};

std::vector<Read> every_read();

}  // namespace config_test
