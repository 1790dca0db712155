#include "chat/agents/tool/lsp/problems.h"

#include <fmt/format.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <nlohmann/json.hpp>

#include <chrono>
#include <fstream>
#include <sstream>

#include "common/logging/logging.h"
#include "config/local_config.h"
#include "util/file_io.h"

namespace kemor::chat::agents::tool::lsp {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Json = nlohmann::json;

std::string SeverityText(int64_t severity) {
  switch (severity) {
    case 1: return "Error";
    case 2: return "Warning";
    case 4: return "Hint";
    default: return "Information";
  }
}

definition::ProblemPosition ReadPosition(const Json& j) {
  definition::ProblemPosition p;
  if (!j.is_object()) return p;
  if (auto it = j.find("line"); it != j.end() && it->is_number_integer()) p.line = it->get<int64_t>();
  if (auto it = j.find("character"); it != j.end() && it->is_number_integer()) p.character = it->get<int64_t>();
  return p;
}

// One websocket connection driven on the calling thread. Each operation runs until it completes, its
// deadline passes or the context ends; the latter two cancel the socket.
class LspConnection {
 public:
  explicit LspConnection(const base::Context& ctx) : ctx_(ctx), ws_(ioc_) {
    stop_ = ctx_.OnDone([this] { asio::post(ioc_, [this] { beast::get_lowest_layer(ws_).cancel(); }); });
  }
  ~LspConnection() {
    stop_.Release();
    if (open_) beast::get_lowest_layer(ws_).close();
  }

  base::Status Dial(const std::string& host, const std::string& port) {
    tcp::resolver resolver(ioc_);
    beast::error_code ec;
    tcp::resolver::results_type endpoints;
    bool done = false;
    resolver.async_resolve(host, port, [&](beast::error_code e, tcp::resolver::results_type r) {
      ec = e;
      endpoints = std::move(r);
      done = true;
    });
    if (auto st = Run(done, std::nullopt, [&] { resolver.cancel(); }); !st) return st;
    if (ec) return Failure(ec);
    done = false;
    beast::get_lowest_layer(ws_).async_connect(endpoints, [&](beast::error_code e, const tcp::endpoint&) {
      ec = e;
      done = true;
    });
    if (auto st = Run(done, std::nullopt); !st) return st;
    if (ec) return Failure(ec);
    open_ = true;
    done = false;
    ws_.async_handshake(host + ":" + port, "/ws", [&](beast::error_code e) {
      ec = e;
      done = true;
    });
    if (auto st = Run(done, std::nullopt); !st) return st;
    if (ec) return Failure(ec);
    return base::Ok();
  }

  base::Status Write(const std::string& text) {
    beast::error_code ec;
    bool done = false;
    ws_.text(true);
    ws_.async_write(asio::buffer(text), [&](beast::error_code e, size_t) {
      ec = e;
      done = true;
    });
    if (auto st = Run(done, std::nullopt); !st) return st;
    if (ec) return Failure(ec);
    return base::Ok();
  }

  base::Result<std::string> Read(std::chrono::steady_clock::time_point deadline) {
    beast::flat_buffer buf;
    beast::error_code ec;
    bool done = false;
    ws_.async_read(buf, [&](beast::error_code e, size_t) {
      ec = e;
      done = true;
    });
    if (auto st = Run(done, deadline); !st) return base::Fail(st.error());
    if (ec) return base::Fail(Failure(ec).error());
    return beast::buffers_to_string(buf.data());
  }

 private:
  // Drives the io context until `done`; the deadline and the context's end cancel the operation, which
  // then completes with an error that Failure() names.
  base::Status Run(bool& done, std::optional<std::chrono::steady_clock::time_point> deadline,
                   std::function<void()> cancelOther = {}) {
    asio::steady_timer timer(ioc_);
    timedOut_ = false;
    if (deadline) {
      timer.expires_at(*deadline);
      timer.async_wait([&](beast::error_code e) {
        if (e) return;
        timedOut_ = true;
        beast::get_lowest_layer(ws_).cancel();
        if (cancelOther) cancelOther();
      });
    }
    if (ctx_.Done()) {
      beast::get_lowest_layer(ws_).cancel();
      if (cancelOther) cancelOther();
    }
    ioc_.restart();
    while (!done && ioc_.run_one() > 0) {
      if (!done && ctx_.Done()) {
        beast::get_lowest_layer(ws_).cancel();
        if (cancelOther) cancelOther();
      }
    }
    timer.cancel();
    ioc_.restart();
    ioc_.poll();
    return base::Ok();
  }

