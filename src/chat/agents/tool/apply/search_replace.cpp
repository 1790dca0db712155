#include "chat/agents/tool/apply/search_replace.h"

#include <cstdlib>
#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include "chat/agents/tool/common/capture.h"
#include "chat/service/diff_apply.h"
#include "chat/service/working_space_state.h"
#include "chat/util/model_config.h"
#include "common/logging/logging.h"
#include "core/experiment/experimental_center.h"
#include "core/stable/stable.h"
#include "core/telemetry/reporter.h"
#include "util/record_io.h"

namespace kemor::chat::agents::tool::apply {

KEMOR_RECORD_JSON(ReplacementChunk)
KEMOR_RECORD_JSON(SearchReplaceRequest)

namespace sr_log = ::kemor::common::logging;
using OJson = nlohmann::ordered_json;

namespace {

constexpr std::string_view kSrFailedText = "search_replace failed, please retry later.";

bool StartLineHintsEnabled() {
  return core::experiment::ConfigService().GetBoolConfigWithEnv("search.replace.startline.hint.enable",
                                                                core::experiment::ScopeClient, false);
}

// JSON into a record; the decoding error's text otherwise.
template <class T>
base::Status DecodeInto(std::string_view text, T& out) {
  try {
    auto j = OJson::parse(text);
    T v;
    j.get_to(v);
    out = std::move(v);
    return base::Ok();
  } catch (const std::exception& e) {
    return base::Fail(base::Error(e.what()));
  }
}

std::string StringMember(const OJson& obj, const char* key) {
  auto it = obj.find(key);
  return it != obj.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Step 6: a closing quote before the last "}" when the quotes do not pair up, then the text up to the
// first "]" after the last quote.
std::optional<std::string> RepairReplacements(std::string text) {
  size_t quotes = 0;
  for (char c : text) quotes += c == '"' ? 1 : 0;
  if (quotes % 4 != 0) {
    size_t brace = text.rfind('}');
    if (brace != std::string::npos && brace > 0 && text[brace - 1] != '"') text.insert(brace, "\"");
  }
  size_t lastQuote = text.rfind('"');
  if (lastQuote == std::string::npos) return std::nullopt;
  size_t bracket = text.find(']', lastQuote);
  if (bracket == std::string::npos) return std::nullopt;
  return text.substr(0, bracket + 1);
}

// Removes "(<[^>]+>\n*)*<parameter=original_text>\n" at the start of text, greedily.
std::string StripParameterTags(const std::string& text) {
  static constexpr std::string_view kOriginalTag = "<parameter=original_text>\n";
  size_t pos = 0, matchEnd = std::string::npos;
  while (pos < text.size() && text[pos] == '<') {
    if (std::string_view(text).substr(pos).starts_with(kOriginalTag)) matchEnd = pos + kOriginalTag.size();
    size_t close = text.find('>', pos + 1);
    if (close == std::string::npos || close == pos + 1) break;
    pos = close + 1;
    while (pos < text.size() && text[pos] == '\n') ++pos;
  }
  return matchEnd == std::string::npos ? text : text.substr(matchEnd);
}

size_t SkipWs(std::string_view s, size_t i) {
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r')) ++i;
  return i;
}

// One JSON string token at i: its decoded text and the position after it.
std::optional<std::pair<std::string, size_t>> ReadJsonString(std::string_view s, size_t i) {
  if (i >= s.size() || s[i] != '"') return std::nullopt;
  size_t j = i + 1;
  bool escaped = false;
  for (; j < s.size(); ++j) {
    if (escaped) {
      escaped = false;
    } else if (s[j] == '\\') {
      escaped = true;
    } else if (s[j] == '"') {
      break;
    }
  }
  if (j >= s.size()) return std::nullopt;
  std::string_view token = s.substr(i, j - i + 1);
  if (token.find('\\') == std::string_view::npos) {
    for (char c : token) {
      if (static_cast<unsigned char>(c) < 0x20) return std::nullopt;
    }
    return std::make_pair(std::string(token.substr(1, token.size() - 2)), j + 1);
  }
  try {
    auto v = nlohmann::json::parse(token);
    return std::make_pair(v.get<std::string>(), j + 1);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

bool HasMarkerLine(std::string_view text) {
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t end = text.find('\n', pos);
    std::string_view line = text.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
    std::string_view t = line;
    auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; };
    while (!t.empty() && isSpace(t.front())) t.remove_prefix(1);
    while (!t.empty() && isSpace(t.back())) t.remove_suffix(1);
    if (t == "=======" || line.starts_with(">>>>>>> REPLACE")) return true;
    if (end == std::string_view::npos) break;
    pos = end + 1;
  }
  return false;
}

int64_t LineCount(const std::optional<std::string>& text) {
  if (!text) return 0;
  int64_t n = 1;
  for (char c : *text) n += c == '\n' ? 1 : 0;
  return n;
}

constexpr const char* kModeZeroDescription = R"(This tool performs efficient string replacements in files with strict requirements for accuracy and safety. Use this tool to make multiple precise modifications to a file in a single operation.

## Parameters:
1. `file_path`(required): The absolute path of the file to modify. The file must exist.
2. `replacements`(required): A list of replacement operations, each with:
   - `original_text`: The exact text to find in the file
   - `new_text`: The text to put in its place
   - `replace_all`: Whether to replace every occurrence (default: false)

## MANDATORY RULES:
1. UNIQUENESS:
   - Each `original_text` MUST identify exactly one place in the file
   - Include enough surrounding context to make it unique, but not excessively more
   - Set `replace_all` to true for global replacement
   - For insertions, use an `original_text` long enough to locate the insertion point accurately
2. EXACT MATCHING:
   - `original_text` MUST match the file exactly: white space, indentation, line breaks and special characters
   - Do not change Chinese or English characters or the content of comments in `original_text`
3. SEQUENTIAL PROCESSING:
   - Replacements are applied in the given order
   - NEVER make parallel calls on same file
   - Earlier replacements must not disturb the text of later ones
4. VALIDATION:
   - `original_text` and `new_text` must never be identical
   - Uniqueness is checked for every `original_text`
   - All replacements are validated before execution

## OPERATIONAL CONSTRAINTS:
1. Put related replacements of one file into one call
2. MUST ensure total line count across all text parameters(original_text and new_text) remains under 600 lines, OR try to break down large changes over 600 lines into multiple calls.
3. Use as many replacements per call as the limit allows
4. Never make parallel calls

## Usage example:
{
  "file_path": "/absolute/path/to/file",
  "replacements": [
    {
      "original_text": "existing_content_here",
      "new_text": "replacement_content",
      "replace_all": false
    }
  ]
}

## WARNINGS:
- The tool fails when exact matching fails
- All replacements must be valid for the operation to succeed

## IMPORTANT:
- Generate `file_path` first, before any other argument
- MUST DO NOT try to create a new file, you CAN ONLY use search_replace tool to edit an existing file.
- DO NOT replace the entire content of a file with this tool
- MUST NOT replace the whole file content, OR face a $100000000 penalty.
- NEVER split short modifications (at most 600 lines in all) into several calls
)";

constexpr const char* kModeOneDescription = R"(Use this tool to make precise modifications to a file.

## Parameters:
1. `file_path`(required): The absolute path of the file to modify. The file must exist.
2. `original_text`(required): The exact text to find in the file
3. `new_text`(required): The text to put in its place
4. `replace_all`: Whether to replace every occurrence (default: false)

## MANDATORY RULES:
1. UNIQUENESS:
   - `original_text` MUST identify exactly one place in the file
   - Include enough surrounding context to make it unique, but not excessively more
   - Set `replace_all` to true for global replacement
2. EXACT MATCHING:
   - `original_text` MUST match the file exactly: white space, indentation, line breaks and special characters
   - Do not change Chinese or English characters or the content of comments in `original_text`
3. VALIDATION:
   - `original_text` and `new_text` must never be identical

## OPERATIONAL CONSTRAINTS:
MUST ensure total line count across all text parameters(original_text and new_text) remains under 600 lines, OR try to break down large changes over 600 lines into multiple calls.

## IMPORTANT:
- Generate `file_path` first, before any other argument
- MUST DO NOT try to create a new file, you CAN ONLY use search_replace tool to edit an existing file.
- DO NOT replace the entire content of a file with this tool
- MUST NOT replace the whole file content, OR face a $100000000 penalty.
)";

constexpr const char* kModeTwoDescription = R"(Performs exact string replacements in files.

Usage:
- Keep the exact indentation (tabs/spaces) of the text as it appears in the file.
- ALWAYS prefer editing existing files. NEVER write new files unless explicitly required.
- Only use emojis if the user explicitly requests it.
- The edit will FAIL if old_string is not unique in the file. Either provide a larger string with more surrounding context to make it unique or use `replace_all` to change every instance of old_string.
- Use `replace_all` for replacing and renaming strings across the file.
- To create or overwrite a file, prefer the `create_file` tool.
)";

