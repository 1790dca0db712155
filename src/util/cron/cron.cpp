#include "util/cron/cron.h"

#include <fmt/format.h>

#include <array>
#include <cctype>
#include <ctime>
#include <utility>

#include "base/strings.h"
#include "base/task_pool.h"

namespace kemor::util::cron {

namespace {

using base::TimePoint;

std::vector<std::string_view> SplitOn(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  for (size_t start = 0;;) {
    size_t at = s.find(sep, start);
    out.push_back(s.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) return out;
    start = at + 1;
  }
}

struct FieldRange {
  const char* name;
  int min;
  int max;
  const std::array<const char*, 12>* names;  // spelled values from `min` on, or null
};

const std::array<const char*, 12> kMonthNames{"jan", "feb", "mar", "apr", "may", "jun",
                                              "jul", "aug", "sep", "oct", "nov", "dec"};
const std::array<const char*, 12> kDayNames{"sun", "mon", "tue", "wed", "thu", "fri", "sat", "", "", "", "", ""};

const FieldRange kMinute{"minute", 0, 59, nullptr};
const FieldRange kHour{"hour", 0, 23, nullptr};
const FieldRange kDom{"day of month", 1, 31, nullptr};
const FieldRange kMonth{"month", 1, 12, &kMonthNames};
const FieldRange kDow{"day of week", 0, 7, &kDayNames};  // 7 is Sunday too

base::Result<int> ParseValue(std::string_view s, const FieldRange& r) {
  if (r.names != nullptr) {
    std::string lower;
    for (char c : s) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (size_t i = 0; i < r.names->size(); ++i) {
      if (*(*r.names)[i] != '\0' && lower == (*r.names)[i]) return r.min + static_cast<int>(i);
    }
  }
  if (s.empty() || s.size() > 4) return base::Failf("failed to parse int from {}", s);
  int v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return base::Failf("failed to parse int from {}", s);
    v = v * 10 + (c - '0');
  }
  return v;
}

// One field as a bit set; `star` when it is "*" or "?" (every value).
struct Field {
  uint64_t bits = 0;
  bool star = false;
  bool Has(int v) const { return (bits >> v) & 1U; }
};

base::Result<Field> ParseField(std::string_view text, const FieldRange& r) {
  Field f;
  f.star = text == "*" || text == "?";
  for (std::string_view part : SplitOn(text, ',')) {
    std::string_view range = part;
    int step = 1;
    bool hasStep = false;
    if (auto slash = part.find('/'); slash != std::string_view::npos) {
      auto st = ParseValue(part.substr(slash + 1), kMinute);  // a plain number
      if (!st || *st <= 0) return base::Failf("bad step in {} field: {}", r.name, part);
      step = *st;
      hasStep = true;
      range = part.substr(0, slash);
    }
    int lo = 0;
    int hi = 0;
    if (range == "*" || range == "?") {
      lo = r.min;
      hi = &r == &kDow ? 6 : r.max;
    } else if (auto dash = range.find('-'); dash != std::string_view::npos) {
      auto a = ParseValue(range.substr(0, dash), r);
      auto b = ParseValue(range.substr(dash + 1), r);
      if (!a || !b) return base::Failf("bad range in {} field: {}", r.name, part);
      lo = *a;
      hi = *b;
    } else {
      auto a = ParseValue(range, r);
      if (!a) return base::Failf("bad value in {} field: {}", r.name, part);
      lo = *a;
      hi = hasStep ? (&r == &kDow ? 6 : r.max) : *a;
    }
    if (lo < r.min || hi > r.max || lo > hi) {
      return base::Failf("{} field {} is beyond its range ({}-{})", r.name, part, r.min, r.max);
    }
    for (int v = lo; v <= hi; v += step) f.bits |= uint64_t{1} << v;
  }
  if (&r == &kDow && f.Has(7)) f.bits = (f.bits | 1U) & ~(uint64_t{1} << 7);
  return f;
}

class SpecSchedule final : public Schedule {
 public:
  Field minute, hour, dom, month, dow;

