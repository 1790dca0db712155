#include <benchmark/benchmark.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "base/context.h"
#include "encrypt/encrypt.h"
#include "global/global.h"
#include "prompt/embedded_texts.h"
#include "prompt/engine.h"
#include "prompt/render.h"
#include "prompt/store_key.h"
#include "support/test_util.h"
#include "util/texttemplate/template.h"

namespace {
using namespace kemor::prompt;

// Ten file details of 10,000 characters each.
FreeChatWithContextsPromptInput ChatWithContext() {
  FreeChatWithContextsPromptInput in;
  for (int i = 0; i < 10; ++i) {
    auto item = std::make_shared<ContextItemDetail>();
    item->Identifier = "i" + std::to_string(i);
    item->ItemKey = "/repo/src/file_" + std::to_string(i) + ".go";
    for (int line = 0; item->ItemContent.size() < 10000; ++line) {
      item->ItemContent += "    value := compute(" + std::to_string(line) + ")\n";
    }
    item->ItemContent.resize(10000);
    auto d = std::make_shared<ContextDetail>();
    d->Identifier = "d" + std::to_string(i);
    d->ProviderName = "file";
    d->ContextItems.push_back(item);
    in.ContextDetails.push_back(d);
  }
  in.UserInputQuery = "Why does {{useContext:d3:i3}} call compute twice?";
  return in;
}

void BM_FreeChatWithContexts100k(benchmark::State& st) {
  if (!InitializeRepo()) {
    st.SkipWithError("the prompt store did not load");
    return;
  }
  const auto in = ChatWithContext();
  size_t bytes = 0;
  for (auto _ : st) {
    auto out = RenderFreeChatWithContextsPrompt(in);
    if (!out) {
      st.SkipWithError(out.error().String().c_str());
      return;
    }
    bytes = out->size();
    benchmark::DoNotOptimize(out);
  }
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * bytes));
}
BENCHMARK(BM_FreeChatWithContexts100k);