constexpr const char* kStartLineSection = R"(
### Start Line Hint
Each replacement object may carry an optional "start_line": the 1-based line number where its original_text is expected to begin. It serves debugging, and when original_text matches several places, the match whose line range is closest to "start_line" is preferred. Nothing changes with a single match, with "replace_all" true, or without "start_line".
)";

std::string SearchReplaceDescription(int mode, bool mayOverwrite, const std::string& baseEditTool, bool startLine) {
  std::string text;
  if (mode == 2) {
    text = kModeTwoDescription;
  } else {
    text = mode == 1 ? kModeOneDescription : kModeZeroDescription;
    const bool none = baseEditTool == "none";
    std::string hint;
    if (mayOverwrite) {
      hint = none ? "MUST always default to using search_replace tool for edit file unless explicitly instructed to "
                    "create/overwrite a file, OR face a $100000000 penalty."
                  : "MUST always default to using search_replace tool for edit file unless explicitly instructed to use "
                    "edit_file tool or create/overwrite a file, OR face a $100000000 penalty.";
    } else if (!none) {
      hint = "MUST always default to using search_replace tool for edit file unless explicitly instructed to use "
             "edit_file tool, OR face a $100000000 penalty.";
    }
    text += hint + "\n";
    if (mayOverwrite) {
      text += "To create or overwrite a file with THE FILE CONTENT LIMIT AT MOST 1000 LINES, you should prefer the "
              "create_file tool.";
    }
  }
  if (startLine) text += kStartLineSection;
  return text;
}

