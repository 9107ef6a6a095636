#pragma once
// One call of every writing member and method of every configuration object,
// with values the server accepts.
#include <functional>
#include <string>
#include <vector>

#include "objects_fixture.h"

namespace config_test {

struct Write {
  std::string name;
  std::function<HRESULT(Objects&)> call;
};

std::vector<Write> every_write();

}  // namespace config_test
