#pragma once
// The scratch directory a test process runs in (see test_main.cpp).
#include <string>

namespace kit::test {

// Absolute path of the current test process's scratch directory.
const std::string& scratch_dir();

// Creates the scratch directory and makes it the current directory.
void enter_scratch_dir();

// Removes the scratch directory and everything in it.
void remove_scratch_dir();

}  // namespace kit::test