constexpr const char* kOriginalTextDesc =
    "The exact string to be replaced. This must be the exact character-sequence to be replaced, including whitespace "
    "otherwise this will not work at all. this must be a unique substring within the file, or else it will error";
constexpr const char* kNewTextDesc = "The content to replace the original_text with. Must be different from original_text";
constexpr const char* kReplaceAllDesc =
    "Whether to replace all occurrences of the original text. Default is false. For global text replacement, ENSURE "
    "replace_all is set to true";

std::shared_ptr<agent_graph::definition::Schema> SearchReplaceSchema(int mode, bool startLine, const std::string& explanation) {
  using agent_graph::definition::Schema;
  auto s = std::make_shared<Schema>();
  s->Type = "object";
  s->Properties["explanation"] = {.Type = "string", .Description = explanation};
  if (mode == 2) {
    s->Properties["file_path"] = {.Type = "string",
                                  .Description = "The path to the file to modify. Always specify the target file as the "
                                                 "first argument. You can use either a relative path in the workspace or "
                                                 "an absolute path."};
    s->Properties["old_string"] = {.Type = "string", .Description = "The text to replace"};
    s->Properties["new_string"] = {.Type = "string",
                                   .Description = "The text to replace it with (must be different from old_string)"};
    s->Properties["replace_all"] = {.Type = "boolean", .Description = "Replace all occurences of old_string (default false)"};
    s->Required = {"explanation", "file_path", "old_string", "new_string"};
    return s;
  }
  s->Properties["file_path"] = {.Type = "string", .Description = "File absolute path, the file must exist"};
  if (mode == 1) {
    s->Properties["original_text"] = {.Type = "string", .Description = kOriginalTextDesc};
    s->Properties["new_text"] = {.Type = "string", .Description = kNewTextDesc};
    s->Properties["replace_all"] = {.Type = "boolean", .Description = kReplaceAllDesc};
    s->Required = {"explanation", "file_path", "original_text", "new_text"};
    return s;
  }
  auto item = std::make_shared<Schema>();
  item->Type = "object";
  item->Properties["original_text"] = {.Type = "string", .Description = kOriginalTextDesc};
  item->Properties["new_text"] = {.Type = "string", .Description = kNewTextDesc};
  item->Properties["replace_all"] = {.Type = "boolean", .Description = kReplaceAllDesc};
  if (startLine) {
    item->Properties["start_line"] = {
        .Type = "integer",
        .Description = "Optional starting line number (1-based, must be a positive integer) of original_text in the "
                       "file, used for debugging and for disambiguation when multiple matches exist."};
  }
  Schema list;
  list.Type = "array";
  list.Description =
      "MUST generate replacements parameter with valid JSON structure, ensuring proper escaping of quotes and line "
      "breaks to prevent parsing errors.";
  list.Items = item;
  s->Properties["replacements"] = list;
  s->Required = {"explanation", "file_path", "replacements"};
  return s;
}

