#include "bootstrap/bootstrap.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <future>
#include <mutex>
#include <thread>

#include "base/clock.h"

namespace kemor::bootstrap {
namespace {

using namespace std::chrono_literals;

// A module whose start succeeds, fails, throws or blocks, recording stops in a shared journal.
class FakeModule : public Module {
 public:
  enum Kind { Ok, Fails, Throws, Blocks, WaitsFor };
  FakeModule(std::string name, Kind kind, std::vector<std::string>* journal = nullptr, std::mutex* mu = nullptr,
             std::string dep = "")
      : name_(std::move(name)), kind_(kind), journal_(journal), mu_(mu), dep_(std::move(dep)) {}
  ModuleName Name() const override { return name_; }
  base::Status Start(const base::Context& ctx) override {
    switch (kind_) {
      case Fails: return base::Failf("{} broke", name_);
      case Throws: throw std::runtime_error("kaboom");
      case Blocks: release_.get_future().wait(); return base::Ok();
      case WaitsFor: {
        auto st = ManagerFromContext(ctx)->WaitForModule(ctx, dep_);
        if (!st) return base::Fail(st.error().Wrap(fmt::format("wait for {} module failed", dep_)));
        return base::Ok();
      }
      default: return base::Ok();
    }
  }
  base::Status Stop(const base::Context&) override {
    if (journal_) {
      std::lock_guard lock(*mu_);
      journal_->push_back(name_);
    }
    return base::Ok();
  }
  void Release() { release_.set_value(); }

