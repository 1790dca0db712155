#include "profiler-kit/pprof/profile.h"

#include <zlib.h>

#include <algorithm>
#include <unordered_map>

namespace kemor::profiler_kit::pprof {
namespace {

// Field numbers of profile.proto.
enum ProfileField : uint32_t {
  kSampleType = 1, kSample = 2, kMapping = 3, kLocation = 4, kFunction = 5, kStringTable = 6,
  kTimeNanos = 9, kDurationNanos = 10, kPeriodType = 11, kPeriod = 12, kComment = 13,
};

class WireOut {
 public:
  void Varint(uint64_t v) {
    while (v >= 0x80) {
      out_.push_back(static_cast<char>(v | 0x80));
      v >>= 7;
    }
    out_.push_back(static_cast<char>(v));
  }
  void Tag(uint32_t field, uint32_t wire) { Varint((uint64_t{field} << 3) | wire); }
  void Uint(uint32_t field, uint64_t v) {
    if (v == 0) return;
    Tag(field, 0);
    Varint(v);
  }
  void Int(uint32_t field, int64_t v) { Uint(field, static_cast<uint64_t>(v)); }
  void Bytes(uint32_t field, std::string_view b) {
    Tag(field, 2);
    Varint(b.size());
    out_.append(b);
  }
  template <class T>
  void Packed(uint32_t field, const std::vector<T>& vs) {
    if (vs.empty()) return;
    WireOut inner;
    for (T v : vs) inner.Varint(static_cast<uint64_t>(v));
    Bytes(field, inner.out_);
  }
  std::string& str() { return out_; }

 private:
  std::string out_;
};

class Strings {
 public:
  Strings() { Index(""); }
  int64_t Index(const std::string& s) {
    auto [it, fresh] = ids_.emplace(s, static_cast<int64_t>(table_.size()));
    if (fresh) table_.push_back(s);
    return it->second;
  }
  const std::vector<std::string>& Table() const { return table_; }

 private:
  std::unordered_map<std::string, int64_t> ids_;
  std::vector<std::string> table_;
};

std::string ValueTypeBytes(const ValueType& v, Strings& s) {
  WireOut w;
  w.Int(1, s.Index(v.Type));
  w.Int(2, s.Index(v.Unit));
  return std::move(w.str());
}

class WireIn {
 public:
  explicit WireIn(std::string_view d) : d_(d) {}
  bool Done() const { return pos_ >= d_.size(); }
  base::Result<uint64_t> Varint() {
    uint64_t v = 0;
    for (int shift = 0; shift < 64; shift += 7) {
      if (pos_ >= d_.size()) return base::Fail("truncated varint");
      auto b = static_cast<unsigned char>(d_[pos_++]);
      v |= uint64_t{b & 0x7fu} << shift;
      if ((b & 0x80) == 0) return v;
    }
    return base::Fail("varint too long");
  }
  base::Result<std::string_view> Bytes() {
    auto n = Varint();
    if (!n) return base::Fail(n.error());
    if (*n > d_.size() - pos_) return base::Fail("truncated length-delimited field");
    auto b = d_.substr(pos_, *n);
    pos_ += *n;
    return b;
  }
  base::Status Skip(uint32_t wire) {
    switch (wire) {
      case 0: {
        auto v = Varint();
        if (!v) return base::Fail(v.error());
        return base::Ok();
      }
      case 1: return Advance(8);
      case 2: {
        auto b = Bytes();
        if (!b) return base::Fail(b.error());
        return base::Ok();
      }
      case 5: return Advance(4);
      default: return base::Failf("unsupported wire type {}", wire);
    }
  }

