#include "core/trace/trace.h"

#include <random>

namespace kemor::core::trace {
namespace {

const base::ContextKey<std::string> kTraceIdKey{"trace_id"};

std::mt19937_64& Rng() {
  thread_local std::mt19937_64 rng{std::random_device{}()};
  return rng;
}

}  // namespace

std::pair<std::string, bool> GetTraceId(const base::Context& ctx) {
  if (const std::string* v = ctx.Value(kTraceIdKey)) return {*v, true};
  return {"", false};
}

std::string NewTraceId() {
  uint64_t hi = Rng()(), lo = Rng()();
  hi = (hi & 0xffffffffffff0fffULL) | 0x0000000000004000ULL;  // version 4
  lo = (lo & 0x3fffffffffffffffULL) | 0x8000000000000000ULL;  // variant 10
  return fmt::format("{:08x}-{:04x}-{:04x}-{:04x}-{:012x}", hi >> 32, (hi >> 16) & 0xffff, hi & 0xffff, lo >> 48,
                     lo & 0xffffffffffffULL);
}

base::Context WithTraceId(const base::Context& ctx, std::string traceId) {
  return base::WithValue(ctx, kTraceIdKey, std::move(traceId));
}

std::string NewSubTraceId(const std::string& traceId) {
  return fmt::format("{}_{}", traceId, Rng()() & 0x7fffffffffffffffULL);
}

std::string NewSubTraceIdFromContext(const base::Context& ctx) {
  auto [id, ok] = GetTraceId(ctx);
  if (ok && !id.empty()) return NewSubTraceId(id);
  return NewTraceId();
}

}  // namespace kemor::core::trace