 private:
  std::string name_;
  Kind kind_;
  std::vector<std::string>* journal_;
  std::mutex* mu_;
  std::string dep_;
  std::promise<void> release_;
};

std::shared_ptr<BootstrapManager> NewManager() {
  auto m = BootstrapManager::NewBootstrapManager(common::logging::Logger(), "kemor", "1.0.0.dev");
  m->SetReporter(nullptr);
  return m;
}

TEST(BootstrapManager, OneFailureNamesItAndStopWalksBackTheRunningOnes) {
  std::vector<std::string> stopped;
  std::mutex mu;
  auto m = NewManager();
  m->MustRegister(std::make_shared<FakeModule>("a", FakeModule::Ok, &stopped, &mu));
  m->MustRegister(std::make_shared<FakeModule>("b", FakeModule::Fails, &stopped, &mu));
  m->MustRegister(std::make_shared<FakeModule>("c", FakeModule::Ok, &stopped, &mu));
  auto st = m->Start(base::Background(), 300s);
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().String(), "bootstrap failed: 1 module(s) failed to start: [b]");
  EXPECT_EQ(m->GetState("a"), "running");
  EXPECT_EQ(m->GetState("b"), "failed");
  EXPECT_EQ(m->GetState("c"), "running");
  ASSERT_TRUE(m->Stop(base::Background()));
  EXPECT_EQ(stopped, (std::vector<std::string>{"c", "a"}));
  EXPECT_EQ(m->GetState("c"), "stopped");
  auto metrics = m->GetMetrics();
  EXPECT_EQ(metrics.TotalModules, 3);
  EXPECT_EQ(metrics.SuccessModules, 2);
  EXPECT_EQ(metrics.FailedModules, 1);
}

TEST(BootstrapManager, RegistrationErrorsAndUnknownNames) {
  auto m = NewManager();
  m->MustRegister(std::make_shared<FakeModule>("remoting", FakeModule::Ok));
  try {
    m->MustRegister(std::make_shared<FakeModule>("remoting", FakeModule::Ok));
    FAIL() << "second registration accepted";
  } catch (const RegistrationError& e) {
    EXPECT_STREQ(e.what(), "Module remoting already registered");
  }
  EXPECT_EQ(m->GetState("nope"), "idle");
  EXPECT_FALSE(m->IsModuleStarted("nope"));
  EXPECT_EQ(m->WaitForModule(base::Background(), "nope").error().String(), "module nope not registered");
  ASSERT_TRUE(m->Start(base::Background(), 300s));
  EXPECT_THROW(m->MustRegister(std::make_shared<FakeModule>("late", FakeModule::Ok)), RegistrationError);
}

TEST(BootstrapManager, CrashIsAFailureAndDependentsFailToo) {
  auto m = NewManager();
  m->MustRegister(std::make_shared<FakeModule>("user", FakeModule::Throws));
  m->MustRegister(std::make_shared<FakeModule>("model", FakeModule::WaitsFor, nullptr, nullptr, "user"));
  m->MustRegister(std::make_shared<FakeModule>("api", FakeModule::Ok));
  auto st = m->Start(base::Background(), 300s);
  ASSERT_FALSE(st.has_value());
  EXPECT_NE(st.error().String().find("2 module(s) failed"), std::string::npos);
  EXPECT_EQ(m->GetState("api"), "running");
  auto wait = m->WaitForModule(base::Background(), "user");
  EXPECT_EQ(wait.error().String(), "dependent module user failed to start");
  bool sawPanic = false;
  m->RegisterDoneReport(base::Background(), 0s);
  for (int i = 0; i < 200 && m->GetMetrics().ModuleMetrics.empty(); ++i) std::this_thread::sleep_for(5ms);
  for (const auto& mm : m->GetMetrics().ModuleMetrics) {
    if (mm.Name == "user") sawPanic = mm.Error == "module panic: kaboom";
    if (mm.Name == "model") {
      EXPECT_EQ(mm.Error, "wait for user module failed: dependent module user failed to start");
    }
  }
  EXPECT_TRUE(sawPanic);
}

TEST(BootstrapManager, FirstModulesStartAndTheOthersWaitForTheRelease) {
  auto m = NewManager();
  m->MustRegister(std::make_shared<FakeModule>("other", FakeModule::Ok));
  m->MustRegister(std::make_shared<FakeModule>("database", FakeModule::Ok));
  m->MustRegister(std::make_shared<FakeModule>("user", FakeModule::WaitsFor, nullptr, nullptr, "database"));
  m->MustRegister(std::make_shared<FakeModule>("api", FakeModule::Ok));
  base::Chan<bool> release;
  m->StartFirst({"database", "api"}, release);
  auto start = std::async(std::launch::async, [&] { return m->Start(base::Background(), 300s); });
  ASSERT_TRUE(m->WaitForModule(base::Background(), "database"));
  ASSERT_TRUE(m->WaitForModule(base::Background(), "api"));
  EXPECT_EQ(start.wait_for(10ms), std::future_status::timeout);
  EXPECT_EQ(m->GetState("other"), "idle");
  EXPECT_EQ(m->GetState("user"), "idle");
  release.Close();
  auto st = start.get();
  ASSERT_TRUE(st) << st.error().String();
  for (const char* name : {"other", "database", "user", "api"}) EXPECT_EQ(m->GetState(name), "running") << name;
  EXPECT_EQ(m->GetMetrics().SuccessModules, 4);
}

TEST(BootstrapManager, HeldModulesNeverReleasedArePendingAtTheLimit) {
  auto clock = std::make_shared<base::FakeClock>();
  base::SetClock(clock);
  auto m = NewManager();
  m->MustRegister(std::make_shared<FakeModule>("api", FakeModule::Ok));
  m->MustRegister(std::make_shared<FakeModule>("held", FakeModule::Ok));
  base::Chan<bool> release;
  m->StartFirst({"api"}, release);
  auto start = std::async(std::launch::async, [&] { return m->Start(base::Background(), 300s); });
  ASSERT_TRUE(clock->WaitForTimers(1));
  ASSERT_TRUE(m->WaitForModule(base::Background(), "api"));
  clock->Advance(300s);
  auto st = start.get();
  EXPECT_EQ(st.error().String(), "bootstrap timeout after 5m0s, pending modules: [held]");
  // a release after Start gave up starts nothing
  release.Close();
  std::this_thread::sleep_for(5ms);
  EXPECT_EQ(m->GetState("held"), "idle");
  base::SetClock(nullptr);
}

TEST(BootstrapManager, OverallLimitNamesPendingModulesThatFinishLater) {
  auto clock = std::make_shared<base::FakeClock>();
  base::SetClock(clock);
  auto m = NewManager();
  auto slow = std::make_shared<FakeModule>("slow", FakeModule::Blocks);
  m->MustRegister(slow);
  m->MustRegister(std::make_shared<FakeModule>("quick", FakeModule::Ok));
  auto start = std::async(std::launch::async, [&] { return m->Start(base::Background(), 300s); });
  ASSERT_TRUE(clock->WaitForTimers(1));
  for (int i = 0; i < 200 && !m->IsModuleStarted("quick"); ++i) std::this_thread::sleep_for(2ms);

  // a waiter whose context is already cancelled fails with the time-out wrapping the cancellation
  auto [ctx, cancel] = base::WithCancel(base::Background());
  cancel();
  auto w = m->WaitForModule(ctx, "slow");
  EXPECT_EQ(w.error().String(), "wait for module slow timeout: context canceled");

  clock->Advance(300s);
  auto st = start.get();
  EXPECT_EQ(st.error().String(), "bootstrap timeout after 5m0s, pending modules: [slow]");
  slow->Release();
  for (int i = 0; i < 200 && m->GetState("slow") != "running"; ++i) std::this_thread::sleep_for(2ms);
  EXPECT_EQ(m->GetState("slow"), "running");
  EXPECT_EQ(m->GetMetrics().SuccessModules, 2);
  base::SetClock(nullptr);
}

TEST(BootstrapManager, ExternalModuleHasItsOwnLimit) {
  auto clock = std::make_shared<base::FakeClock>();
  base::SetClock(clock);
  auto m = NewManager();
  auto slow = std::make_shared<FakeModule>("communication_servers", FakeModule::Blocks);
  auto start = std::async(std::launch::async, [&] { return m->StartExternalModule(base::Background(), slow, 15s); });
  ASSERT_TRUE(clock->WaitForTimers(1));
  clock->Advance(15s);
  auto st = start.get();
  EXPECT_EQ(st.error().String(), "start timeout after 15s");
  EXPECT_EQ(m->GetState("communication_servers"), "failed");
  EXPECT_TRUE(m->IsModuleStarted("communication_servers"));
  slow->Release();
  base::SetClock(nullptr);

  // an external module is never stopped by the manager
  std::vector<std::string> stopped;
  std::mutex mu;
  auto ok = std::make_shared<FakeModule>("ext", FakeModule::Ok, &stopped, &mu);
  ASSERT_TRUE(m->StartExternalModule(base::Background(), ok, 15s));
  EXPECT_EQ(m->GetState("ext"), "running");
  ASSERT_TRUE(m->Stop(base::Background()));
  EXPECT_TRUE(stopped.empty());
}

TEST(BootstrapManager, MetricsEventData) {
  BootstrapMetrics m;
  m.TotalDuration = 1500ms;
  m.TotalModules = 3;
  m.SuccessModules = 1;
  m.FailedModules = 2;
  m.ProductType = "kemor";
  m.BuildVersion = "1.0.0.dev";
  m.ModuleMetrics = {{"a", "failed", 20ms, "x", false}, {"b", "running", 1ms, "", false}, {"c", "failed", 5ms, "y", true}};
  auto data = BuildMetricsEventData(m);
  EXPECT_EQ(data["total_duration"], "1500");
  EXPECT_EQ(data["timeout_modules"], "1");
  EXPECT_EQ(data["failed_module_names"], "a, c(timeout)");
  auto details = nlohmann::json::parse(data["failed_details"]);
  EXPECT_EQ(details["a"]["duration_ms"], 20);
  EXPECT_EQ(details["c"]["is_timeout"], true);
  EXPECT_FALSE(details.contains("b"));
  m.FailedModules = 0;
  EXPECT_EQ(BuildMetricsEventData(m).count("failed_details"), 0u);
}

}  // namespace
}  // namespace kemor::bootstrap
