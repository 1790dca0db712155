#pragma once
// The attached-context section of the agents' user prompts: the files, folders, selected code, commits,
// terminal output, page elements and provider results that the user attached, as one block before the
// question, within fixed size limits.

#include <string>

#include "base/context.h"
#include "base/result.h"
#include "prompt/inputs.h"

namespace kemor::prompt {

// Rendered file details together, in characters.
inline constexpr size_t kAttachedFilesCharLimit = 100000;
// Rendered page-element details together, in characters.
inline constexpr size_t kDomElementsCharLimit = 200000;

// Sets input.AdditionalData to the block and prefixes input.UserInputQuery with the names of what was
// attached. Works on the caller's copy of the record, but writes the rendered text (and the content read
// for a file) into the shared details: two renders of the same details must not run at once.
void renderAdditionData(const base::Context& ctx, CoderAgentUserPromptInput& input);

// A file's text from the editor, else from the disk (readFileContent).
base::Result<std::string> ReadFileContentFromIde(const base::Context& ctx, const std::string& path,
                                                 const std::string& workspacePath, const std::string& requestId);

// A text file from the disk as UTF-8. Unified errors: 30404 a folder or an unreadable file, 40400 a binary
// file, 30403 no permission.
base::Result<std::string> readFileContent(const std::string& path);

}  // namespace kemor::prompt