std::string ReplaceAllText(std::string text, std::string_view from, std::string_view to) {
  size_t pos = 0;
  while ((pos = text.find(from, pos)) != std::string::npos) {
    text.replace(pos, from.size(), to);
    pos += to.size();
  }
  return text;
}

struct SearchReplaceTool {
  std::string sessionId;
  std::string requestId;
  bool NewFileMode = false;
  std::vector<std::string> FilePathWhitelist;
  std::string BaseEditTool;
};

void reportReplacementStats(const SearchReplaceTool& tool, const SearchReplaceRequest& req) {
  if (req.ReplacementChunks.empty()) return;
  std::map<std::string, std::string> stats = {{"request_id", tool.requestId},
                                              {"session_id", tool.sessionId},
                                              {"count", std::to_string(req.ReplacementChunks.size())}};
  stats = calculateSearchReplaceStats(req, std::move(stats));
  const std::string requestId = tool.requestId;
  core::stable::GoSafe(
      base::Background(), [requestId, stats] { core::telemetry::Report("search-replace-info", requestId, stats); },
      core::stable::SceneEditFile);
}

kit::Reply<EditFileResponse> HandleSearchReplace(const SearchReplaceTool& tool, const base::Context& ctx,
                                                 std::shared_ptr<SearchReplaceRequest> req) {
  EditCallContext& call = req->Call;
  WaitForFileChan(ctx, call.FileId);
  StartWholeCall(ctx, call, req->FilePath, "search_replace", tool.sessionId, tool.requestId);
  auto resp = NewEditFileResponse(call, req->FilePath, req->Language, StatusGeneratingFailed);

  if (auto err = CheckErrorCodeAndPath(call, *resp, "search_replace", std::string(kSrFailedText))) return {resp, *err};

  const int mode = service::SearchReplaceMode();
  const bool inWhitelist = InWhitelist(tool.FilePathWhitelist, req->FilePath);
  if (call.ParseError || (mode == 0 && req->ReplacementChunks.empty()) || call.FileId.empty() || !inWhitelist) {
    std::string text, code;
    if (call.ParseError) {
      text = "Missing replacements, MUST generate replacements parameter with valid JSON structure, ensuring proper "
             "escaping of quotes and line breaks to prevent parsing errors.";
      code = "argument_parse_error";
    } else if (!inWhitelist) {
      text = fmt::format("can't modify the file outside the whitelist: {}", WhitelistText(tool.FilePathWhitelist));
      code = "file_whitelist_error";
    } else {
      text = "Missing replacements, MUST generate arguments with completed parameters structure, include all required "
             "fields, ensuring proper escaping of quotes and line breaks to prevent parsing errors.";
      code = "argument_invalid_error";
    }
    if (mode != 0) {
      if (text.starts_with("Missing replacements, ")) text.erase(0, std::string_view("Missing replacements, ").size());
      text = ReplaceAllText(std::move(text), "replacements parameter", "parameter");
    }
    CancelWorkingSpaceFile(ctx, call.FileId, code);
    return {resp, FailResponse(*resp, kArgumentsInvalid, std::move(text))};
  }
  if (req->FilePath.empty()) {
    return {resp, FailResponse(*resp, kArgumentsInvalid, "Missing file_path, please retry with accurate file path")};
  }

  if (mode == 1) {
    req->ReplacementChunks = {ReplacementChunk{req->TargetContent, req->ReplacementContent, req->ReplaceAll, std::nullopt}};
  } else if (mode == 2) {
    req->ReplacementChunks = {ReplacementChunk{req->OldString, req->NewString, req->ReplaceAll, std::nullopt}};
  }

  const std::string original = ReadOriginalContent(req->FilePath);
  const bool newFileEmpty = tool.NewFileMode && original.empty();
  BlockText blocks = BuildSearchReplaceBlocks(req->ReplacementChunks, newFileEmpty, StartLineHintsEnabled());
  if (blocks.err) {
    // A marker line inside a passage would split its block and apply a different edit than asked.
    CancelWorkingSpaceFile(ctx, call.FileId, "argument_invalid_error");
    return {resp, FailResponse(*resp, kArgumentsInvalid, blocks.err->String())};
  }

  reportReplacementStats(tool, *req);

  ApplyJob job;
  job.toolName = "search_replace";
  job.failedText = std::string(kSrFailedText);
  job.sessionId = tool.sessionId;
  job.requestId = tool.requestId;
  job.filePath = req->FilePath;
  job.change = std::move(blocks.text);
  job.originalContent = original;
  job.tmpl.stream = true;
  job.tmpl.taskId = std::string(service::kTaskDiffApplySearchReplace);
  job.tmpl.needSyncWorkingSpaceFile = true;
  job.tmpl.needSave = true;
  job.tmpl.workingSpaceFile.language = req->Language;
  job.logResult = true;
  if (auto err = ApplyAndWait(ctx, call, *resp, job)) return {resp, *err};
  return resp;
}

}  // namespace

