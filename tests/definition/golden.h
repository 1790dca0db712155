#pragma once
// Golden-text helpers for record tests: a text read into a record and written back.

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "definition/records.h"

namespace kemor::definition::testing {

template <class T>
std::string Reencode(const std::string& text) {
  T v = Json::parse(text).template get<T>();
  Json j = v;
  return j.dump();
}

struct Golden {
  const char* name;
  std::function<std::string(const std::string&)> reencode;
  std::string full;   // every key set: read and written back unchanged
  std::string empty;  // the zero record as written ("" to skip)
};

inline void CheckGolden(const Golden& c) {
  EXPECT_EQ(c.reencode(c.full), c.full) << c.name;
  if (!c.empty.empty()) {
    EXPECT_EQ(c.reencode("{}"), c.empty) << c.name;
  }
}

}  // namespace kemor::definition::testing
