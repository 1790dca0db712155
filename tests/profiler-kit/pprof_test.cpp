// The profile.proto encoder and decoder: a round trip of every modelled field, unpacked repeated fields,
// and damaged input.
#include "profiler-kit/pprof/profile.h"

#include <gtest/gtest.h>

namespace kemor::profiler_kit::pprof {
namespace {

Profile Sample() {
  Profile p;
  p.SampleTypes = {{"samples", "count"}, {"cpu", "nanoseconds"}};
  p.PeriodType = {"cpu", "nanoseconds"};
  p.Period = 10'000'000;
  p.TimeNanos = 1'700'000'000'000'000'000;
  p.DurationNanos = 2'000'000'000;
  p.Functions = {{1, "kemor::a::Run(int)", "kemor::a::Run(int)", "a.cpp", 12}, {2, "main", "main", "", 0}};
  p.Locations = {{1, 0, 0x401000, {{1, 40}}}, {2, 0, 0x402000, {{2, 0}, {1, 7}}}};
  p.Mappings = {{1, 0x400000, 0x500000, 0, "/bin/kemor", true}};
  p.Samples = {{{1, 2}, {3, 30'000'000}}, {{2}, {1, 10'000'000}}};
  p.Comments = {"a note"};
  return p;
}

TEST(Pprof, RoundTripPlainAndGzip) {
  const Profile p = Sample();
  for (bool gz : {false, true}) {
    SCOPED_TRACE(gz);
    std::string bytes = Encode(p);
    if (gz) bytes = Gzip(bytes);
    EXPECT_EQ(IsGzip(bytes), gz);
    auto d = Decode(bytes);
    ASSERT_TRUE(d.has_value()) << d.error().String();
    ASSERT_EQ(d->SampleTypes.size(), 2u);
    EXPECT_EQ(d->SampleTypes[1].Type, "cpu");
    EXPECT_EQ(d->SampleTypes[1].Unit, "nanoseconds");
    EXPECT_EQ(d->PeriodType.Type, "cpu");
    EXPECT_EQ(d->Period, p.Period);
    EXPECT_EQ(d->TimeNanos, p.TimeNanos);
    EXPECT_EQ(d->DurationNanos, p.DurationNanos);
    ASSERT_EQ(d->Samples.size(), 2u);
    EXPECT_EQ(d->Samples[0].LocationIds, (std::vector<uint64_t>{1, 2}));
    EXPECT_EQ(d->Samples[0].Values, (std::vector<int64_t>{3, 30'000'000}));
    ASSERT_EQ(d->Locations.size(), 2u);
    EXPECT_EQ(d->Locations[1].Address, 0x402000u);
    ASSERT_EQ(d->Locations[1].Lines.size(), 2u);
    EXPECT_EQ(d->Locations[1].Lines[1].FunctionId, 1u);
    EXPECT_EQ(d->Locations[1].Lines[1].Line, 7);
    ASSERT_NE(d->FindFunction(1), nullptr);
    EXPECT_EQ(d->FindFunction(1)->Name, "kemor::a::Run(int)");
    EXPECT_EQ(d->FindFunction(1)->Filename, "a.cpp");
    EXPECT_EQ(d->FindFunction(1)->StartLine, 12);
    ASSERT_EQ(d->Mappings.size(), 1u);
    EXPECT_EQ(d->Mappings[0].Filename, "/bin/kemor");
    EXPECT_TRUE(d->Mappings[0].HasFunctions);
    EXPECT_EQ(d->Comments, std::vector<std::string>{"a note"});
  }
}

// A sample written by another encoder: unpacked location ids and values, and an unknown field.
TEST(Pprof, ReadsUnpackedRepeatedFieldsAndSkipsUnknownOnes) {
  std::string sample;
  for (uint8_t id : {1, 2}) sample += std::string{0x08, static_cast<char>(id)};  // location_id, wire 0
  sample += std::string{0x10, 0x05};                                              // value 5, wire 0
  sample += std::string{0x1a, 0x00};                                              // label (field 3), empty
  std::string msg;
  msg += std::string{0x12, static_cast<char>(sample.size())} + sample;  // Profile.sample
  msg += std::string{0x38, 0x01};                                       // drop_frames (7): unknown to the model
  msg += std::string{0x32, 0x00};                                       // string_table[0] = ""
  auto d = Decode(msg);
  ASSERT_TRUE(d.has_value()) << d.error().String();
  ASSERT_EQ(d->Samples.size(), 1u);
  EXPECT_EQ(d->Samples[0].LocationIds, (std::vector<uint64_t>{1, 2}));
  EXPECT_EQ(d->Samples[0].Values, (std::vector<int64_t>{5}));
}

TEST(Pprof, DamagedInputFails) {
  const std::string good = Encode(Sample());
  struct Case {
    const char* name;
    std::string bytes;
  };
  const Case cases[] = {
      {"cut in the middle", good.substr(0, good.size() / 2)},
      {"length past the end", std::string{0x12, 0x7f, 0x08}},
      {"string index out of range", std::string{0x0a, 0x04, 0x08, 0x05, 0x10, 0x06}},
      {"broken gzip", Gzip(good).substr(0, 20)},
      {"unknown wire type", std::string{0x0f}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(Decode(c.bytes).has_value());
  }
}

}  // namespace
}  // namespace kemor::profiler_kit::pprof