  base::Status Failure(const beast::error_code& ec) const {
    if (ctx_.Done() && ctx_.Err()) return base::Fail(*ctx_.Err());
    if (timedOut_) return base::Fail(base::Error("i/o timeout"));
    return base::Fail(base::Error(ec.message()));
  }

  base::Context ctx_;
  asio::io_context ioc_;
  websocket::stream<beast::tcp_stream> ws_;
  base::StopCallback stop_;
  bool open_ = false;
  bool timedOut_ = false;
};

}  // namespace

base::Result<std::vector<Result>> InvokeLSP(const base::Context& ctx, const std::string& addr,
                                            const std::vector<std::string>& filePaths, int64_t timeoutSeconds) {
  auto log = ::kemor::common::logging::FromContext(ctx);
  log.Debugf("Connecting to lsp server at {}", fmt::format("ws://{}/ws", addr));
  const size_t colon = addr.rfind(':');
  const std::string host = colon == std::string::npos ? addr : addr.substr(0, colon);
  const std::string port = colon == std::string::npos ? "80" : addr.substr(colon + 1);

  LspConnection conn(ctx);
  if (auto st = conn.Dial(host, port); !st) return base::Fail(base::Errorf("Dial lsp server failed: {}", st.error().String()));

  std::vector<Result> results;
  for (size_t i = 0; i < filePaths.size(); ++i) {
    const std::string& path = filePaths[i];
    const std::string uri = "file://" + path;
    const auto id = static_cast<int64_t>(i);
    std::string request;
    try {
      request = Json{{"jsonrpc", "2.0"},
                     {"method", "textDocument/diagnostic"},
                     {"params", {{"textDocument", {{"uri", uri}}}}},
                     {"id", id}}
                    .dump();
    } catch (const std::exception& e) {
      return base::Fail(base::Errorf("Failed to marshal request: {}", e.what()));
    }
    if (auto st = conn.Write(request); !st) return base::Fail(base::Errorf("write: {}", st.error().String()));

    // The answer is the message with this request's id; notifications and other answers are skipped.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
    Json answer;
    for (;;) {
      auto msg = conn.Read(deadline);
      if (!msg) return base::Fail(base::Errorf("Reading lsp server response error: {}", msg.error().String()));
      log.Debugf("lsp server response for {}: {}", uri, *msg);
      Json j = Json::parse(*msg, nullptr, false);
      if (j.is_discarded()) return base::Fail(base::Errorf("Failed to unmarshal diagnostics: invalid JSON"));
      if (!j.is_object()) continue;
      auto idIt = j.find("id");
      if (idIt == j.end() || !idIt->is_number_integer() || idIt->get<int64_t>() != id || j.contains("method")) continue;
      answer = std::move(j);
      break;
    }
    const Json* items = nullptr;
    if (auto r = answer.find("result"); r != answer.end() && r->is_object()) {
      if (auto it = r->find("items"); it != r->end()) {
        if (!it->is_array() && !it->is_null()) return base::Fail(base::Errorf("Failed to unmarshal diagnostics: items is not a list"));
        if (it->is_array()) items = &*it;
      }
    }
    if (items == nullptr || items->empty()) continue;

    std::vector<std::string> lines;
    bool readable = false;
    if (std::ifstream in(path, std::ios::binary); in) {
      std::ostringstream content;
      content << in.rdbuf();
      lines = ::kemor::util::SplitLines(content.str());
      readable = true;
    }
    for (const auto& d : *items) {
      if (!d.is_object()) return base::Fail(base::Errorf("Failed to unmarshal diagnostics: diagnostic is not an object"));
      Result r;
      r.filePath = path;
      if (auto it = d.find("message"); it != d.end() && it->is_string()) r.message = it->get<std::string>();
      if (auto it = d.find("range"); it != d.end() && it->is_object()) {
        r.range.start = ReadPosition(it->value("start", Json()));
        r.range.end = ReadPosition(it->value("end", Json()));
      }
      int64_t severity = 0;
      if (auto it = d.find("severity"); it != d.end() && it->is_number_integer()) severity = it->get<int64_t>();
      r.severity = SeverityText(severity);
      if (readable) {
        r.sourceCode = ::kemor::util::GetCodeRangeFromLines(lines, static_cast<int>(r.range.start.line),
                                                            static_cast<int>(r.range.end.line));
      }
      results.push_back(std::move(r));
    }
  }
  return results;
}

