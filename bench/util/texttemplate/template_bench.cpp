// Rendering a prompt-sized template: parse and execute, as the prompt engine does on every render, beside
// executing an already parsed template and a plain copy of the same amount of text.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "util/record.h"
#include "util/texttemplate/reflect.h"
#include "util/texttemplate/template.h"

namespace kemor::util::texttemplate::template_bench {

struct BaseInput {
  std::string PreferredLanguage = "English";
  std::string RequestId = "req-1";
  KEMOR_TEMPLATE_FIELDS(f("PreferredLanguage", s.PreferredLanguage); f("RequestId", s.RequestId);)
};
KEMOR_TEMPLATE_RECORD(BaseInput);
KEMOR_TEMPLATE_RECORD_DEFINE(BaseInput, "bench.BaseInput")

struct Rule {
  std::string Name;
  std::string Content;
  KEMOR_TEMPLATE_FIELDS(f("Name", s.Name); f("Content", s.Content);)
};
KEMOR_TEMPLATE_RECORD(Rule);
KEMOR_TEMPLATE_RECORD_DEFINE(Rule, "bench.Rule")

struct PromptInput : BaseInput {
  std::string WorkspacePath = "/home/dev/project";
  bool HasTools = true;
  bool IsLocal = false;
  std::vector<std::string> Languages = {"C++", "Go", "TypeScript"};
  std::vector<std::shared_ptr<Rule>> UserRules;
  KEMOR_TEMPLATE_FIELDS(f.embed("BaseInput", util::record::As<BaseInput>(s)); f("WorkspacePath", s.WorkspacePath);
                        f("HasTools", s.HasTools); f("IsLocal", s.IsLocal); f("Languages", s.Languages);
                        f("UserRules", s.UserRules);)
};
KEMOR_TEMPLATE_RECORD(PromptInput);
KEMOR_TEMPLATE_RECORD_DEFINE(PromptInput, "bench.PromptInput")

base::Result<Value> Add(std::span<const Value> args) {
  if (args.size() != 2 || args[0].kind != Value::Kind::Int || args[1].kind != Value::Kind::Int) {
    return base::Fail("add takes two integers");
  }
  return Value::Int(args[0].i + args[1].i);
}

const FuncMap kFuncs = {{"add", &Add}};

// About 30 KB with about 200 actions: 16 sections of prose, each with 13 actions.
std::string PromptTemplate() {
  std::string prose;
  while (prose.size() < 1700) {
    prose += "You are a careful assistant working in the user's repository. Keep answers short and exact.\n";
  }
  std::string t;
  for (int i = 0; i < 16; ++i) {
    t += "## Section " + std::to_string(i) + " for {{.WorkspacePath}}\n";
    t += prose;
    t += "{{if .HasTools}}You may call tools.{{else if .IsLocal}}Local mode.{{else}}No tools.{{end}}\n";
    t += "Answer in {{.PreferredLanguage}} (request {{$.RequestId}}).\n";
    t += "{{- range $i, $lang := .Languages}}\n{{add $i 1}}. {{$lang}}{{end}}\n";
    t += "{{if gt (len .UserRules) 0}}{{range .UserRules}}<rule name=\"{{.Name}}\">{{.Content}}</rule>\n"
         "{{end}}{{end}}";
  }
  return t;
}

PromptInput MakeInput() {
  PromptInput in;
  for (int i = 0; i < 2; ++i) {
    in.UserRules.push_back(std::make_shared<Rule>(Rule{"rule" + std::to_string(i), "Prefer small functions."}));
  }
  return in;
}

void BM_ParseAndExecute30KB(benchmark::State& state) {
  const std::string text = PromptTemplate();
  const PromptInput in = MakeInput();
  for (auto _ : state) {
    auto t = Template::Parse("prompt", text, &kFuncs);
    std::string out;
    if (!t || !t->Execute(out, Of(in))) state.SkipWithError("render failed");
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_ParseAndExecute30KB);

void BM_ExecuteParsed30KB(benchmark::State& state) {
  const PromptInput in = MakeInput();
  auto t = Template::Parse("prompt", PromptTemplate(), &kFuncs);
  if (!t) {
    state.SkipWithError(t.error().String().c_str());
    return;
  }
  for (auto _ : state) {
    std::string out;
    if (!t->Execute(out, Of(in))) state.SkipWithError("execute failed");
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(PromptTemplate().size()));
}
BENCHMARK(BM_ExecuteParsed30KB);

// Floor: copying the same amount of text into a fresh string.
void BM_CopyText30KB(benchmark::State& state) {
  const std::string text = PromptTemplate();
  for (auto _ : state) {
    std::string out;
    out.append(text);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_CopyText30KB);

}  // namespace kemor::util::texttemplate::template_bench
