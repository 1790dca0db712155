// The dispatch core in process: registry, typed wrapper, handler context, middlewares, server queries.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "acp-sdk/acp_error.h"
#include "core/errors/errors.h"
#include "core/transport/handler/rpc/typed.h"
#include "core/transport/handler/rpc/workspace_manager.h"
#include "core/transport/fakes.h"
#include "core/experiment/experimental_center.h"
#include "global/global.h"
#include "util/paths.h"
#include "util/test_helpers.h"
#include "util/uri/uri.h"

namespace kemor::core::transport::handler::rpc {
namespace {

using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;

struct Params {
  std::string name;
  int64_t n = 0;
};
void from_json(const Json& j, Params& p) {
  if (!j.is_object()) throw std::invalid_argument("json: cannot unmarshal " + std::string(j.type_name()) + " into Params");
  if (const Json* v = definition::FindKey(j, "name")) p.name = v->get<std::string>();
  if (const Json* v = definition::FindKey(j, "n")) p.n = v->get<int64_t>();
}
struct Out {
  std::string echo;
};
void to_json(Json& j, const Out& o) { j = Json{{"echo", o.echo}}; }

// What the test methods saw, by method.
struct Seen {
  std::mutex mu;
  std::vector<std::string> calls;
  std::string traceId;
  bool hadTracingKey = false;
  std::optional<TracingMeta> tracing;
  std::optional<base::TimePoint> deadline;
  bool hasProcessor = false;
  void Add(std::string c) {
    std::lock_guard lk(mu);
    calls.push_back(std::move(c));
  }
};
Seen& S() {
  static Seen s;
  return s;
}

// Registered once per process: the registry is start-up state.
void RegisterTestMethods() {
  static std::once_flag once;
  std::call_once(once, [] {
    RegisterTypedHandler<Params, Out>("t/echo", [](HandlerContext& hc, Params& p) -> base::Result<Out> {
      S().Add("echo:" + p.name);
      S().traceId = hc.GetTraceId();
      const auto* tm = hc.Ctx().Value(kTracingMetaKey);
      S().hadTracingKey = tm != nullptr;
      S().tracing = tm ? *tm : std::nullopt;
      S().deadline = hc.Ctx().Deadline();
      S().hasProcessor = hc.Ctx().Value(kProcessorKey) != nullptr && *hc.Ctx().Value(kProcessorKey) != nullptr;
      return Out{p.name};
    });
    RegisterTypedHandler<Params, std::optional<Out>>(
        "t/nothing", [](HandlerContext&, Params&) -> base::Result<std::optional<Out>> { return std::nullopt; });
    RegisterTypedHandler<Params, Out>("t/fail", [](HandlerContext&, Params& p) -> base::Result<Out> {
      if (p.name == "unified") {
        return std::unexpected(core::errors::AsError(core::errors::New(10503, "service busy")).Wrap("call failed"));
      }
      if (p.name == "acp") return std::unexpected(acp_sdk::ToError({-32002, "no session", R"({"k":1})"}));
      if (p.name == "full") return std::unexpected(base::Error::WithPayload(core::errors::SqliteError{13}, "disk I/O"));
      return base::Fail("plain failure");
    });
    RegisterTypedHandler<Params, Out>("t/crash", [](HandlerContext& hc, Params&) -> base::Result<Out> {
      hc.AfterResponse([] { S().Add("after-crash"); });
      throw std::runtime_error("boom");
    });
    RegisterTypedHandler<Params, Out>("t/after", [](HandlerContext& hc, Params&) -> base::Result<Out> {
      hc.AfterResponse([] { throw std::runtime_error("first"); });
      hc.AfterResponse([] { S().Add("second-callback"); });
      return Out{"ok"};
    });
    RegisterTypedHandler<Params, Out>(
        "t/notimeout",
        [](HandlerContext& hc, Params&) -> base::Result<Out> {
          S().deadline = hc.Ctx().Deadline();
          return Out{};
        },
        {WithNoTimeout()});
    RegisterNotificationHandler<Params>("t/note", [](HandlerContext&, Params&) -> base::Status {
      throw std::runtime_error("notification crash");
    });
  });
}

class Dispatch : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterTestMethods();
    peer_ = std::make_shared<tr::testing::RecordingPeer>();
    client_ = tr::testing::NewClientOf(peer_);
    // a request without a client is answered through the registry's default client
    registry_ = std::make_shared<tr::testing::FakeRegistry>();
    registry_->defaultClient = client_;
    tr::SetWsInst(registry_);
    server_ = NewZarnServer(InitializeProcessors(""), false);
    std::lock_guard lk(S().mu);
    S().calls.clear();
  }
  void TearDown() override {
    tr::SetWsInst(nullptr);
    base::SetClock(nullptr);
  }
  base::Status Call(const std::string& method, std::optional<std::string> params, std::optional<int64_t> id = 1,
                    tr::ClientPtr client = nullptr) {
    tr::WireRequest r;
    r.Method = method;
    r.Params = std::move(params);
    if (id) r.Id = tr::ID{"", *id};
    auto c = client ? client : client_;
    return server_->Deliver(tr::WithClient(base::Background(), c), r);
  }
  tr::testing::RecordingPeer::Answer Last() {
    auto answers = peer_->Answers();
    EXPECT_FALSE(answers.empty());
    return answers.empty() ? tr::testing::RecordingPeer::Answer{} : answers.back();
  }