 private:
  base::Status Advance(size_t n) {
    if (n > d_.size() - pos_) return base::Fail("truncated fixed field");
    pos_ += n;
    return base::Ok();
  }
  std::string_view d_;
  size_t pos_ = 0;
};

// Calls fn(field, wire, in) for each field of a message; fn reads the value or returns false to skip it.
template <class Fn>
base::Status ForFields(std::string_view msg, Fn fn) {
  WireIn in(msg);
  while (!in.Done()) {
    auto key = in.Varint();
    if (!key) return base::Fail(key.error());
    const auto field = static_cast<uint32_t>(*key >> 3);
    const auto wire = static_cast<uint32_t>(*key & 7);
    auto handled = fn(field, wire, in);
    if (!handled) return base::Fail(handled.error());
    if (!*handled) {
      if (auto st = in.Skip(wire); !st) return st;
    }
  }
  return base::Ok();
}

// A repeated integer field, packed (wire 2) or not (wire 0).
template <class T>
base::Status ReadRepeated(uint32_t wire, WireIn& in, std::vector<T>& out) {
  if (wire == 0) {
    auto v = in.Varint();
    if (!v) return base::Fail(v.error());
    out.push_back(static_cast<T>(*v));
    return base::Ok();
  }
  auto b = in.Bytes();
  if (!b) return base::Fail(b.error());
  WireIn packed(*b);
  while (!packed.Done()) {
    auto v = packed.Varint();
    if (!v) return base::Fail(v.error());
    out.push_back(static_cast<T>(*v));
  }
  return base::Ok();
}

// Reads a varint field into v; strings are kept as indexes until the table is known.
template <class T>
base::Result<bool> ReadScalar(uint32_t wire, WireIn& in, T& v) {
  if (wire != 0) return false;
  auto x = in.Varint();
  if (!x) return base::Fail(x.error());
  v = static_cast<T>(*x);
  return true;
}

base::Result<bool> Handled(const base::Status& st) {
  if (!st) return base::Fail(st.error());
  return true;
}

struct RawValueType {
  int64_t type = 0, unit = 0;
};
struct RawFunction {
  Function f;
  int64_t name = 0, system = 0, file = 0;
};

base::Result<RawValueType> ReadValueType(std::string_view msg) {
  RawValueType v;
  auto st = ForFields(msg, [&](uint32_t f, uint32_t w, WireIn& in) -> base::Result<bool> {
    if (f == 1) return ReadScalar(w, in, v.type);
    if (f == 2) return ReadScalar(w, in, v.unit);
    return false;
  });
  if (!st) return base::Fail(st.error());
  return v;
}

}  // namespace

const Location* Profile::FindLocation(uint64_t id) const {
  if (id >= 1 && id <= Locations.size() && Locations[id - 1].Id == id) return &Locations[id - 1];
  for (const auto& l : Locations)
    if (l.Id == id) return &l;
  return nullptr;
}

const Function* Profile::FindFunction(uint64_t id) const {
  if (id >= 1 && id <= Functions.size() && Functions[id - 1].Id == id) return &Functions[id - 1];
  for (const auto& f : Functions)
    if (f.Id == id) return &f;
  return nullptr;
}

std::string Encode(const Profile& p) {
  Strings s;
  WireOut w;
  for (const auto& vt : p.SampleTypes) w.Bytes(kSampleType, ValueTypeBytes(vt, s));
  for (const auto& sm : p.Samples) {
    WireOut m;
    m.Packed(1, sm.LocationIds);
    m.Packed(2, sm.Values);
    w.Bytes(kSample, m.str());
  }
  for (const auto& mp : p.Mappings) {
    WireOut m;
    m.Uint(1, mp.Id);
    m.Uint(2, mp.Start);
    m.Uint(3, mp.Limit);
    m.Uint(4, mp.Offset);
    m.Int(5, s.Index(mp.Filename));
    m.Uint(7, mp.HasFunctions ? 1 : 0);
    w.Bytes(kMapping, m.str());
  }
  for (const auto& loc : p.Locations) {
    WireOut m;
    m.Uint(1, loc.Id);
    m.Uint(2, loc.MappingId);
    m.Uint(3, loc.Address);
    for (const auto& ln : loc.Lines) {
      WireOut l;
      l.Uint(1, ln.FunctionId);
      l.Int(2, ln.Line);
      m.Bytes(4, l.str());
    }
    w.Bytes(kLocation, m.str());
  }
  for (const auto& fn : p.Functions) {
    WireOut m;
    m.Uint(1, fn.Id);
    m.Int(2, s.Index(fn.Name));
    m.Int(3, s.Index(fn.SystemName));
    m.Int(4, s.Index(fn.Filename));
    m.Int(5, fn.StartLine);
    w.Bytes(kFunction, m.str());
  }
  w.Int(kTimeNanos, p.TimeNanos);
  w.Int(kDurationNanos, p.DurationNanos);
  if (!p.PeriodType.Type.empty() || !p.PeriodType.Unit.empty()) w.Bytes(kPeriodType, ValueTypeBytes(p.PeriodType, s));
  w.Int(kPeriod, p.Period);
  std::vector<int64_t> comments;
  for (const auto& c : p.Comments) comments.push_back(s.Index(c));
  for (int64_t c : comments) w.Int(kComment, c);
  for (const auto& str : s.Table()) w.Bytes(kStringTable, str);
  return std::move(w.str());
}

base::Result<Profile> Decode(std::string_view data) {
  std::string inflated;
  if (IsGzip(data)) {
    auto g = Gunzip(data);
    if (!g) return base::Fail(g.error());
    inflated = std::move(*g);
    data = inflated;
  }
  Profile p;
  std::vector<std::string> table;
  std::vector<RawValueType> sampleTypes;
  RawValueType periodType;
  std::vector<RawFunction> functions;
  std::vector<std::pair<size_t, int64_t>> mappingFiles;
  std::vector<int64_t> comments;
  auto st = ForFields(data, [&](uint32_t f, uint32_t w, WireIn& in) -> base::Result<bool> {
    switch (f) {
      case kSampleType:
      case kPeriodType: {
        if (w != 2) return false;
        auto b = in.Bytes();
        if (!b) return base::Fail(b.error());
        auto vt = ReadValueType(*b);
        if (!vt) return base::Fail(vt.error());
        if (f == kSampleType) sampleTypes.push_back(*vt);
        else periodType = *vt;
        return true;
      }
      case kSample: {
        if (w != 2) return false;
        auto b = in.Bytes();
        if (!b) return base::Fail(b.error());
        Sample s;
        auto r = ForFields(*b, [&](uint32_t sf, uint32_t sw, WireIn& sin) -> base::Result<bool> {
          if (sf == 1) return Handled(ReadRepeated(sw, sin, s.LocationIds));
          if (sf == 2) return Handled(ReadRepeated(sw, sin, s.Values));
          return false;
        });
        if (!r) return base::Fail(r.error());
        p.Samples.push_back(std::move(s));
        return true;
      }
      case kMapping: {
        if (w != 2) return false;
        auto b = in.Bytes();
        if (!b) return base::Fail(b.error());
        Mapping m;
        int64_t file = 0;
        uint64_t hasFns = 0;
        auto r = ForFields(*b, [&](uint32_t mf, uint32_t mw, WireIn& min) -> base::Result<bool> {
          switch (mf) {
            case 1: return ReadScalar(mw, min, m.Id);
            case 2: return ReadScalar(mw, min, m.Start);
            case 3: return ReadScalar(mw, min, m.Limit);
            case 4: return ReadScalar(mw, min, m.Offset);
            case 5: return ReadScalar(mw, min, file);
            case 7: return ReadScalar(mw, min, hasFns);
            default: return false;
          }
        });
        if (!r) return base::Fail(r.error());
        m.HasFunctions = hasFns != 0;
        mappingFiles.emplace_back(p.Mappings.size(), file);
        p.Mappings.push_back(std::move(m));
        return true;
      }
      case kLocation: {
        if (w != 2) return false;
        auto b = in.Bytes();
        if (!b) return base::Fail(b.error());
        Location loc;
        auto r = ForFields(*b, [&](uint32_t lf, uint32_t lw, WireIn& lin) -> base::Result<bool> {
          switch (lf) {
            case 1: return ReadScalar(lw, lin, loc.Id);
            case 2: return ReadScalar(lw, lin, loc.MappingId);
            case 3: return ReadScalar(lw, lin, loc.Address);
            case 4: {
              if (lw != 2) return false;
              auto lb = lin.Bytes();
              if (!lb) return base::Fail(lb.error());
              Line ln;
              auto lr = ForFields(*lb, [&](uint32_t nf, uint32_t nw, WireIn& nin) -> base::Result<bool> {
                if (nf == 1) return ReadScalar(nw, nin, ln.FunctionId);
                if (nf == 2) return ReadScalar(nw, nin, ln.Line);
                return false;
              });
              if (!lr) return base::Fail(lr.error());
              loc.Lines.push_back(ln);
              return true;
            }
            default: return false;
          }
        });
        if (!r) return base::Fail(r.error());
        p.Locations.push_back(std::move(loc));
        return true;
      }
      case kFunction: {
        if (w != 2) return false;
        auto b = in.Bytes();
        if (!b) return base::Fail(b.error());
        RawFunction fn;
        auto r = ForFields(*b, [&](uint32_t ff, uint32_t fw, WireIn& fin) -> base::Result<bool> {
          switch (ff) {
            case 1: return ReadScalar(fw, fin, fn.f.Id);
            case 2: return ReadScalar(fw, fin, fn.name);
            case 3: return ReadScalar(fw, fin, fn.system);
            case 4: return ReadScalar(fw, fin, fn.file);
            case 5: return ReadScalar(fw, fin, fn.f.StartLine);
            default: return false;
          }
        });
        if (!r) return base::Fail(r.error());
        functions.push_back(std::move(fn));
        return true;
      }
      case kStringTable: {
        if (w != 2) return false;
        auto b = in.Bytes();
        if (!b) return base::Fail(b.error());
        table.emplace_back(*b);
        return true;
      }
      case kTimeNanos: return ReadScalar(w, in, p.TimeNanos);
      case kDurationNanos: return ReadScalar(w, in, p.DurationNanos);
      case kPeriod: return ReadScalar(w, in, p.Period);
      case kComment: return Handled(ReadRepeated(w, in, comments));
      default: return false;
    }
  });
  if (!st) return base::Fail(st.error());
  auto str = [&](int64_t i) -> base::Result<std::string> {
    if (i < 0 || static_cast<size_t>(i) >= table.size()) {
      if (i == 0) return std::string();
      return base::Failf("string index {} out of range", i);
    }
    return table[static_cast<size_t>(i)];
  };
  for (const auto& vt : sampleTypes) {
    auto t = str(vt.type), u = str(vt.unit);
    if (!t || !u) return base::Fail(!t ? t.error() : u.error());
    p.SampleTypes.push_back({*t, *u});
  }
  {
    auto t = str(periodType.type), u = str(periodType.unit);
    if (!t || !u) return base::Fail(!t ? t.error() : u.error());
    p.PeriodType = {*t, *u};
  }
  for (auto& fn : functions) {
    auto n = str(fn.name), s = str(fn.system), f = str(fn.file);
    if (!n || !s || !f) return base::Fail(!n ? n.error() : !s ? s.error() : f.error());
    fn.f.Name = *n;
    fn.f.SystemName = *s;
    fn.f.Filename = *f;
    p.Functions.push_back(std::move(fn.f));
  }
  for (auto [idx, file] : mappingFiles) {
    auto f = str(file);
    if (!f) return base::Fail(f.error());
    p.Mappings[idx].Filename = *f;
  }
  for (int64_t c : comments) {
    auto t = str(c);
    if (!t) return base::Fail(t.error());
    p.Comments.push_back(*t);
  }
  return p;
}

bool IsGzip(std::string_view data) {
  return data.size() >= 2 && static_cast<unsigned char>(data[0]) == 0x1f && static_cast<unsigned char>(data[1]) == 0x8b;
}

std::string Gzip(std::string_view data) {
  z_stream zs{};
  deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&zs, static_cast<uLong>(data.size())) + 32, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

base::Result<std::string> Gunzip(std::string_view data) {
  z_stream zs{};
  if (inflateInit2(&zs, 15 + 32) != Z_OK) return base::Fail("gzip: cannot start the decoder");
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  std::string out;
  char buf[65536];
  int rc = Z_OK;
  while (rc != Z_STREAM_END) {
    zs.next_out = reinterpret_cast<Bytef*>(buf);
    zs.avail_out = sizeof buf;
    rc = inflate(&zs, Z_NO_FLUSH);
    if (rc != Z_OK && rc != Z_STREAM_END) {
      inflateEnd(&zs);
      return base::Fail(rc == Z_BUF_ERROR ? "gzip: unexpected EOF" : "gzip: invalid data");
    }
    out.append(buf, sizeof buf - zs.avail_out);
  }
  inflateEnd(&zs);
  return out;
}

}  // namespace kemor::profiler_kit::pprof
