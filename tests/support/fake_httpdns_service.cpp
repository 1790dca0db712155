#include "support/fake_httpdns_service.h"

#include <openssl/evp.h>

#include <fmt/format.h>

#include <thread>

#include "base/clock.h"

namespace kemor::testing {
namespace {

std::string Md5Of(const std::string& text) {
  unsigned char d[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(text.data(), text.size(), d, &n, EVP_md5(), nullptr);
  std::string out;
  for (unsigned int i = 0; i < n; ++i) out += fmt::format("{:02x}", d[i]);
  return out;
}

std::vector<std::string> SplitComma(const std::string& s) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= s.size()) {
    size_t c = s.find(',', start);
    out.push_back(s.substr(start, c == std::string::npos ? std::string::npos : c - start));
    if (c == std::string::npos) break;
    start = c + 1;
  }
  return out;
}

}  // namespace

FakeHttpDnsService::FakeHttpDnsService(Options o) : options_(std::move(o)) {
  for (int i = 0; i < options_.servers; ++i) {
    servers_.push_back(std::make_unique<TestHttpServer>(TestHttpServer::Options{options_.tls}));
    servers_.back()->SetDefault([this](const RecordedRequest& r) { return Handle(r); });
  }
}

FakeHttpDnsService::~FakeHttpDnsService() { Stop(); }

base::Status FakeHttpDnsService::Start() {
  for (auto& s : servers_) KEMOR_TRY(s->Start());
  return base::Ok();
}

void FakeHttpDnsService::Stop() {
  for (auto& s : servers_) s->Stop();
}

std::vector<std::string> FakeHttpDnsService::Addresses() const {
  std::vector<std::string> out;
  for (const auto& s : servers_) out.push_back(fmt::format("127.0.0.1:{}", s->Port()));
  return out;
}

void FakeHttpDnsService::SetAnswer(const std::string& host, Answer a) {
  std::lock_guard lock(mu_);
  answers_[host] = std::move(a);
}
void FakeHttpDnsService::SetServiceIPs(std::vector<std::string> ips) {
  std::lock_guard lock(mu_);
  service_ips_ = std::move(ips);
  service_ips_set_ = true;
}
void FakeHttpDnsService::SetServiceIPStatus(int status) {
  std::lock_guard lock(mu_);
  ss_status_ = status;
}
void FakeHttpDnsService::SetResolveStatus(int status) {
  std::lock_guard lock(mu_);
  resolve_status_ = status;
}
void FakeHttpDnsService::SetResolveDelay(std::chrono::milliseconds d) {
  std::lock_guard lock(mu_);
  delay_ = d;
}

void FakeHttpDnsService::SetResolveGate(std::shared_ptr<Gate> gate) {
  std::lock_guard lock(mu_);
  gate_ = std::move(gate);
}
void FakeHttpDnsService::SetRawResolveBody(std::string body) {
  std::lock_guard lock(mu_);
  raw_body_ = std::move(body);
}

std::vector<RecordedRequest> FakeHttpDnsService::ResolveRequests() const {
  std::vector<RecordedRequest> out;
  for (const auto& s : servers_) {
    for (auto& r : s->Requests()) {
      if (!r.path.ends_with("/ss")) out.push_back(std::move(r));
    }
  }
  return out;
}

std::vector<size_t> FakeHttpDnsService::ResolveCountPerServer() const {
  std::vector<size_t> out;
  for (const auto& s : servers_) {
    size_t n = 0;
    for (const auto& r : s->Requests()) n += r.path.ends_with("/ss") ? 0 : 1;
    out.push_back(n);
  }
  return out;
}

size_t FakeHttpDnsService::ServiceIPRequests() const {
  size_t n = 0;
  for (const auto& s : servers_) n += s->RequestsTo("/" + options_.account + "/ss").size();
  return n;
}

size_t FakeHttpDnsService::BadSignatures() const {
  std::lock_guard lock(mu_);
  return bad_signatures_;
}

bool FakeHttpDnsService::WaitForResolves(size_t n, std::chrono::milliseconds limit) const {
  auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (ResolveRequests().size() >= n) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return ResolveRequests().size() >= n;
}

HttpReply FakeHttpDnsService::Handle(const RecordedRequest& r) {
  const std::string prefix = "/" + options_.account + "/";
  if (!r.path.starts_with(prefix)) return HttpReply::Json({{"code", "InvalidAccount"}}, 404);
  const std::string op = r.path.substr(prefix.size());
  std::shared_ptr<Gate> gate;
  {
    std::lock_guard lock(mu_);
    gate = gate_;
  }
  if (gate && op != "ss") gate->WaitFor(std::chrono::seconds(20));
  std::lock_guard lock(mu_);
  if (op == "ss") {
    if (ss_status_ != 200) return HttpReply::Json({{"code", "Unavailable"}}, ss_status_);
    std::vector<std::string> ips = service_ips_set_ ? service_ips_ : Addresses();
    return HttpReply::Json({{"service_ip", ips}, {"service_ipv6", nlohmann::json::array()}});
  }
  const bool single = op == "d" || op == "sign_d";
  const bool batch = op == "resolve" || op == "sign_resolve";
  if (!single && !batch) return HttpReply::NotFound();
  const std::string host = r.Query("host").value_or("");
  if (op.starts_with("sign_")) {
    const std::string t = r.Query("t").value_or("");
    const std::string s = r.Query("s").value_or("");
    bool ok = !options_.secret.empty() && !t.empty() && Md5Of(host + "-" + options_.secret + "-" + t) == s;
    if (ok) {
      try {
        ok = std::stoll(t) >= base::UnixSeconds(base::Now());
      } catch (const std::exception&) {
        ok = false;
      }
    }
    if (!ok) {
      ++bad_signatures_;
      return HttpReply::Json({{"code", "InvalidSignature"}}, 403);
    }
  } else if (!options_.secret.empty()) {
    return HttpReply::Json({{"code", "SignatureRequired"}}, 403);
  }
  HttpReply reply;
  if (resolve_status_ != 0) {
    reply = HttpReply::Json({{"code", "Unavailable"}}, resolve_status_);
  } else if (!raw_body_.empty()) {
    reply = HttpReply::Text(raw_body_, 200, "application/json");
  } else {
    const bool v4only = r.Query("query").value_or("") == "4";
    auto record = [&](const std::string& h) {
      Answer a;
      if (auto it = answers_.find(h); it != answers_.end()) a = it->second;
      nlohmann::json j{{"host", h}, {"ips", a.ips}, {"ttl", a.ttl}, {"origin_ttl", a.ttl}, {"client_ip", "127.0.0.1"}};
      j["ipsv6"] = v4only && single ? std::vector<std::string>{} : a.ipv6;
      return j;
    };
    if (single) {
      reply = HttpReply::Json(record(host));
    } else {
      nlohmann::json dns = nlohmann::json::array();
      for (const auto& h : SplitComma(host)) dns.push_back(record(h));
      reply = HttpReply::Json({{"dns", dns}});
    }
  }
  reply.delay = delay_;
  return reply;
}

}  // namespace kemor::testing
