#include <fmt/format.h>

#include "kemor_version.h"

#include <cstring>

int main(int argc, char** argv) {
  if (argc > 1 && (std::strcmp(argv[1], "version") == 0 || std::strcmp(argv[1], "--version") == 0)) {
    fmt::print("{}\n", KEMOR_VERSION);
    return 0;
  }
  fmt::print("kemor {}\n", KEMOR_VERSION);
  return 0;
}
