#pragma once
// The published profile.proto format: a small model of it, its wire encoder and decoder, and gzip.
// Only the fields the kit writes and reads are modelled; unknown fields are skipped when decoding.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace kemor::profiler_kit::pprof {

struct ValueType {
  std::string Type;
  std::string Unit;
};

struct Function {
  uint64_t Id = 0;
  std::string Name;
  std::string SystemName;
  std::string Filename;
  int64_t StartLine = 0;
};

struct Line {
  uint64_t FunctionId = 0;
  int64_t Line = 0;
};

struct Location {
  uint64_t Id = 0;
  uint64_t MappingId = 0;
  uint64_t Address = 0;
  std::vector<pprof::Line> Lines;  // innermost inlined function first
};

struct Mapping {
  uint64_t Id = 0;
  uint64_t Start = 0;
  uint64_t Limit = 0;
  uint64_t Offset = 0;
  std::string Filename;
  bool HasFunctions = false;
};

struct Sample {
  std::vector<uint64_t> LocationIds;  // leaf first
  std::vector<int64_t> Values;
};

struct Profile {
  std::vector<ValueType> SampleTypes;
  std::vector<Sample> Samples;
  std::vector<Mapping> Mappings;
  std::vector<Location> Locations;
  std::vector<Function> Functions;
  int64_t TimeNanos = 0;
  int64_t DurationNanos = 0;
  ValueType PeriodType;
  int64_t Period = 0;
  std::vector<std::string> Comments;

  const Location* FindLocation(uint64_t id) const;
  const Function* FindFunction(uint64_t id) const;
};

// The wire bytes (not compressed); strings go into the string table in order of first use, "" first.
std::string Encode(const Profile& p);
// Reads wire bytes, gzip-compressed or not.
base::Result<Profile> Decode(std::string_view data);

std::string Gzip(std::string_view data);
base::Result<std::string> Gunzip(std::string_view data);
bool IsGzip(std::string_view data);

}  // namespace kemor::profiler_kit::pprof
