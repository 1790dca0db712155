#pragma once
// Hook transcripts: one JSON-lines file per session under ~/.kemor/projects/<project>/transcript.
#include <string>

namespace kemor::extension::hook {

// ~/.kemor/projects (the user's home; TMPDIR or /tmp when it has none).
std::string TranscriptProjectsRoot();

// Removes <project>/transcript/<sessionId>.jsonl in every project folder that has it. Empty ids do
// nothing; ids with "/", "\" or ".." are refused. Failures are logged as warnings.
void ClearSessionTranscriptFiles(const std::string& sessionId);

}  // namespace kemor::extension::hook