  TimePoint Next(TimePoint t) const override {
    std::time_t secs = std::chrono::system_clock::to_time_t(t);
    if (std::chrono::system_clock::from_time_t(secs) > t) --secs;  // to_time_t may round up
    secs = secs - ((secs % 60) + 60) % 60 + 60;                     // the next whole minute
    std::tm tm{};
    ::localtime_r(&secs, &tm);
    const std::time_t limit = secs + std::time_t{5} * 366 * 24 * 3600;
    auto normalize = [&](std::tm& x) {
      x.tm_isdst = -1;
      std::time_t v = std::mktime(&x);
      if (v <= secs) v = secs + 60;  // a clock change must not move the search backwards
      secs = v;
      ::localtime_r(&secs, &x);
    };
    while (secs < limit) {
      if (!month.Has(tm.tm_mon + 1)) {
        tm.tm_mon += 1;
        tm.tm_mday = 1;
        tm.tm_hour = 0;
        tm.tm_min = 0;
        normalize(tm);
        continue;
      }
      if (!DayMatches(tm)) {
        tm.tm_mday += 1;
        tm.tm_hour = 0;
        tm.tm_min = 0;
        normalize(tm);
        continue;
      }
      if (!hour.Has(tm.tm_hour)) {
        tm.tm_hour += 1;
        tm.tm_min = 0;
        normalize(tm);
        continue;
      }
      if (!minute.Has(tm.tm_min)) {
        tm.tm_min += 1;
        normalize(tm);
        continue;
      }
      return std::chrono::system_clock::from_time_t(secs);
    }
    return TimePoint{};
  }

 private:
  // Both day fields restricted: either may match; otherwise both must.
  bool DayMatches(const std::tm& tm) const {
    bool d = dom.Has(tm.tm_mday);
    bool w = dow.Has(tm.tm_wday);
    if (dom.star || dow.star) return d && w;
    return d || w;
  }
};

class EverySchedule final : public Schedule {
 public:
  explicit EverySchedule(base::Duration d) : delay_(d) {}
  TimePoint Next(TimePoint t) const override {
    auto sub = t.time_since_epoch() % std::chrono::seconds(1);
    return t + std::chrono::duration_cast<TimePoint::duration>(delay_) - sub;
  }

 private:
  base::Duration delay_;
};

base::Result<std::shared_ptr<const Schedule>> ParseFields(std::string_view expr) {
  std::vector<std::string_view> parts;
  for (std::string_view p : SplitOn(expr, ' ')) {
    if (!p.empty()) parts.push_back(p);
  }
  if (parts.size() != 5) return base::Failf("expected exactly 5 fields, found {}: {}", parts.size(), expr);
  auto s = std::make_shared<SpecSchedule>();
  const FieldRange* ranges[] = {&kMinute, &kHour, &kDom, &kMonth, &kDow};
  Field* fields[] = {&s->minute, &s->hour, &s->dom, &s->month, &s->dow};
  for (size_t i = 0; i < 5; ++i) {
    auto f = ParseField(parts[i], *ranges[i]);
    if (!f) return std::unexpected(f.error());
    *fields[i] = *f;
  }
  return std::shared_ptr<const Schedule>(std::move(s));
}

}  // namespace

base::Result<base::Duration> ParseDuration(std::string_view text) {
  std::string_view s = text;
  bool neg = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s == "0") return base::Duration(0);
  if (s.empty()) return base::Failf("time: invalid duration \"{}\"", text);
  long double total = 0;
  while (!s.empty()) {
    size_t i = 0;
    long double whole = 0;
    long double frac = 0;
    long double scale = 1;
    bool digits = false;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) {
      whole = whole * 10 + (s[i++] - '0');
      digits = true;
    }
    if (i < s.size() && s[i] == '.') {
      ++i;
      while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) {
        scale /= 10;
        frac += (s[i++] - '0') * scale;
        digits = true;
      }
    }
    if (!digits) return base::Failf("time: invalid duration \"{}\"", text);
    size_t u = i;
    while (u < s.size() && !std::isdigit(static_cast<unsigned char>(s[u])) && s[u] != '.') ++u;
    std::string_view unit = s.substr(i, u - i);
    long double ns = 0;
    if (unit == "ns") ns = 1;
    else if (unit == "us" || unit == "\u00b5s" || unit == "\u03bcs") ns = 1e3;
    else if (unit == "ms") ns = 1e6;
    else if (unit == "s") ns = 1e9;
    else if (unit == "m") ns = 60e9;
    else if (unit == "h") ns = 3600e9;
    else if (unit.empty()) return base::Failf("time: missing unit in duration \"{}\"", text);
    else return base::Failf("time: unknown unit \"{}\" in duration \"{}\"", unit, text);
    total += (whole + frac) * ns;
    if (total > 9.2e18L) return base::Failf("time: invalid duration \"{}\"", text);
    s.remove_prefix(u);
  }
  auto d = base::Duration(static_cast<int64_t>(total));
  return neg ? -d : d;
}

