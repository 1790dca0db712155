#include <cstdio>
#include <cstdlib>

#include "auth/device_token/device_token.h"
#include "auth/login_server.h"
#include "base/memory.h"
#include "common/logging/batch_writer.h"
#include "console/auth/auth.h"
#include "console/cmd/cmd.h"
#include "console/output/output.h"
#include "console/tavish/tavish_tool.h"

namespace {

namespace output = kemor::console::output;

void PrintMessage(const std::string& level, const std::string& category, const std::string& text,
                  const nlohmann::json& data) {
  output::Print(level, category, text, data.is_object() ? data : output::Data::object());
}

// The login that runs once the console is linked to the engine in this process.
kemor::base::Status Login(kemor::console::tavish::TavishTool& tool, bool connectOnly) {
  const kemor::base::Context ctx = tool.Ctx();
  if (connectOnly) {
    auto server = kemor::auth::AuthServer();
    auto status = server ? server->GetAuthStatusWithCache(ctx) : kemor::auth::AuthStatusResult{};
    if (status.Status != 2) {
      return kemor::base::Fail(
          "not logged in. Please login via Kemor.app first, or run without --connect-only to start authentication");
    }
    output::Print(output::LevelSuccess, "auth", fmt::format("Already logged in as: {}", status.Name),
                  output::Data{{"userName", status.Name}});
    return kemor::base::Ok();
  }
  return kemor::console::auth::Auth(ctx, PrintMessage);
}

}  // namespace

int main(int argc, char** argv) {
  kemor::base::TuneAllocator();
  // Before any thread exists, so that every thread inherits the mask and the signal task alone takes them.
  kemor::console::cmd::BlockConsoleSignals();
  kemor::auth::device_token::UseOwnExecutable();
  kemor::console::tavish::SetLoginFunc(Login);
  int code = kemor::console::cmd::Main(argc, argv);
  // The engine runs in threads of its own until the process ends; leave without tearing globals down under it
  // (nor running exit handlers: the queued log lines are written here).
  kemor::common::logging::FlushLogFiles();
  std::fflush(nullptr);
  std::_Exit(code);
}
