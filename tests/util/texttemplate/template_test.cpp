#include "util/texttemplate/template.h"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include "util/record.h"
#include "util/texttemplate/reflect.h"

namespace kemor::util::texttemplate::template_test {

struct BaseInput {
  std::string PreferredLanguage;
  std::string RequestId;
  bool IsKemor = false;
  KEMOR_TEMPLATE_FIELDS(f("PreferredLanguage", s.PreferredLanguage); f("RequestId", s.RequestId);
                        f("IsKemor", s.IsKemor);)
};
KEMOR_TEMPLATE_RECORD(BaseInput);
KEMOR_TEMPLATE_RECORD_DEFINE(BaseInput, "test.BaseInput")

struct Item {
  std::string Name;
  int Count = 0;
  KEMOR_TEMPLATE_FIELDS(f("Name", s.Name); f("Count", s.Count);)
};
KEMOR_TEMPLATE_RECORD(Item);
KEMOR_TEMPLATE_RECORD_DEFINE(Item, "test.Item")

// Embeds BaseInput without a language of its own.
struct Input : BaseInput {
  std::string Title;
  int Count = 0;
  int Zero = 0;
  int Negative = 0;
  bool Flag = false;
  bool Off = false;
  std::string Empty;
  std::vector<std::string> Tags;
  std::vector<std::string> NoTags;
  std::vector<std::shared_ptr<Item>> Items;
  std::shared_ptr<Item> Child;
  std::shared_ptr<Item> NilChild;
  std::optional<Item> Maybe;
  const Item* Ptr = nullptr;
  const char* CText = nullptr;
  KEMOR_TEMPLATE_FIELDS(f.embed("BaseInput", util::record::As<BaseInput>(s)); f("Title", s.Title);
                        f("Count", s.Count); f("Zero", s.Zero); f("Negative", s.Negative); f("Flag", s.Flag);
                        f("Off", s.Off); f("Empty", s.Empty); f("Tags", s.Tags); f("NoTags", s.NoTags);
                        f("Items", s.Items); f("Child", s.Child); f("NilChild", s.NilChild); f("Maybe", s.Maybe);
                        f("Ptr", s.Ptr); f("CText", s.CText);)
};
KEMOR_TEMPLATE_RECORD(Input);
KEMOR_TEMPLATE_RECORD_DEFINE(Input, "test.Input")

// Embeds BaseInput and declares its own PreferredLanguage, which hides the embedded one.
struct OwnLanguage : BaseInput {
  std::string PreferredLanguage;
  KEMOR_TEMPLATE_FIELDS(f.embed("BaseInput", util::record::As<BaseInput>(s));
                        f("PreferredLanguage", s.PreferredLanguage);)
};
KEMOR_TEMPLATE_RECORD(OwnLanguage);
KEMOR_TEMPLATE_RECORD_DEFINE(OwnLanguage, "test.OwnLanguage")

// Two levels: Deep embeds Input, which embeds BaseInput.
struct Deep : Input {
  std::string Title;
  KEMOR_TEMPLATE_FIELDS(f.embed("Input", util::record::As<Input>(s)); f("Title", s.Title);)
};
KEMOR_TEMPLATE_RECORD(Deep);
KEMOR_TEMPLATE_RECORD_DEFINE(Deep, "test.Deep")

base::Result<Value> Add(std::span<const Value> args) {
  if (args.size() != 2) return base::Failf("want 2 arguments, got {}", args.size());
  if (args[0].kind != Value::Kind::Int || args[1].kind != Value::Kind::Int) return base::Fail("add takes integers");
  return Value::Int(args[0].i + args[1].i);
}

base::Result<Value> Boom(std::span<const Value>) { throw std::runtime_error("boom"); }

const FuncMap kFuncs = {{"add", &Add}, {"boom", &Boom}};

Input MakeInput() {
  Input in;
  in.PreferredLanguage = "en";
  in.RequestId = "r1";
  in.IsKemor = true;
  in.Title = "Report";
  in.Count = 3;
  in.Negative = -1;
  in.Flag = true;
  in.Tags = {"go", "cpp"};
  in.Items = {std::make_shared<Item>(Item{"a", 1}), std::make_shared<Item>(Item{"b", 2})};
  in.Child = std::make_shared<Item>(Item{"child", 7});
  in.CText = "c text";
  return in;
}

// Parses and executes; the output, or the error text prefixed with "ERR ".
std::string Render(std::string_view text, const Value& data) {
  auto t = Template::Parse("t", std::string(text), &kFuncs);
  if (!t) return "ERR " + t.error().String();
  std::string out;
  auto st = t->Execute(out, data);
  if (!st) return "ERR " + st.error().String();
  return out;
}

struct Case {
  std::string_view text;
  std::string want;  // the output, or a part of the error after "ERR "
};

void RunCases(const Value& data, std::initializer_list<Case> cases) {
  for (const Case& c : cases) {
    std::string got = Render(c.text, data);
    if (c.want.starts_with("ERR ")) {
      EXPECT_TRUE(got.starts_with("ERR ")) << c.text << " gave " << got;
      EXPECT_NE(got.find(c.want.substr(4)), std::string::npos) << c.text << " gave " << got;
    } else {
      EXPECT_EQ(got, c.want) << c.text;
    }
  }
}

TEST(Template, OutputOfActions) {
  const Input in = MakeInput();
  RunCases(Of(in), {
      {"", ""},
      {"plain } text {", "plain } text {"},
      {"{{.Title}}", "Report"},
      {"a{{.Title}}b{{.Count}}c", "aReportb3c"},
      {"{{.Flag}} {{.Off}} {{.Negative}}", "true false -1"},
      {"{{.Tags}} {{.NoTags}}", "[go cpp] []"},
      {"{{.Child.Name}} {{.Child.Count}}", "child 7"},
      {"{{.Child}}", "{test.Item}"},
      {"{{.NilChild}} {{.Maybe}} {{.Ptr}}", "<no value> <no value> <no value>"},
      {"{{.CText}}", "c text"},
      {"{{$.Title}} {{$.Child.Name}}", "Report child"},
      {"{{.}}", "{test.Input}"},
      {"{{( .Child ).Name}} {{(len .Tags)}} {{($.Child).Name}} {{(.).Child.Name}}", "child 2 child child"},
      {"{{(.Child.Name)}}", "child"},
      {"{{.Title}}}}", "Report}}"},
  });
}

TEST(Template, TrimMarkers) {
  const Input in = MakeInput();
  RunCases(Of(in), {
      {"a  \t{{- .Title -}}  \n b", "aReportb"},
      {"a \n\r\n {{- .Title}} b", "aReport b"},
      {"a {{.Title -}}\n\n  b", "a Reportb"},
      {"line\n  {{- if .Flag}}\n  yes\n  {{- end}}\n", "line\n  yes\n"},
      {"a\n\t{{- /* note */ -}}\n\tb", "ab"},
      {"a {{/* note\n over lines */}} b", "a  b"},
      {"{{- .Title -}}", "Report"},
      {"{{range .Tags -}}\n  {{.}}\n{{- end}}", "gocpp"},
      {"{{if .Off}}\n a {{- else -}}\n b {{- end}}", "b"},
      // A dash without a space is a minus sign.
      {"x {{-3}} y", "x -3 y"},
      {"x {{ -3 }} y", "x -3 y"},
      {"x {{.Count\t-}} \t\ny", "x 3y"},
  });
}

TEST(Template, Conditions) {
  const Input in = MakeInput();
  RunCases(Of(in), {
      {"{{if .Flag}}yes{{else}}no{{end}}", "yes"},
      {"{{if .Off}}yes{{else}}no{{end}}", "no"},
      {"{{if .Off}}yes{{end}}", ""},
      {"{{if .Zero}}a{{else if .Empty}}b{{else if .Count}}c{{else}}d{{end}}", "c"},
      {"{{if .Zero}}a{{else if .Empty}}b{{else if .Off}}c{{else}}d{{end}}", "d"},
      {"{{if .Zero}}a{{else if .Title}}b{{end}}", "b"},
      {"{{if .Zero}}a{{else if .Empty}}b{{end}}", ""},
      {"{{if .Flag}}{{if .Off}}x{{else}}inner{{end}}{{end}}", "inner"},
      {"{{if gt (len .Tags) 0}}has tags{{end}}", "has tags"},
      {"{{if gt (len .NoTags) 0}}has tags{{else}}none{{end}}", "none"},
  });
}

TEST(Template, Truth) {
  const Input in = MakeInput();
  struct TruthCase {
    std::string_view operand;
    bool truth;
  };
  for (const TruthCase& c : {
           TruthCase{".Off", false},
           TruthCase{".Zero", false},
           TruthCase{".Empty", false},
           TruthCase{".NilChild", false},
           TruthCase{".Maybe", false},
           TruthCase{".Ptr", false},
           TruthCase{".NoTags", false},
           TruthCase{"0", false},
           TruthCase{"\"\"", false},
           TruthCase{".Flag", true},
           TruthCase{".Negative", true},
           TruthCase{".Title", true},
           TruthCase{".Child", true},
           TruthCase{".Tags", true},
           TruthCase{".", true},
           TruthCase{"\" \"", true},
       }) {
    std::string text = fmt::format("{{{{if {}}}}}T{{{{else}}}}F{{{{end}}}}|{{{{not {}}}}}", c.operand, c.operand);
    EXPECT_EQ(Render(text, Of(in)), c.truth ? "T|false" : "F|true") << c.operand;
  }
}

TEST(Template, Ranges) {
  const Input in = MakeInput();
  RunCases(Of(in), {
      {"{{range .Tags}}<{{.}}>{{end}}", "<go><cpp>"},
      {"{{range $t := .Tags}}{{$t}},{{end}}", "go,cpp,"},
      {"{{range $i, $t := .Tags}}{{add $i 1}}.{{$t}} {{end}}", "1.go 2.cpp "},
      {"{{range $i, $t := .Tags}}{{$i}}{{.}} {{end}}", "0go 1cpp "},
      {"{{range .NoTags}}x{{end}}", ""},
      {"{{range .NoTags}}x{{else}}none{{end}}", "none"},
      {"{{range $t := .NoTags}}x{{else}}none{{end}}", "none"},
      {"{{range .NilChild}}x{{else}}nil{{end}}", "nil"},
      {"{{range .Tags}}x{{else}}none{{end}}", "xx"},
      {"{{range .Items}}{{.Name}}={{.Count}};{{end}}", "a=1;b=2;"},
      {"{{range $it := .Items}}{{$it.Name}}{{$.Title}} {{end}}", "aReport bReport "},
      {"{{range $i, $a := .Tags}}{{range $j, $b := $.Tags}}{{$i}}{{$j}}{{$a}}{{$b}} {{end}}{{end}}",
       "00gogo 01gocpp 10cppgo 11cppcpp "},
      // An inner variable hides an outer one of the same name, for the inner range only.
      {"{{range $x := .Tags}}{{range $x := $.Items}}{{$x.Name}}{{end}}{{$x}} {{end}}", "abgo abcpp "},
      {"{{range .Count}}x{{end}}", "ERR range can't iterate over 3"},
      {"{{range .Title}}x{{end}}", "ERR range can't iterate over Report"},
      {"{{range .Child}}x{{end}}", "ERR range can't iterate over {test.Item}"},
  });
}

TEST(Template, Functions) {
  const Input in = MakeInput();
  RunCases(Of(in), {
      {"{{len .Title}} {{len .Tags}} {{len .NoTags}} {{len \"\"}}", "6 2 0 0"},
      {"{{add 1 2}} {{add (add 1 2) (len .Tags)}} {{add .Count -5}}", "3 5 -2"},
      {"{{and .Flag .Count .Title}}", "Report"},
      {"{{and .Flag .Zero .Title}}", "0"},
      {"{{and .Flag}}", "true"},
      {"{{or .Zero .Empty \"x\" .Title}}", "x"},
      {"{{or .Zero .Empty}}", ""},
      // and/or stop at the argument that decides, so later ones are not evaluated.
      {"{{and .NilChild .NilChild.Name}}", "<no value>"},
      {"{{or .Child .NilChild.Name}}", "{test.Item}"},
      {"{{not .Flag}} {{not .Zero}} {{not (and .Flag .Off)}}", "false true true"},
      {"{{eq .Count 1 2 3}} {{eq .Count 1 2}} {{eq .Title \"a\" \"Report\"}}", "true false true"},
      {"{{eq .Flag true}} {{eq .Empty \"\"}} {{eq .NilChild .Ptr}} {{eq .NilChild 3}}", "true true true false"},
      {"{{eq .Child .Child}} {{eq .Child .Maybe}}", "true false"},
      {"{{ne .Title \"x\"}} {{ne .Count 3}}", "true false"},
      {"{{lt 1 2}} {{le 2 2}} {{gt -1 -2}} {{ge 1 2}} {{lt \"a\" \"b\"}} {{ge \"a\" \"b\"}}",
       "true true true false true false"},
      {"{{if and (gt .Count 1) (not .Off) (eq .PreferredLanguage \"en\" \"zh\")}}ok{{end}}", "ok"},
      {"{{eq .Count \"3\"}}", "ERR error calling eq: incompatible types for comparison"},
      {"{{eq .Count 1 \"3\"}}", "ERR error calling eq: incompatible types for comparison"},
      {"{{ne .Flag 1}}", "ERR error calling ne: incompatible types for comparison"},
      {"{{lt .Count \"4\"}}", "ERR error calling lt: incompatible types for comparison"},
      {"{{gt .Flag .Off}}", "ERR error calling gt: invalid type for comparison"},
      {"{{le .Child 1}}", "ERR error calling le: invalid type for comparison"},
      {"{{ge .NilChild 1}}", "ERR error calling ge: invalid type for comparison"},
      {"{{len .Count}}", "ERR error calling len: len of type int"},
      {"{{len .Child}}", "ERR error calling len: len of type test.Item"},
      {"{{len .NilChild}}", "ERR error calling len: len of nil pointer"},
      {"{{add .Title 1}}", "ERR error calling add: add takes integers"},
      {"{{add 1}}", "ERR error calling add: want 2 arguments, got 1"},
      {"{{boom}}", "ERR error calling boom: boom"},
      // Wrong numbers of arguments to the built-in functions are found when parsing.
      {"{{len}}", "ERR template: t:1: wrong number of args for len: want 1 got 0"},
      {"{{len .Tags .Tags}}", "ERR wrong number of args for len: want 1 got 2"},
      {"{{not 1 2}}", "ERR wrong number of args for not: want 1 got 2"},
      {"{{eq 1}}", "ERR wrong number of args for eq: want at least 2 got 1"},
      {"{{gt 1 2 3}}", "ERR wrong number of args for gt: want 2 got 3"},
      {"{{and}}", "ERR wrong number of args for and: want at least 1 got 0"},
      {"{{not len}}", "ERR wrong number of args for len: want 1 got 0"},
  });
}

TEST(Template, GivenFunctionsTakePrecedence) {
  FuncMap funcs = {{"len", [](std::span<const Value>) -> base::Result<Value> { return Value::Int(42); }}};
  auto t = Template::Parse("t", "{{len .Title}}", &funcs);
  ASSERT_TRUE(t) << t.error().String();
  const Input in = MakeInput();
  std::string out;
  ASSERT_TRUE(t->Execute(out, Of(in)));
  EXPECT_EQ(out, "42");
  // Without them, an unknown name fails the parse.
  auto missing = Template::Parse("t", "{{add 1 2}}");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().String(), "template: t:1: function \"add\" not defined");
}