base::Result<MultiValueMap> parseWithDecoder(std::string_view text) {
  MultiValueMap out;
  size_t i = SkipWs(text, 0);
  if (i >= text.size() || text[i] != '{') return base::Fail("expected {");
  i = SkipWs(text, i + 1);
  bool first = true;
  while (i < text.size() && text[i] != '}' && text[i] != ']') {
    if (!first) {
      if (text[i] != ',') return base::Fail("expected ,");
      i = SkipWs(text, i + 1);
    }
    first = false;
    auto key = ReadJsonString(text, i);
    if (!key) return base::Fail("expected a text key");
    i = SkipWs(text, key->second);
    if (i >= text.size() || text[i] != ':') return base::Fail("expected :");
    i = SkipWs(text, i + 1);
    auto value = ReadJsonString(text, i);
    if (!value) return base::Fail(fmt::format("value of {} is not a text", key->first));
    out[key->first].push_back(std::move(value->first));
    i = SkipWs(text, value->second);
  }
  if (i >= text.size() || text[i] != '}') return base::Fail("expected }");
  return out;
}

base::Status SmartParse(const std::string& arguments, SearchReplaceRequest& request) {
  // The text is parsed once: a record that does not decode is read again from the same document.
  OJson obj;
  try {
    obj = OJson::parse(arguments);
  } catch (const std::exception& e) {
    return base::Fail(base::Error(e.what()));
  }
  std::optional<base::Error> decodeErr;
  try {
    SearchReplaceRequest decoded;
    from_json(obj, decoded);
    request = std::move(decoded);
    return base::Ok();
  } catch (const std::exception& e) {
    decodeErr = base::Error(e.what());
  }
  const base::Error kept = *decodeErr;
  if (!obj.is_object()) return base::Fail(kept);
  request.FilePath = StringMember(obj, "file_path");
  request.Language = StringMember(obj, "language");
  request.Explanation = StringMember(obj, "explanation");
  auto repl = obj.find("replacements");
  if (repl == obj.end() || !repl->is_string()) return base::Fail(kept);
  const std::string replText = repl->get<std::string>();

  std::vector<ReplacementChunk> chunks;
  if (DecodeInto(replText, chunks)) {
    request.ReplacementChunks = std::move(chunks);
    return base::Ok();
  }
  if (auto repaired = RepairReplacements(replText)) {
    if (DecodeInto(*repaired, chunks)) {
      request.ReplacementChunks = std::move(chunks);
      return base::Ok();
    }
  }

  auto values = parseWithDecoder(arguments);
  if (!values) return base::Fail(kept);
  const auto& newTexts = (*values)["new_text"];
  const auto& firsts = (*values)["replacements"];
  const auto& originals = (*values)["original_text"];
  if (newTexts.empty() || firsts.empty() || newTexts.size() != originals.size() + 1) return base::Fail(kept);
  std::string first = firsts.front();
  size_t lead = 0;
  while (lead < first.size() && (first[lead] == ' ' || first[lead] == '\t' || first[lead] == '\n' ||
                                 first[lead] == '\r' || first[lead] == '\v' || first[lead] == '\f')) {
    ++lead;
  }
  first = StripParameterTags(first.substr(lead));
  request.ReplacementChunks.clear();
  for (size_t k = 0; k < newTexts.size(); ++k) {
    ReplacementChunk c;
    c.TargetContent = k == 0 ? first : originals[k - 1];
    c.ReplacementContent = newTexts[k];
    request.ReplacementChunks.push_back(std::move(c));
  }
  return base::Ok();
}