base::Result<std::vector<definition::Problem>> GetProblem(const base::Context& ctx,
                                                          const std::vector<std::string>& filePaths,
                                                          const std::string&, const std::string&,
                                                          int64_t timeoutSeconds) {
  auto results = InvokeLSP(ctx, ::kemor::config::GetLspAddr(), filePaths, timeoutSeconds);
  if (!results) return base::Fail(results.error());
  std::vector<definition::Problem> problems;
  problems.reserve(results->size());
  for (auto& r : *results) {
    definition::Problem p;
    p.filePath = std::move(r.filePath);
    p.message = std::move(r.message);
    p.range = r.range;
    p.severity = std::move(r.severity);
    p.sourceCode = std::move(r.sourceCode);
    problems.push_back(std::move(p));
  }
  return problems;
}

std::string FormatProblems(const ide::GetProblemsResponse& response) {
  std::string out = "Problems:\n";
  if (response.Problems.empty()) return out + "No errors found.";
  for (const auto& p : response.Problems) {
    fmt::format_to(std::back_inserter(out), "{}L{}-L{}\nseverity: {}\nmessage: {}\nsource code:\n```\n{}\n```\n",
                   p.filePath, p.range.start.line + 1, p.range.end.line + 1, p.severity, p.message, p.sourceCode);
  }
  return out;
}

base::Result<std::shared_ptr<kit::InvokableTool>> NewGetProblemsTool(const ide::GetProblemsConfig& config) {
  auto info = ide::GetProblemsToolInfo(
      config.ExplanationDesc,
      "\n- Use this tool after editing a file to validate the change.\n- It is an important tool for checking syntax "
      "errors: use it when unsure whether the modified code has any.");
  kit::InvokeFunc<ide::GetProblemsRequest, ide::GetProblemsResponse> get =
      [config](const base::Context& ctx,
               std::shared_ptr<ide::GetProblemsRequest> req) -> kit::Reply<ide::GetProblemsResponse> {
    auto r = GetProblem(ctx, req->FilePaths, config.RequestId, req->ToolCallId, config.Timeout);
    if (!r) return base::Fail(r.error());
    auto resp = std::make_shared<ide::GetProblemsResponse>();
    resp->Problems = std::move(*r);
    return resp;
  };
  kit::OutputConverter convert = [](const base::Context&, const std::any& out) -> base::Result<std::shared_ptr<kit::ToolOutput>> {
    const auto* resp = std::any_cast<std::shared_ptr<ide::GetProblemsResponse>>(&out);
    if (resp == nullptr || *resp == nullptr) return base::Fail(base::Error("unexpected output type"));
    auto o = std::make_shared<kit::ToolOutput>();
    o->Content = lsp::FormatProblems(**resp);
    o->RawData = *resp;
    return o;
  };
  return kit::NewInvokableTool<ide::GetProblemsRequest, ide::GetProblemsResponse>(
      info, std::move(get), kit::WithInputParser(ide::ParseGetProblemsInput), kit::WithOutputConverter(convert));
}

}  // namespace kemor::chat::agents::tool::lsp
