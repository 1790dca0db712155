#pragma once
// Checks of rendered prompt texts: what a rendering must hold, must not hold, and in which order.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "base/result.h"

namespace kemor::prompt::text_cases {

using Rendered = base::Result<std::string>;

struct Case {
  std::string name;
  std::function<Rendered()> render;
  std::vector<std::string> has;
  std::vector<std::string> hasNot = {};
  std::vector<std::string> order = {};  // found one after another
};

inline void Check(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = c.render();
    ASSERT_TRUE(r) << r.error().String();
    for (const auto& part : c.has) EXPECT_NE(r->find(part), std::string::npos) << "missing: " << part << "\n" << *r;
    for (const auto& part : c.hasNot) EXPECT_EQ(r->find(part), std::string::npos) << "present: " << part << "\n" << *r;
    size_t at = 0;
    for (const auto& part : c.order) {
      size_t found = r->find(part, at);
      ASSERT_NE(found, std::string::npos) << "out of order or missing: " << part << "\n" << *r;
      at = found + part.size();
    }
  }
}

// How many times part occurs in text, without overlaps.
inline size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

}  // namespace kemor::prompt::text_cases
