/*
 * Passes the arguments after the program name to lorvex_main, whose result becomes the exit
 * status.
 */
#include <string>
#include <vector>

#include "cli/startup.hpp"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  return lorvex::cli::lorvex_main(args);
}