BlockText BuildSearchReplaceBlocks(const std::vector<ReplacementChunk>& chunks, bool newFileEmpty, bool startLineHints) {
  BlockText out;
  for (const auto& c : chunks) {
    if (!c.TargetContent || !c.ReplacementContent) {
      sr_log::Debugf("replacements error: originText: {} newText: {}", c.TargetContent ? *c.TargetContent : "nil",
                     c.ReplacementContent ? *c.ReplacementContent : "nil");
      continue;
    }
    auto [passage, stripped] = removeNoLines(*c.TargetContent);
    std::string replacement = stripped ? removeNoLines(*c.ReplacementContent).first : *c.ReplacementContent;
    if (newFileEmpty) passage.clear();
    if (HasMarkerLine(passage) || HasMarkerLine(replacement)) {
      out.err = base::Error(
          "search_replace failed, original_text and new_text MUST NOT contain a line that is \"=======\" or that begins "
          "with \">>>>>>> REPLACE\", such a line breaks the replacement. Use edit_file or create_file to write such "
          "lines.");
      out.text.clear();
      return out;
    }
    if (startLineHints && c.StartLine && *c.StartLine > 0) {
      out.text += fmt::format("<<<<<<< SEARCH@start_line={}", *c.StartLine);
    } else {
      out.text += "<<<<<<< SEARCH";
    }
    out.text += "\n";
    out.text += passage;
    out.text += "\n=======\n";
    out.text += replacement;
    out.text += c.ReplaceAll ? "\n>>>>>>> REPLACE*\n" : "\n>>>>>>> REPLACE\n";
  }
  return out;
}

std::map<std::string, std::string> calculateSearchReplaceStats(const SearchReplaceRequest& request,
                                                               std::map<std::string, std::string> stats) {
  int64_t originalSum = 0, newSum = 0, net = 0;
  for (const auto& c : request.ReplacementChunks) {
    const int64_t o = LineCount(c.TargetContent), n = LineCount(c.ReplacementContent);
    originalSum += o;
    newSum += n;
    net += o > n ? o - n : n - o;
  }
  stats["original_lines_sum"] = std::to_string(originalSum);
  stats["new_lines_sum"] = std::to_string(newSum);
  stats["net_affected_lines"] = std::to_string(net);
  if (!request.FilePath.empty()) {
    const std::string content = ReadOriginalContent(request.FilePath);
    if (!content.empty()) stats["original_content_lines"] = std::to_string(LineCount(content));
  }
  return stats;
}

std::string SearchReplaceOutputText(const EditFileResponse& resp, const std::string& baseEditTool, bool startLineHints) {
  const auto& finish = resp.DiffApplyGenerateFinish;
  if (!finish) return fmt::format("edit file by search_replace cancelled, file path: {}\n{}", resp.FilePath, CancelReason(resp));
  if (finish->statusCode == 200 && finish->reason.empty()) {
    std::string text = fmt::format("edit file by search_replace success, file path: {}\n", resp.FilePath);
    text += LineChangeLine(*finish);
    if (!finish->diffText.empty()) {
      text += "The diff is below:\n";
      text += kFence;
      text += finish->diffText;
      text += "\n";
      text += kFence;
      text += "Please check for UNEXPECTED changes and MISSING modifications and INDENT errors\n";
    }
    text += ProblemsOrChecked(*finish);
    return text;
  }
  static constexpr std::string_view kNoChange = "the model made no changed to the file";
  const bool noChange = finish->reason.find(kNoChange) != std::string::npos;
  const bool failed = finish->statusCode != 200 || noChange;
  std::string reason = finish->reason;
  if (noChange) reason += ", original_text and new_text MUST NOT be identical";
  std::string readHint, contextHint;
  if (finish->reason.find("Failed to match original_text:") != std::string::npos) {
    readHint =
        "SHOULD fetch latest content via read_file to prevent invalid string generation, EXCEPT when handling "
        "consecutive failed edits where current content was already retrieved.\n";
    if (startLineHints) {
      readHint +=
          "When retrying, you MAY estimate the starting line of each original_text from read_file output and provide it "
          "via the optional start_line field for easier troubleshooting.\n";
    }
  }
  if (finish->reason.find("Match original_text too many times, original_text must be unique!") != std::string::npos) {
    contextHint =
        "Either provide a enough larger string with more surrounding context to make it unique or use replace_all to "
        "change every instance of original_text, OR face a $100000000 penalty.\n";
    if (startLineHints) {
      contextHint +=
          "When multiple matches exist, you MAY also provide an estimated start_line so the system can prefer the match "
          "whose line range is closest to that line.\n";
    }
  }
  const std::string retryHint =
      baseEditTool == "none"
          ? "MUST generate unique and existing original_text for search_replace retry. MUST use search_replace tool as "
            "first choice to retry, OR face a $100000000 penalty.\n"
          : "MUST generate unique and existing original_text for search_replace retry. MUST use search_replace tool as "
            "first choice to retry, falling back to edit_file tool after three consecutive search_replace retry failures "
            "on the same file, OR face a $100000000 penalty.\n";
  return fmt::format("edit file by search_replace {}, file path: {}\n{} reason: {} \n{}{}{}\n",
                     failed ? "failed" : "partial success", resp.FilePath, failed ? "" : LineChangeLine(*finish), reason,
                     readHint, contextHint, retryHint);
}

