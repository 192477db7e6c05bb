#include "launcher.hpp"

// Command-line arguments are ignored on purpose: the launcher always starts
// the main program the same way.
int main() { return kavel_open::launcher_main(); }