TEST(Template, Literals) {
  const Input in = MakeInput();
  RunCases(Of(in), {
      {R"({{"a\tb\n\"q\" \\"}})", "a\tb\n\"q\" \\"},
      {R"({{"\u00e9\x41\101\U0001F600"}})", "\u00e9AA\U0001F600"},
      {"{{`raw \\n \"{{x}}\"`}}", "raw \\n \"{{x}}\""},
      {"{{`two\r\nlines`}}", "two\nlines"},
      {"{{\"\"}}|{{``}}", "|"},
      {"{{-5}} {{+5}} {{0}} {{0x1F}} {{9223372036854775807}} {{-9223372036854775808}}",
       "-5 5 0 31 9223372036854775807 -9223372036854775808"},
      {"{{true}} {{false}}", "true false"},
      {"{{eq \"}}\" \"}}\"}}", "true"},
      {R"({{"\q"}})", "ERR unknown escape \\q"},
      {R"({{"\x4"}})", "ERR bad escape"},
      {"{{\"abc}}", "ERR unterminated quoted string"},
      {"{{\"a\nb\"}}", "ERR unterminated quoted string"},
      {"{{`abc}}", "ERR unterminated raw quoted string"},
      {"{{9223372036854775808}}", "ERR number out of range"},
      {"{{1.5}}", "ERR bad number syntax: \"1.5\""},
      {"{{12ab}}", "ERR bad number syntax"},
      {"{{nil}}", "ERR nil is not a command"},
      {"{{\"a\".Size}}", "ERR unexpected . after term"},
  });
}

