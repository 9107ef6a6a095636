/*
 * Passes the command line to Run and returns its exit status.
 */
#include <iostream>

#include "vsctl/vsctl_commands.h"

int main(int argc, char** argv) { return kit::tools::vsctl::Run(argc, argv, std::cout, std::cerr); }
