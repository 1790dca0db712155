#include <fmt/format.h>

#include "kemor_version.h"

int main() {
  fmt::print("ConsoleTavish {}\n", KEMOR_VERSION);
  return 0;
}