TEST(Template, FieldErrors) {
  const Input in = MakeInput();
  RunCases(Of(in), {
      {"{{.Nope}}", "ERR template: t:1:2: executing \"t\" at <.Nope>: can't evaluate field Nope in type test.Input"},
      {"ab\n  x{{.Child.Nope}}", "ERR template: t:2:5: executing \"t\" at <.Child.Nope>: can't evaluate field Nope "
                                  "in type test.Item"},
      {"{{if .Flag}}\n{{len .Count}}{{end}}",
       "ERR template: t:2:2: executing \"t\" at <len .Count>: error calling len: len of type int"},
      {"{{.NilChild.Name}}", "ERR nil pointer evaluating .Name"},
      {"{{.Ptr.Name}}", "ERR nil pointer evaluating .Name"},
      {"{{.Title.Size}}", "ERR can't evaluate field Size in type string"},
      {"{{.Count.Size}}", "ERR can't evaluate field Size in type int"},
      {"{{.Tags.Size}}", "ERR can't evaluate field Size in type list"},
      {"{{range .Tags}}{{.Name}}{{end}}", "ERR can't evaluate field Name in type string"},
      {"{{(len .Tags).X}}", "ERR can't evaluate field X in type int"},
      {"{{if .Flag}}{{.Nope}}{{end}}", "ERR executing \"t\" at <.Nope>"},
  });
  // The output keeps what was written before the failure.
  auto t = Template::Parse("t", "before {{.Title}} {{.Nope}} after");
  ASSERT_TRUE(t);
  std::string out = "kept ";
  EXPECT_FALSE(t->Execute(out, Of(in)));
  EXPECT_EQ(out, "kept before Report ");
  // Nil data.
  EXPECT_EQ(Render("{{.X}}", Value{}), "ERR template: t:1:2: executing \"t\" at <.X>: nil pointer evaluating .X");
  EXPECT_EQ(Render("{{.}}|{{$}}|{{if .}}x{{else}}y{{end}}", Value{}), "<no value>|<no value>|y");
}