base::Result<std::shared_ptr<const Schedule>> Parse(std::string_view expr) {
  expr = base::TrimSpace(expr);
  if (expr.empty()) return base::Fail(base::Error("empty schedule"));
  if (expr[0] != '@') return ParseFields(expr);
  constexpr std::string_view kEvery = "@every ";
  if (expr.substr(0, kEvery.size()) == kEvery) {
    auto d = ParseDuration(base::TrimSpace(expr.substr(kEvery.size())));
    if (!d) return base::Fail(d.error().Wrap(fmt::format("failed to parse duration {}", expr)));
    auto delay = std::max<base::Duration>(*d, std::chrono::seconds(1));
    delay -= delay % std::chrono::seconds(1);
    return std::shared_ptr<const Schedule>(std::make_shared<EverySchedule>(delay));
  }
  static const std::pair<std::string_view, std::string_view> kDescriptors[] = {
      {"@yearly", "0 0 1 1 *"}, {"@annually", "0 0 1 1 *"}, {"@monthly", "0 0 1 * *"}, {"@weekly", "0 0 * * 0"},
      {"@daily", "0 0 * * *"},  {"@midnight", "0 0 * * *"}, {"@hourly", "0 * * * *"}};
  for (const auto& [name, fields] : kDescriptors) {
    if (expr == name) return ParseFields(fields);
  }
  return base::Failf("unrecognized descriptor: {}", expr);
}

// ---- scheduler ----

struct Cron::Entry {
  std::shared_ptr<const Schedule> schedule;
  std::function<void()> job;
  TimePoint next{};
  std::shared_ptr<base::Timer> timer;
};

struct Cron::State : std::enable_shared_from_this<Cron::State> {
  std::mutex mu;
  Runner runner;
  bool running = false;
  uint64_t generation = 0;  // bumped by Stop, so timers armed before it fire into nothing
  std::vector<Entry> entries;

  // Arms entry `i` for its activation after `after`; mu held.
  void Arm(size_t i, TimePoint after) {
    Entry& e = entries[i];
    e.next = e.schedule->Next(after);
    if (e.next == TimePoint{}) return;
    auto& clock = base::GetClock();
    std::weak_ptr<State> weak = shared_from_this();
    const uint64_t gen = generation;
    e.timer = clock.AfterFunc(e.next - clock.Now(), [weak, i, gen] {
      if (auto s = weak.lock()) s->Fire(i, gen);
    });
  }

  void Fire(size_t i, uint64_t gen) {
    std::function<void()> job;
    Runner run;
    {
      std::lock_guard lock(mu);
      if (!running || gen != generation || i >= entries.size()) return;
      Entry& e = entries[i];
      job = e.job;
      run = runner;
      Arm(i, std::max(e.next, base::GetClock().Now()));
    }
    run(std::move(job));
  }
};

Cron::Cron(Runner runner) : state_(std::make_shared<State>()) {
  state_->runner = runner ? std::move(runner) : Runner([](std::function<void()> fn) { base::Go(std::move(fn)); });
}

Cron::~Cron() { Stop(); }

base::Result<int> Cron::AddFunc(std::string_view expr, std::function<void()> job) {
  auto schedule = Parse(expr);
  if (!schedule) return std::unexpected(schedule.error());
  std::lock_guard lock(state_->mu);
  state_->entries.push_back(Entry{*schedule, std::move(job), {}, nullptr});
  const size_t i = state_->entries.size() - 1;
  if (state_->running) state_->Arm(i, base::GetClock().Now());
  return static_cast<int>(i) + 1;
}

void Cron::Start() {
  std::lock_guard lock(state_->mu);
  if (state_->running) return;
  state_->running = true;
  const TimePoint now = base::GetClock().Now();
  for (size_t i = 0; i < state_->entries.size(); ++i) state_->Arm(i, now);
}

void Cron::Stop() {
  std::lock_guard lock(state_->mu);
  if (!state_->running) return;
  state_->running = false;
  ++state_->generation;
  for (auto& e : state_->entries) {
    if (e.timer) e.timer->Stop();
    e.timer.reset();
    e.next = TimePoint{};
  }
}

std::vector<TimePoint> Cron::NextRuns() {
  std::lock_guard lock(state_->mu);
  std::vector<TimePoint> out;
  for (const auto& e : state_->entries) out.push_back(e.next);
  return out;
}

}  // namespace kemor::util::cron