  std::shared_ptr<tr::testing::RecordingPeer> peer_;
  std::shared_ptr<tr::testing::FakeRegistry> registry_;
  std::shared_ptr<ZarnServer> server_;
  tr::ClientPtr client_;
};

TEST_F(Dispatch, ErrorRepliesByKind) {
  struct Case {
    const char* method;
    std::optional<std::string> params;
    int64_t code;
    const char* message;
    tr::RawMessage data;
  };
  const Case cases[] = {
      {"no/such", std::nullopt, -32601, "method not found: no/such", std::nullopt},
      {"t/echo", R"("a string")", -32602, "", std::nullopt},
      {"t/fail", R"({"name":"unified"})", 10503, "service busy", std::nullopt},
      {"t/fail", R"({"name":"acp"})", -32002, "no session", R"({"k":1})"},
      {"t/fail", R"({"name":"full"})", 11101, "", std::nullopt},
      {"t/fail", R"({"name":"other"})", -32603, "plain failure", std::nullopt},
      {"t/crash", "{}", -32603, "Internal server error", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.params.value_or(""));
    peer_->Clear();
    (void)Call(c.method, c.params);
    ASSERT_EQ(peer_->Answers().size(), 1u);
    auto s = Last();
    ASSERT_TRUE(s.err.has_value());
    EXPECT_EQ(s.err->Code, c.code);
    if (*c.message) {
      EXPECT_EQ(s.err->Message, c.message);
    }
    EXPECT_EQ(s.err->Data, c.data);
    EXPECT_EQ(s.client.lock(), client_);
  }
  EXPECT_THAT(S().calls, ::testing::Not(::testing::Contains("echo:")));
  EXPECT_THAT(S().calls, ::testing::Not(::testing::Contains("after-crash")));
  // The failure of an unknown method reaches the transport as "unknown method".
  auto r = Call("no/such", std::nullopt);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().String(), "unknown method: no/such");
}

TEST_F(Dispatch, ResultsAndCallbacks) {
  ASSERT_TRUE(Call("t/echo", std::nullopt));
  EXPECT_EQ(Last().result, R"({"echo":""})");
  ASSERT_TRUE(Call("t/echo", R"({"NAME":"x","unknown":1})"));
  EXPECT_EQ(Last().result, R"({"echo":"x"})");
  ASSERT_TRUE(Call("t/nothing", "null"));
  EXPECT_EQ(Last().result, "null");
  ASSERT_TRUE(Call("t/after", "{}"));
  EXPECT_THAT(S().calls, ElementsAre("echo:", "echo:x", "second-callback"));
}