TEST(Template, EmbeddedRecords) {
  OwnLanguage own;
  own.BaseInput::PreferredLanguage = "en";
  own.PreferredLanguage = "zh";
  own.RequestId = "r9";
  RunCases(Of(own), {
      {"{{.PreferredLanguage}}", "zh"},
      {"{{.BaseInput.PreferredLanguage}}", "en"},
      {"{{.RequestId}} {{.IsKemor}}", "r9 false"},
      {"{{.BaseInput}}", "{test.BaseInput}"},
      {"{{.Title}}", "ERR can't evaluate field Title in type test.OwnLanguage"},
  });
  const Input in = MakeInput();
  RunCases(Of(in), {
      {"{{.PreferredLanguage}} {{.BaseInput.PreferredLanguage}}", "en en"},
      {"{{.RequestId}} {{.IsKemor}}", "r1 true"},
  });
  Deep deep;
  static_cast<Input&>(deep) = MakeInput();
  deep.Title = "outer";
  RunCases(Of(deep), {
      {"{{.Title}} {{.Input.Title}}", "outer Report"},
      {"{{.RequestId}} {{.PreferredLanguage}} {{.Count}}", "r1 en 3"},
      {"{{.Input.BaseInput.RequestId}} {{.Input.RequestId}}", "r1 r1"},
      {"{{range .Items}}{{.Name}}{{end}}", "ab"},
      {"{{.Nope}}", "ERR can't evaluate field Nope in type test.Deep"},
  });
}

