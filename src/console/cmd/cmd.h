#pragma once
// The console program's entry and command tree: chat and wiki, the persistent flags, signals and
// exit codes.

#include <functional>
#include <string>
#include <vector>

#include "base/context.h"
#include "console/config/config.h"

namespace kemor::console::cmd {

// KEMOR_WORK_DIR, else KEMOR_HOME, else <user configuration folder>/Kemor; "" when none is known.
std::string ResolveKemorHome();

// The whole program: folders, region cache, then the engine's command tree (first argument
// "machine-info") or the console's. Returns the exit code.
int Main(int argc, char** argv);

// The console's command tree: parses, runs one command, maps the outcome to an exit code
// (0 after a command ran, 1 for a command-line error; a second signal ends the process with 130).
int Execute(int argc, char** argv);

// The signals the console routes; block them in every thread before the first thread starts.
void BlockConsoleSignals();

// The chat road: starts the driver, logs in, loads each repository.
void startTavishWithUnixSocketEx(const base::Context& rootCtx, const config::Config* cfg, bool connectOnly);

// The wiki road after its flags and configuration are settled; installed by the wiki package.
using WikiRoadFunc = std::function<void(const base::Context& ctx, const config::Config& cfg, const std::string& branch,
                                        const std::vector<std::string>& languages)>;
void SetWikiRoadFunc(WikiRoadFunc fn);

// The value of the last --output/-o of the command line, "" when none is given.
std::string OutputFormatFromArgs(int argc, char** argv);

// The languages of a comma list, trimmed, empty parts dropped.
std::vector<std::string> ParseLanguages(const std::string& list);

}  // namespace kemor::console::cmd