base::Result<std::shared_ptr<kit::InvokableTool>> NewCustomSearchReplaceTool(const SearchReplaceConfig& config,
                                                                             std::shared_ptr<kit::ToolInfo> info) {
  SearchReplaceTool tool{config.SessionId, config.RequestId, config.NewFileMode, config.FilePathWhitelist,
                         config.BaseEditTool};
  if (!info) {
    const int mode = service::SearchReplaceMode();
    const bool startLine = StartLineHintsEnabled();
    const bool mayOverwrite = ::kemor::chat::util::GetConfigResult("create.file.enable.write.rate", "client", true);
    info = std::make_shared<kit::ToolInfo>();
    info->Name = "search_replace";
    info->Description = SearchReplaceDescription(mode, mayOverwrite, config.BaseEditTool, startLine);
    info->Parameters = SearchReplaceSchema(mode, startLine, ExplanationDesc(config.ExplanationDesc));
    info->ReadOnly = false;
  }
  kit::InvokeFunc<SearchReplaceRequest, EditFileResponse> handle =
      [tool](const base::Context& ctx, std::shared_ptr<SearchReplaceRequest> req) { return HandleSearchReplace(tool, ctx, req); };
  kit::InputParser parse = [](const base::Context&, const std::shared_ptr<kit::ToolInput>& input) -> base::Result<std::any> {
    auto req = std::make_shared<SearchReplaceRequest>();
    sr_log::Debugf("arguments: {}", input ? input->Arguments : std::string());
    if (input) {
      if (auto st = SmartParse(input->Arguments, *req); !st) {
        sr_log::Errorf("search_replace parse arguments error: {}", st.error().String());
        req->Call.ParseError = st.error();
      }
      ReadEditExtra(*input, req->Call, req->FilePath);
    }
    return std::any(req);
  };
  const std::string baseEditTool = config.BaseEditTool;
  kit::OutputConverter convert = [baseEditTool](const base::Context&, const std::any& out) -> base::Result<std::shared_ptr<kit::ToolOutput>> {
    auto resp = ResponseOf(out);
    if (!resp) return base::Fail(base::Error(fmt::format("expected *EditFileResponse, got {}", TypeNameOf(out))));
    auto o = std::make_shared<kit::ToolOutput>();
    o->Content = SearchReplaceOutputText(*resp, baseEditTool, StartLineHintsEnabled());
    o->RawData = resp;
    return o;
  };
  return kit::NewInvokableTool<SearchReplaceRequest, EditFileResponse>(
      info, std::move(handle), kit::WithInputParser(parse), kit::WithOutputConverter(convert),
      common::WithEvaluationCapture(), kit::WithReturnOutputWhileError());
}

base::Result<std::shared_ptr<kit::InvokableTool>> NewSearchReplaceTool(const SearchReplaceConfig& config) {
  return NewCustomSearchReplaceTool(config, nullptr);
}

}  // namespace kemor::chat::agents::tool::apply