TEST(Template, ParseErrors) {
  const Input in = MakeInput();
  RunCases(Of(in), {
      {"{{.Title", "ERR template: t:1: unclosed action"},
      {"{{.Title\n\n{{.Count}}", "ERR template: t:1: unclosed action"},
      {"{{.Title}\n{{.Count}}", "ERR template: t:1: unexpected '}' in action"},
      {"a\n{{if .Flag}}x", "ERR template: t:2: missing {{end}} for {{if}}"},
      {"{{if .Flag}}x{{else}}y", "ERR template: t:1: missing {{end}} for {{if}}"},
      {"{{if .Flag}}x{{else if .Off}}y", "ERR template: t:1: missing {{end}} for {{if}}"},
      {"{{range .Tags}}\n", "ERR template: t:1: missing {{end}} for {{range}}"},
      {"{{range .Tags}}{{if .}}{{end}}", "ERR missing {{end}} for {{range}}"},
      {"a\nb\nx{{end}}", "ERR template: t:3: unexpected {{end}}"},
      {"{{else}}", "ERR template: t:1: unexpected {{else}}"},
      {"{{if .Flag}}{{end}}{{end}}", "ERR unexpected {{end}}"},
      {"{{if .Flag}}{{else}}{{else}}{{end}}", "ERR expected {{end}}; found {{else}}"},
      {"{{range .Tags}}{{else}}{{else}}{{end}}", "ERR expected {{end}}; found {{else}}"},
      {"{{range .Tags}}{{else if .Flag}}{{end}}", "ERR {{else if}} is only allowed after {{if}}"},
      {"{{if .Flag}}{{end .Flag}}", "ERR unexpected \".Flag\" in end"},
      {"{{if .Flag}}{{else .Flag}}{{end}}", "ERR unexpected \".Flag\" in else"},
      {"{{if}}{{end}}", "ERR missing value for if"},
      {"{{range}}{{end}}", "ERR missing value for range"},
      {"{{range $x := }}{{end}}", "ERR missing value for range"},
      {"{{range $a, $b, $c := .Tags}}{{end}}", "ERR too many declarations in range"},
      {"{{}}", "ERR missing value for command"},
      {"{{ -}}", "ERR missing value for command"},
      {"{{foo 1}}", "ERR template: t:1: function \"foo\" not defined"},
      {"{{with .Child}}{{end}}", "ERR {{with}} is not supported"},
      {"{{define \"x\"}}{{end}}", "ERR {{define}} is not supported"},
      {"{{(len .Tags}}", "ERR unclosed left paren"},
      {"{{len .Tags)}}", "ERR unexpected right paren"},
      {"{{()}}", "ERR missing value for command"},
      {"{{.Title | len}}", "ERR pipelines with \"|\" are not supported"},
      {"{{$x := .Title}}", "ERR variable declarations are only supported in range"},
      {"{{if $x := .Flag}}{{end}}", "ERR variable declarations are only supported in range"},
      {"{{.Title 1}}", "ERR can't give argument to non-function .Title"},
      {"{{1 2}}", "ERR can't give argument to non-function 1"},
      {"{{$y}}", "ERR undefined variable \"$y\""},
      {"{{range $x := .Tags}}{{end}}{{$x}}", "ERR undefined variable \"$x\""},
      {"{{range $ := .Tags}}{{end}}", "ERR cannot declare $"},
      {"{{/* open", "ERR unclosed comment"},
      {"{{/* c */ .Title}}", "ERR comment ends before closing delimiter"},
      {"{{.Title # x}}", "ERR unexpected '#' in action"},
      {"{{if .Flag}}x{{if}}", "ERR missing value for if"},
  });
}