// Floor: the same blocks glued together by hand.
void BM_FreeChatWithContexts100kFloor(benchmark::State& st) {
  const auto in = ChatWithContext();
  for (auto _ : st) {
    std::string out = "用户上下文:\n";
    for (const auto& d : in.ContextDetails) {
      out += "#file:" + d->ContextItems[0]->ItemKey + "\n" + d->ContextItems[0]->ItemContent + "\n";
    }
    out += "\n问题：" + in.UserInputQuery;
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_FreeChatWithContexts100kFloor);

// A 30 KB agent text with about 200 actions, sealed as a release build stores it.
std::string AgentText() {
  std::string t;
  for (int i = 0; t.size() < 30000; ++i) {
    t += "## Section " + std::to_string(i) + "\nYou are working in {{.WorkspacePath}} on {{.OsInfo}}.\n";
    t += "{{if .IsEnableLsp}}Use the language server for symbols.{{else}}Search the code with grep.{{end}}\n";
    t += "{{- if .PreferredLanguage}} Answer in {{.PreferredLanguage}}.{{end}}\n";
    t += std::string(100, 'x') + "\n";
  }
  return t;
}

void BM_AgentStoreRender30KB(benchmark::State& st) {
  if (!InitializeRepo()) {
    st.SkipWithError("the prompt store did not load");
    return;
  }
  // As a release build: every agent text is sealed.
  kemor::global::ZarnVersion = "1.2.3";
  auto sealed = kemor::encrypt::AesGcmSeal(AgentText(), AgentStoreKey(), std::string(12, 'n'));
  EncryptedEngine().registerEncryptedTemplate("coderAgentSystemPromptKey", kemor::encrypt::Base64Encode(*sealed));
  CoderAgentSystemPromptInput in;
  in.WorkspacePath = "/repo";
  in.OsInfo = "linux";
  in.PreferredLanguage = "English";
  for (auto _ : st) {
    auto out = RenderCoderAgentSystemPrompt(in);
    if (!out) {
      st.SkipWithError(out.error().String().c_str());
      break;
    }
    benchmark::DoNotOptimize(out);
  }
  kemor::global::ZarnVersion = "1.0.0.dev";
}
BENCHMARK(BM_AgentStoreRender30KB);

// Floors: opening the sealed text alone, and executing the text already parsed.
void BM_AgentStoreOpen30KBFloor(benchmark::State& st) {
  const std::string key = AgentStoreKey();
  const std::string stored = kemor::encrypt::Base64Encode(*kemor::encrypt::AesGcmSeal(AgentText(), key, std::string(12, 'n')));
  for (auto _ : st) benchmark::DoNotOptimize(decryptTemplate(stored, key));
}
BENCHMARK(BM_AgentStoreOpen30KBFloor);

void BM_AgentStoreExecuteParsed30KBFloor(benchmark::State& st) {
  auto t = kemor::util::texttemplate::Template::Parse("agent", AgentText());
  CoderAgentSystemPromptInput in;
  in.WorkspacePath = "/repo";
  for (auto _ : st) {
    std::string out;
    benchmark::DoNotOptimize(t->Execute(out, kemor::util::texttemplate::Of(in)));
  }
}
BENCHMARK(BM_AgentStoreExecuteParsed30KBFloor);

// ---- agent prompts: plain (development) and sealed (release) forms ----

CoderAgentSystemPromptInput AllFlagsSystem() {
  CoderAgentSystemPromptInput in;
  in.WorkspacePath = "/repo";
  in.WorkspaceLanguages = {"Go", "TypeScript"};
  in.PreferredLanguage = "English";
  in.OsInfo = "linux";
  in.OsVersion = "6.1";
  in.Shell = "bash";
  in.IdeInfo = "Kemor IDE";
  in.CurrentSystemTime = "2026-12-17 09:00";
  in.IsEnableMemoryGuide = in.IsEvaluationMode = in.IsEnableSearchToolUsage = in.IsEnableSearchAgent = true;
  in.IsEnableLsp = in.IsEnableMemoryUsage = in.IsSearchWikiInCodebase = in.IsEnableG51UserUpdatesSpec = true;
  in.IsEnableTodoWriteTool = in.IncludeExistingCode = in.IsEnableEvaluationTodoPrompt = true;
  in.SwitchModePromptEnable = in.IsActivePlanEnable = true;
  in.FileChangeDiffs = "diff --git a/x b/x";
  in.EvaluationTodoPrompt = "todo";
  in.EditFileHint = "hint";
  in.AppendPrompt = "append";
  in.SwitchModePrompt = "switch";
  return in;
}

// Attached files of 100,000 characters in all, served from disk.
struct AttachedFiles {
  kemor::testing::TempDir dir{"kbench"};
  CoderAgentUserPromptInput in;
  AttachedFiles() {
    for (int i = 0; i < 10; ++i) {
      std::string text;
      for (int line = 0; text.size() < 10000; ++line) text += "func f" + std::to_string(line) + "() {}\n";
      text.resize(10000);
      auto path = dir.Write("f" + std::to_string(i) + ".go", text);
      auto item = std::make_shared<ContextItemDetail>();
      item->ItemKey = path;
      auto d = std::make_shared<ContextDetail>();
      d->ProviderName = "file";
      d->ContextItems.push_back(item);
      in.ContextDetails.push_back(d);
    }
    in.UserInputQuery = "Refactor these files";
    in.WorkspacePath = dir.Path().string();
  }
};

// arg 0: the development build's plain texts; 1: the sealed texts of a release build.
bool UseAgentForm(benchmark::State& st) {
  const bool sealed = st.range(0) == 1;
  kemor::global::ZarnVersion = sealed ? "1.2.3" : "1.0.0.dev";
  if (!InitializeRepoWith(PlainTexts(), sealed ? SealedAgentTexts() : AgentTexts())) {
    st.SkipWithError("the prompt stores did not load");
    return false;
  }
  st.SetLabel(sealed ? "sealed" : "plain");
  return true;
}

void BM_CoderAgentSystemPromptAllFlags(benchmark::State& st) {
  if (!UseAgentForm(st)) return;
  const auto in = AllFlagsSystem();
  for (auto _ : st) {
    auto out = RenderCoderAgentSystemPrompt(in);
    if (!out) {
      st.SkipWithError(out.error().String().c_str());
      break;
    }
    benchmark::DoNotOptimize(out);
  }
  kemor::global::ZarnVersion = "1.0.0.dev";
}
BENCHMARK(BM_CoderAgentSystemPromptAllFlags)->Arg(0)->Arg(1);

void BM_CoderAgentUserPromptBase100k(benchmark::State& st) {
  if (!UseAgentForm(st)) return;
  AttachedFiles files;
  for (auto _ : st) {
    auto out = RenderCoderAgentUserPromptBase(kemor::base::Background(), files.in);
    if (!out) {
      st.SkipWithError(out.error().String().c_str());
      break;
    }
    benchmark::DoNotOptimize(out);
  }
  kemor::global::ZarnVersion = "1.0.0.dev";
}
BENCHMARK(BM_CoderAgentUserPromptBase100k)->Arg(0)->Arg(1);

// Floor: reading the ten attached files from disk.
void BM_ReadAttachedFiles100kFloor(benchmark::State& st) {
  AttachedFiles files;
  for (auto _ : st) {
    size_t n = 0;
    for (const auto& d : files.in.ContextDetails) {
      std::ifstream f(d->ContextItems[0]->ItemKey);
      std::string s((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
      n += s.size();
    }
    benchmark::DoNotOptimize(n);
  }
}
BENCHMARK(BM_ReadAttachedFiles100kFloor);

}  // namespace
