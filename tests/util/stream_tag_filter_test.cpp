#include "util/stream_tag_filter.h"

#include <gtest/gtest.h>

#include <vector>

namespace kemor::util {
namespace {

struct Case {
  std::string name;
  std::vector<std::string> chunks;
  std::vector<std::string> outs;
  std::string flush;
};

TEST(StreamTagBlockFilter, Chunks) {
  for (const Case& c : {
           Case{"tag split across chunks", {"hello <sear", "ch_results>hidden</search_results> more"}, {"hello ", " more"}, ""},
           Case{"lone <", {"a <", "b c"}, {"a ", "<b c"}, ""},
           Case{"never closed", {"x<search_results>secret", " still secret"}, {"x", ""}, ""},
           Case{"two blocks", {"a<search_results>1</search_results>b<search_results>2</search_results>c"}, {"abc"}, ""},
           Case{"end tag split", {"<search_results>h</search_", "results>after"}, {"", "after"}, ""},
           Case{"held prefix flushed", {"text <search"}, {"text "}, "<search"},
           Case{"empty chunk keeps tail", {"a <sea", ""}, {"a ", ""}, "<sea"},
       }) {
    StreamTagBlockFilter f("<search_results>", "</search_results>");
    for (size_t i = 0; i < c.chunks.size(); ++i) EXPECT_EQ(f.FilterChunk(c.chunks[i]), c.outs[i]) << c.name << " #" << i;
    EXPECT_EQ(f.Flush(), c.flush) << c.name;
    EXPECT_EQ(f.Flush(), "") << c.name;
  }
}

TEST(StreamTagStripper, Chunks) {
  for (const Case& c : {
           Case{"tags removed", {"one <analysis>two", " three</analysis> four"}, {"one two", " three four"}, ""},
           Case{"ends inside block", {"<analysis>thinking </ana"}, {"thinking "}, "</ana"},
           Case{"close tag outside passes", {"a</analysis>b"}, {"a</analysis>b"}, ""},
           Case{"split open tag", {"x<anal", "ysis>y"}, {"x", "y"}, ""},
       }) {
    StreamTagStripper s("<analysis>", "</analysis>");
    for (size_t i = 0; i < c.chunks.size(); ++i) EXPECT_EQ(s.StripChunk(c.chunks[i]), c.outs[i]) << c.name << " #" << i;
    EXPECT_EQ(s.Flush(), c.flush) << c.name;
  }
}

TEST(StreamTagFilters, ByteByByteMatchesWhole) {
  const std::string text = "start <documentation>doc</documentation> mid <search_results>r</search_results> end <sea";
  StreamTagStripper strip("<documentation>", "</documentation>");
  StreamTagBlockFilter block("<search_results>", "</search_results>");
  std::string out;
  for (char ch : text) out += block.FilterChunk(strip.StripChunk(std::string(1, ch)));
  out += block.FilterChunk(strip.Flush());
  out += block.Flush();
  EXPECT_EQ(out, "start doc mid  end <sea");
}

TEST(StreamTagFilters, PossiblePrefix) {
  EXPECT_EQ(keepPossibleTagPrefix("abc <se", "<search>"), "<se");
  EXPECT_EQ(keepPossibleTagPrefix("abc <x", "<search>"), "");
  EXPECT_EQ(keepPossibleTagPrefix("<search> <", "<search>"), "<");
  EXPECT_EQ(keepPossibleTagPrefix("<search>", "<search>"), "");  // a whole tag is no prefix
}

}  // namespace
}  // namespace kemor::util