TEST(Template, DeepNestingFailsInsteadOfOverflowing) {
  std::string parens = std::string(5000, '(') + "1" + std::string(5000, ')');
  auto t = Template::Parse("t", "{{" + parens + "}}");
  ASSERT_FALSE(t);
  EXPECT_NE(t.error().String().find("nested too deeply"), std::string::npos);

  std::string ifs;
  for (int i = 0; i < 5000; ++i) ifs += "{{if 1}}";
  t = Template::Parse("t", ifs);
  ASSERT_FALSE(t);
  EXPECT_NE(t.error().String().find("nested too deeply"), std::string::npos);

  std::string chain = "{{if 0}}";
  for (int i = 0; i < 5000; ++i) chain += "{{else if 0}}";
  // A long else-if chain is not nesting.
  EXPECT_EQ(Render(chain + "{{else}}last{{end}}", Value{}), "last");

  // Nesting within the limit works.
  std::string nested = std::string(100, '(') + "7" + std::string(100, ')');
  EXPECT_EQ(Render("{{" + nested + "}}", Value{}), "7");
}

TEST(Template, OwnsItsTextAndSharesItsTree) {
  std::optional<Template> copy;
  {
    std::string text = "{{\"lit\"}} {{\"esc\\t\"}} {{`raw`}} text";
    auto t = Template::Parse("owner", text);
    ASSERT_TRUE(t);
    text.assign(text.size(), 'x');
    copy = *t;
  }
  std::string out;
  ASSERT_TRUE(copy->Execute(out, Value{}));
  EXPECT_EQ(out, "lit esc\t raw text");
  EXPECT_EQ(copy->Name(), "owner");

  Template empty;
  EXPECT_EQ(empty.Name(), "");
  EXPECT_FALSE(empty.Execute(out, Value{}));
}