TEST_F(Dispatch, NotificationsAreNeverAnswered) {
  EXPECT_FALSE(Call("no/such", std::nullopt, std::nullopt));
  EXPECT_FALSE(Call("t/echo", R"("bad")", std::nullopt));
  EXPECT_TRUE(Call("t/note", "{}", std::nullopt));  // its crash stays inside
  // A request-only method called as a notification runs once, silently.
  EXPECT_TRUE(Call("t/echo", R"({"name":"n"})", std::nullopt));
  EXPECT_TRUE(peer_->Answers().empty());
  EXPECT_THAT(S().calls, ElementsAre("echo:n"));
}

TEST_F(Dispatch, RequestWithoutClientIsRefused) {
  tr::WireRequest r{"t/echo", std::nullopt, std::nullopt, tr::ID{"", 1}};
  (void)server_->Deliver(base::Background(), r);
  ASSERT_EQ(peer_->Answers().size(), 1u);
  EXPECT_EQ(Last().err->Code, -32603);
  EXPECT_EQ(Last().err->Message, "no client found in context");
  EXPECT_TRUE(S().calls.empty());
}

TEST_F(Dispatch, SecondRegistrationStopsStartUp) {
  auto again = [] {
    RegisterTypedHandler<Params, Out>("t/echo", [](HandlerContext&, Params&) -> base::Result<Out> { return Out{}; });
  };
  try {
    again();
    ADD_FAILURE() << "no error";
  } catch (const std::logic_error& e) {
    EXPECT_STREQ(e.what(), "handler t/echo is already registered");
  }
  EXPECT_THROW(RegisterNotificationHandler<Params>("t/note", [](HandlerContext&, Params&) { return base::Ok(); }),
               std::logic_error);
}

