#include "util/uri/uri.h"

#include <gtest/gtest.h>

namespace kemor::util::uri {
namespace {

TEST(URIToPath, Cases) {
  struct Case {
    std::string in, out;
  };
  for (const Case& c : {
           Case{"file:///Users/ann/my%20proj/", "/Users/ann/my proj"},
           Case{"file:///c:/work/a.txt", "c:/work/a.txt"},
           Case{"file:///C:/work", "C:/work"},
           Case{"file://server/share/x", "/share/x"},
           Case{"file:///a/b?x=1#top", "/a/b"},
           Case{"file:///a/./b/../c//d", "/a/c/d"},
           Case{"/Users/ann/proj", "/Users/ann/proj"},
           Case{"FILE:///x", "FILE:///x"},
           Case{"file://", "."},
           Case{"file:///a%zz", "file:///a%zz"},
           Case{"file:///a%2", "file:///a%2"},
           Case{"file:relative/x", "relative/x"},
           Case{"", ""},
       }) {
    EXPECT_EQ(URIToPath(c.in), c.out) << c.in;
  }
}

}  // namespace
}  // namespace kemor::util::uri