TEST(Template, ConcurrentExecution) {
  auto t = Template::Parse("shared",
                           "{{.Title}}:{{range $i, $it := .Items}}{{add $i 1}}={{$it.Name}}{{if gt $it.Count 1}}+"
                           "{{end}} {{end}}{{len .Tags}}",
                           &kFuncs);
  ASSERT_TRUE(t) << t.error().String();
  std::vector<Input> inputs(8);
  std::vector<std::string> want;
  for (size_t k = 0; k < inputs.size(); ++k) {
    inputs[k] = MakeInput();
    inputs[k].Title = "T" + std::to_string(k);
    inputs[k].Items.push_back(std::make_shared<Item>(Item{"n" + std::to_string(k), static_cast<int>(k)}));
    want.push_back(fmt::format("T{}:1=a 2=b+ 3=n{}{} 2", k, k, k > 1 ? "+" : ""));
  }
  std::vector<std::string> got(inputs.size());
  std::vector<int> mismatches(inputs.size());
  std::vector<std::thread> threads;
  for (size_t k = 0; k < inputs.size(); ++k) {
    threads.emplace_back([&, k] {
      for (int round = 0; round < 300; ++round) {
        std::string out;
        if (!t->Execute(out, Of(inputs[k])) || out != want[k]) ++mismatches[k];
        got[k] = out;
      }
    });
  }
  for (auto& th : threads) th.join();
  for (size_t k = 0; k < inputs.size(); ++k) {
    EXPECT_EQ(mismatches[k], 0) << k;
    EXPECT_EQ(got[k], want[k]);
  }
}

}  // namespace kemor::util::texttemplate::template_test