TEST_F(Dispatch, TraceParentFromMeta) {
  struct Case {
    const char* name;
    std::optional<std::string> params;
    bool key;
    std::optional<std::string> traceparent;
  };
  const Case cases[] = {
      {"string", R"({"_meta":{"ai-coding/traceparent":"00-abc-01"}})", true, "00-abc-01"},
      {"number", R"({"_meta":{"ai-coding/traceparent":7}})", true, std::nullopt},
      {"no meta", R"({"name":"x"})", true, std::nullopt},
      {"no params", std::nullopt, false, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(Call("t/echo", c.params));
    EXPECT_EQ(S().hadTracingKey, c.key);
    if (c.traceparent) {
      EXPECT_EQ(S().traceId, *c.traceparent);
      ASSERT_TRUE(S().tracing.has_value());
      EXPECT_EQ(S().tracing->traceparent, *c.traceparent);
    } else {
      EXPECT_EQ(S().traceId.size(), 36u);  // a fresh UUID
      EXPECT_FALSE(S().tracing.has_value());
    }
    EXPECT_TRUE(S().hasProcessor);
  }
}

TEST_F(Dispatch, ThirtySecondLimitUnlessRegisteredWithout) {
  auto fake = std::make_shared<base::FakeClock>();
  base::SetClock(fake);
  ASSERT_TRUE(Call("t/echo", "{}"));
  ASSERT_TRUE(S().deadline.has_value());
  EXPECT_EQ(*S().deadline, fake->Now() + std::chrono::seconds(30));
  ASSERT_TRUE(Call("t/notimeout", "{}"));
  EXPECT_FALSE(S().deadline.has_value());
}

TEST_F(Dispatch, ServerQueries) {
  struct Case {
    const char* file;
    const char* want;
  };
  for (const Case& c : {Case{"A.java", "java"}, Case{"x/y.py", "python"}, Case{"main.c", "others"}, Case{"", "others"}}) {
    EXPECT_EQ(server_->GetProcessor(c.file)->Name(), c.want) << c.file;
  }
  auto a = tr::NewIPCClient(), b = tr::NewIPCClient(), empty = tr::NewIPCClient();
  server_->workspaces.Set(a, definition::WorkspaceInfo{{{"file:///w", "w"}, {"file:///v", "v"}}});
  server_->workspaces.Set(b, definition::WorkspaceInfo{{{"file:///w", "w"}}});
  server_->workspaces.Set(empty, definition::WorkspaceInfo{});
  EXPECT_THAT(server_->GetWorkspaces(), ElementsAre("file:///w"));
  EXPECT_THAT(server_->ListClientsByWorkspace("file:///w"), UnorderedElementsAre(a, b));
  EXPECT_THAT(server_->ListClientsByWorkspace("file:///v"), ElementsAre(a));
  EXPECT_TRUE(server_->ListClientsByWorkspace("").empty());
  server_->ideInfo.Set(a, definition::IdeConfig{"vscode"});
  server_->UnregisterClient(a);
  EXPECT_FALSE(server_->workspaces.Get(a).second);
  EXPECT_EQ(server_->GetIdeInfo(a)->ideSeries, "vscode");
}

TEST(LoggedParams, SecretsAreMasked) {
  const std::string in =
      R"({"question":"hi","customModel":{"provider":"x","parameters":{"api_key":"sk-1","Authorization":"Bearer t"}},)"
      R"("extra":[{"accessToken":"a"},{"refresh-token":"r"}],"key":"k","keyword":"visible","password":""})";
  auto out = Json::parse(MaskSecrets(in));
  EXPECT_EQ(out["question"], "hi");
  EXPECT_EQ(out["customModel"]["provider"], "x");
  EXPECT_EQ(out["customModel"]["parameters"]["api_key"], "******");
  EXPECT_EQ(out["customModel"]["parameters"]["Authorization"], "******");
  EXPECT_EQ(out["extra"][0]["accessToken"], "******");
  EXPECT_EQ(out["extra"][1]["refresh-token"], "******");
  EXPECT_EQ(out["key"], "******");
  EXPECT_EQ(out["keyword"], "visible");
  EXPECT_EQ(out["password"], "");
  EXPECT_EQ(MaskSecrets("{not json"), "<unparsable params>");
}

TEST(LoggedParams, PasskeysAreMaskedLongTextIsCutDeepTextRefused) {
  auto masked = Json::parse(MaskSecrets(R"({"passkey":"p1","auth":{"PassKey":"p2","pass_phrase":"p3"}})"));
  EXPECT_EQ(masked["passkey"], "******");
  EXPECT_EQ(masked["auth"]["PassKey"], "******");
  EXPECT_EQ(masked["auth"]["pass_phrase"], "******");

  // a question of 50 MB (here 1 MB of two-byte characters) becomes a line of a few KB, cut between characters
  std::string question;
  for (int i = 0; i < 500000; ++i) question += "\xc3\xa9";
  std::string cut = MaskSecrets(Json{{"question", question}}.dump());
  EXPECT_LE(cut.size(), kMaxLoggedParams + 64);
  EXPECT_NE(cut.find("...(cut, "), std::string::npos);
  auto text = cut.substr(0, cut.find("...(cut, "));
  EXPECT_TRUE(Json::parse("\"" + text.substr(text.find(":\"") + 2) + "\"", nullptr, false).is_string());

  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  EXPECT_EQ(MaskSecrets(deep), "<params nested too deeply>");
  EXPECT_EQ(MaskSecrets(R"({"a":)" + std::string(20000, '{') + "}"), "<params nested too deeply>");
}

// ---- workspace manager ----

class Workspaces : public Dispatch {
 protected:
  InitializeParams Params(std::vector<definition::WorkspaceFolder> folders) {
    InitializeParams p;
    p.workspaceFolders = std::move(folders);
    p.ide.ideSeries = "vscode";
    p.ide.idePlatform = "VS Code";
    return p;
  }
  DefaultWorkspaceManager wm_{nullptr};
  void SetUp() override {
    Dispatch::SetUp();
    wm_ = DefaultWorkspaceManager(server_.get());
  }
};

TEST_F(Workspaces, InitializeOncePerClient) {
  auto p = Params({{"file:///tmp", "tmp"}});
  auto r = wm_.Initialize(client_, p);
  ASSERT_TRUE(r) << r.error().String();
  EXPECT_EQ(r->serverName, "kemor");
  EXPECT_EQ(server_->ideInfo.Get(client_).first.pluginPublisher, "kemor");
  EXPECT_EQ(server_->ideInfo.Get(client_).first.pluginName, "Kemor");
  EXPECT_TRUE(wm_.IsInitialized(client_));
  ASSERT_TRUE(server_->fileIndexer.Get(client_).second);

  auto again = Params({{"file:///other", "o"}});
  auto r2 = wm_.Initialize(client_, again);
  ASSERT_FALSE(r2);
  EXPECT_EQ(r2.error().String(), "cannot initialize the workspace twice");
  EXPECT_EQ(wm_.GetWorkspace(client_).first.WorkspaceFolders.front().uri, "file:///tmp");

  // A new connection with the same folders shares the file index.
  auto other = tr::NewIPCClient();
  auto p3 = Params({{"file:///tmp", "tmp"}});
  ASSERT_TRUE(wm_.Initialize(other, p3));
  EXPECT_EQ(server_->fileIndexer.Get(other).first, server_->fileIndexer.Get(client_).first);
}

TEST_F(Workspaces, InitializeAnswersTheEditorsFlagsOfTheFlagCentre) {
  experiment::ConfigService().UpdateAll({{"vscode.f", "1"}, {"common.g", "2"}, {"client.h", "3"}});
  auto p = Params({{"file:///tmp", "tmp"}});
  auto r = wm_.Initialize(client_, p);
  experiment::ConfigService().UpdateAll({});
  ASSERT_TRUE(r) << r.error().String();
  EXPECT_EQ(r->features, (std::map<std::string, std::string>{{"f", "1"}, {"g", "2"}}));
}

TEST(ServerHome, TheWorkFolderOfTheCommandLine) {
  util::testing::ScopedEnv home("KEMOR_HOME", std::nullopt);
  const std::string before = global::WorkDir;
  global::WorkDir = "/tmp/kemor-work-folder";
  auto server = NewZarnServer(InitializeProcessors(""), false);
  global::WorkDir = before;
  EXPECT_EQ(server->Wd(), "/tmp/kemor-work-folder");
}

TEST_F(Workspaces, ConcurrentInitializeOfOneClientSucceedsOnce) {
  std::atomic<int> ok{0}, twice{0};
  std::vector<std::thread> ts;
  for (int i = 0; i < 8; ++i) {
    ts.emplace_back([&, i] {
      auto p = Params({{"file:///c" + std::to_string(i), "c"}});
      auto r = wm_.Initialize(client_, p);
      if (r) ++ok;
      else if (r.error().String() == "cannot initialize the workspace twice") ++twice;
    });
  }
  for (auto& t : ts) t.join();
  EXPECT_EQ(ok.load(), 1);
  EXPECT_EQ(twice.load(), 7);
}

TEST_F(Workspaces, InitializedAndAddedFoldersCountAsIndexed) {
  // The flags are process-wide: fresh folder names on each run of the test.
  static int runs = 0;
  const std::string first = "/idx-first-" + std::to_string(++runs), added = "/idx-added-" + std::to_string(runs);
  EXPECT_FALSE(global::GetIndexerFlag(first));
  auto p = Params({{"file://" + first, "a"}});
  ASSERT_TRUE(wm_.Initialize(client_, p));
  EXPECT_TRUE(global::GetIndexerFlag(first));
  EXPECT_FALSE(global::GetIndexerFlag(added));
  ASSERT_TRUE(wm_.UpdateWorkspaceFolders(client_, {{{"file://" + added, "b"}}, {}}));
  EXPECT_TRUE(global::GetIndexerFlag(added));
}

TEST_F(Workspaces, FolderChangesAndClosing) {
  auto p = Params({{"file:///a", "a"}, {"file:///b", "b"}});
  ASSERT_TRUE(wm_.Initialize(client_, p));
  auto next = wm_.UpdateWorkspaceFolders(client_, {{{"file:///a", "a"}}, {{"file:///a", "a"}}});
  ASSERT_TRUE(next);
  std::vector<std::string> uris;
  for (const auto& f : next->WorkspaceFolders) uris.push_back(f.uri);
  EXPECT_THAT(uris, ElementsAre("file:///b", "file:///a"));
  EXPECT_EQ(wm_.UpdateWorkspaceFolders(tr::NewIPCClient(), {}).error().String(), "cannot find current workspace");

  auto closed = wm_.CloseWorkspace(client_, {{"file:///a", "a"}});
  ASSERT_TRUE(closed);
  EXPECT_TRUE(closed->success);
  EXPECT_EQ(closed->message, "Workspace closed successfully");
  EXPECT_TRUE(wm_.IsInitialized(client_));
  ASSERT_TRUE(wm_.CloseWorkspace(client_, {{"file:///b", "b"}}));
  EXPECT_FALSE(wm_.IsInitialized(client_));
  EXPECT_FALSE(server_->ideInfo.Get(client_).second);
  EXPECT_FALSE(server_->fileIndexer.Get(client_).second);
  auto p2 = Params({{"file:///a", "a"}});
  EXPECT_TRUE(wm_.Initialize(client_, p2));
}

TEST_F(Workspaces, WikiKeysAndFeatureScopes) {
  struct Key {
    const char* lang;
    const char* want;
  };
  for (const Key& k : {Key{"zh-cn", "file:///w#wiki#main#wiki#zh"}, Key{"en-us", "file:///w#wiki#main#wiki#en"},
                       Key{"ja", "file:///w#wiki#main#wiki#ja"}, Key{"", "file:///w#wiki#main#wiki#"},
                       Key{"ZH-CN", "file:///w#wiki#main#wiki#ZH-CN"}}) {
    EXPECT_EQ(WikiKey("file:///w", "main", k.lang), k.want) << k.lang;
  }
  struct Scope {
    const char* series;
    const char* want;
  };
  for (const Scope& s : {Scope{"VSCode", "vscode"}, Scope{"JetBrains", "jetbrains"}, Scope{"kemor-cli", "jetbrains"},
                         Scope{"emacs", ""}}) {
    EXPECT_EQ(ExperimentScope(s.series), s.want) << s.series;
  }
}

TEST_F(Workspaces, FolderChecksUseTheLocalPath) {
  // The uri "file:///" is the root folder: refused although its text is not one of the refused forms.
  EXPECT_TRUE(util::IsIllegalWorkspace(util::uri::URIToPath("file:///")));
  EXPECT_TRUE(util::IsIllegalWorkspace(util::uri::URIToPath(".")));
  EXPECT_FALSE(util::IsIllegalWorkspace(util::uri::URIToPath("file:///tmp/my%20project")));
  // The local path is cleaned: the trailing separator goes.
  EXPECT_EQ(util::uri::URIToPath("file:///tmp/my%20project/"), "/tmp/my project");
}

// A middleware may replace the call's context while a task started by the handler reads it (run under
// the thread sanitizer to see the lock at work).
TEST(HandlerContextValues, SwappedWhileReadElsewhere) {
  static const base::ContextKey<int> kStep{"step"};
  HandlerContext hc;
  hc.SetCtx(base::WithValue(base::Background(), kStep, 0));
  std::atomic<bool> stop{false};
  std::thread reader([&] {
    int last = 0;
    while (!stop) {
      const int* v = hc.Ctx().Value(kStep);
      ASSERT_NE(v, nullptr);
      EXPECT_GE(*v, last);  // never an older context once a newer one was seen
      last = *v;
    }
  });
  for (int i = 1; i <= 2000; ++i) hc.SetCtx(base::WithValue(hc.Ctx(), kStep, i));
  stop = true;
  reader.join();
  EXPECT_EQ(*hc.Ctx().Value(kStep), 2000);
}

}  // namespace
}  // namespace kemor::core::transport::handler::rpc
