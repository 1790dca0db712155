// Output decorators of streamed chat answers: cumulative and delta streams, selection edits between
// markers and full-file edits by search/replace blocks.
#include "chat/output_decorator.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kemor::chat {
namespace {

struct Step {
  std::string chunk;
  bool finish = false;
  std::string wantPushed;
};

template <class Decorator>
void Feed(Decorator& d, const std::vector<Step>& steps, const std::string& name) {
  for (size_t i = 0; i < steps.size(); ++i) {
    d.UpdateOutputText(steps[i].chunk, steps[i].finish);
    EXPECT_EQ(d.GetAppendText(), steps[i].wantPushed) << name << " step " << i;
  }
}

TEST(StreamDecorators, PushWhatIsNew) {
  {
    CommonStreamChatOutputDecorator d;
    Feed(d, {{"Hel", false, "Hel"}, {"Hello", false, "lo"}, {"Hello world", true, " world"}, {"Bye", false, "Bye"}},
        "cumulative");
    EXPECT_EQ(d.GetOutputText(), "Bye");
  }
  {
    OpenaiStreamChatOutputDecorator d;
    Feed(d, {{"Hel", false, "Hel"}, {"lo", false, "lo"}, {"Hello world", true, " world"}}, "deltas");
    EXPECT_EQ(d.GetOutputText(), "Hello world");
  }
  {
    // A finishing answer that does not extend what was pushed is pushed whole.
    OpenaiStreamChatOutputDecorator d;
    Feed(d, {{"Hel", false, "Hel"}, {"Goodbye", true, "Goodbye"}, {"", false, ""}}, "replaced");
  }
}

TEST(StreamDecorators, ReasoningStreams) {
  CommonStreamChatOutputDecorator common;
  OpenaiStreamChatOutputDecorator openai;
  common.UpdateReasoningText("think");
  openai.UpdateReasoningText("think");
  EXPECT_EQ(common.GetAppendReasoningText(), "think");
  EXPECT_EQ(openai.GetAppendReasoningText(), "think");
  common.UpdateReasoningText("thinking");
  openai.UpdateReasoningText("ing");
  EXPECT_EQ(common.GetAppendReasoningText(), "ing");
  EXPECT_EQ(openai.GetAppendReasoningText(), "ing");
  EXPECT_EQ(common.GetReasoningText(), "thinking");
  EXPECT_EQ(openai.GetReasoningText(), "thinking");
  EXPECT_EQ(openai.GetAppendReasoningText(), "");
}

InlineEditOutputDecorator::Params Selection() {
  InlineEditOutputDecorator::Params p;
  p.selectedCode = "old();\n";
  p.startSymbol = "<CODE_START>";
  p.endSymbol = "<CODE_END>";
  p.requestId = "req-sel";
  return p;
}

TEST(SelectionEdit, CodeBetweenTheMarkers) {
  InlineEditOutputDecorator d(Selection());
  Feed(d,
      {{"<CODE_START>\nfir", false, ""},
       {"st();\nsecond", false, "first();"},
       {"();\n<CODE_END>\n", false, "\nsecond();"},
       {"<CODE_START>\nfirst();\nsecond();\n<CODE_END>\n", true, ""}},
      "streamed");
  EXPECT_EQ(d.GetValidOutput(), "first();\nsecond();");
  EXPECT_TRUE(d.ValidFormat());
  EXPECT_TRUE(d.Finished());
  EXPECT_EQ(d.GetOutputText(), "<CODE_START>\nfirst();\nsecond();\n<CODE_END>\n");
}

TEST(SelectionEdit, MarkerAndFenceLines) {
  struct Case {
    std::string name, answer, wantValid;
    bool wantFormat;
  };
  for (const Case& c : {
           Case{"a line that begins with the start marker is dropped",
                "<CODE_START>\n  <CODE_START> not code\nx = 1\n<CODE_END>\n", "x = 1", true},
           Case{"a line that begins with the end marker ends the code", "<CODE_START>\nx = 1\n <CODE_END>trailing\ny = 2\n",
                "x = 1", true},
           Case{"fence lines are never shown", "```python\n<CODE_START>\n    x = 1\n```\n", "    x = 1", false},
           Case{"the last line waits for its line feed", "<CODE_START>\nx = 1\ny = 2", "x = 1", false},
       }) {
    InlineEditOutputDecorator d(Selection());
    d.UpdateOutputText(c.answer, false);
    EXPECT_EQ(d.GetValidOutput(), c.wantValid) << c.name;
    EXPECT_EQ(d.ValidFormat(), c.wantFormat) << c.name;
  }
}

TEST(SelectionEdit, AnswerWithoutFormatShowsTheSelection) {
  InlineEditOutputDecorator d(Selection());
  d.UpdateOutputText("I cannot do that.", false);
  EXPECT_EQ(d.GetAppendText(), "");
  d.UpdateOutputText("I cannot do that.", true);
  EXPECT_EQ(d.GetAppendText(), "old();\n");
  EXPECT_FALSE(d.ValidFormat());
}

const std::string kFile = "line1\nline2\nline3\nline4\nline5\n";

InlineEditOutputDecorator::Params FullFile(bool paced = false) {
  InlineEditOutputDecorator::Params p;
  p.fullFileEdit = true;
  p.fileCode = kFile;
  p.requestId = "req-full";
  p.closeTypeWriter = paced;
  return p;
}

TEST(FullFileEdit, GrowingPrefixOfTheModifiedFile) {
  InlineEditOutputDecorator d(FullFile());
  const std::string block = "<<<<<<< SEARCH\nline3\n=======\nLINE3\n>>>>>>> REPLACE\n";
  Feed(d,
      {
          // The block's search part is still being written: the file in front of it is shown.
          {"Here:\n<<<<<<< SEARCH\nline3\n=======\n", false, "line1\nline2\n"},
          // The block applies: up to the change and the rest of its line.
          {"LINE3\n>>>>>>> REPLACE\n", false, "LINE3"},
          // The whole modified file at the finish.
          {"Here:\n" + block, true, "\nline4\nline5\n"},
      },
      "streamed");
  EXPECT_TRUE(d.ValidFormat());
  EXPECT_EQ(d.GetFullAnswer(), "line1\nline2\nLINE3\nline4\nline5\n");
  EXPECT_EQ(d.GetValidOutput(), d.GetFullAnswer());
  EXPECT_EQ(d.GetOutputText(), "Here:\n" + block);
}

TEST(FullFileEdit, ShownTextNeverShrinks) {
  InlineEditOutputDecorator d(FullFile());
  const std::string first = "<<<<<<< SEARCH\nline4\n=======\nLINE4\n>>>>>>> REPLACE\n";
  d.UpdateOutputText(first, false);
  EXPECT_EQ(d.GetAppendText(), "line1\nline2\nline3\nLINE4");
  // A second block changes a line already shown: the text to send no longer extends it and is dropped.
  d.UpdateOutputText("<<<<<<< SEARCH\nline2\n=======\nLINE2\n>>>>>>> REPLACE\n", false);
  EXPECT_EQ(d.GetValidOutput(), "line1\nline2\nline3\nLINE4");
  EXPECT_EQ(d.GetAppendText(), "");
}

TEST(FullFileEdit, AnswerWithoutBlocksEndsWithTheFileAsItWas) {
  InlineEditOutputDecorator d(FullFile());
  d.UpdateOutputText("no blocks here", false);
  EXPECT_EQ(d.GetAppendText(), "");
  d.UpdateOutputText("no blocks here", true);
  EXPECT_FALSE(d.ValidFormat());
  EXPECT_EQ(d.GetAppendText(), kFile);
}

TEST(FullFileEdit, PacedTextArrivesWholeByTheFinish) {
  InlineEditOutputDecorator d(FullFile(true));
  std::string pushed;
  d.UpdateOutputText("<<<<<<< SEARCH\nline3\n=======\nLINE3\n>>>>>>> REPLACE\n", false);
  pushed += d.GetAppendText();
  d.UpdateOutputText("<<<<<<< SEARCH\nline3\n=======\nLINE3\n>>>>>>> REPLACE\n", true);
  pushed += d.GetAppendText();
  EXPECT_EQ(pushed, "line1\nline2\nLINE3\nline4\nline5\n");
}

TEST(InlineHelpers, FindLastSearchBlock) {
  struct Case {
    std::string name, answer;
    bool fix;
    std::string wantSearch, wantAnswer;
  };
  const std::string blank = "<<<<<<< SEARCH\na\n   \nb\n=======\nc\n>>>>>>> REPLACE";
  for (const Case& c : {
           Case{"no block", "text", false, "", "text"},
           Case{"last of two", "<<<<<<< SEARCH\nx\n=======\ny\n>>>>>>> REPLACE\n<<<<<<< SEARCH\np\nq\n=======\n", false,
                "p\nq", "<<<<<<< SEARCH\nx\n=======\ny\n>>>>>>> REPLACE\n<<<<<<< SEARCH\np\nq\n=======\n"},
           Case{"open search part", "<<<<<<< SEARCH\nx\n", false, "", "<<<<<<< SEARCH\nx\n"},
           Case{"blank line kept", blank, false, "a\n   \nb", blank},
           Case{"blank line emptied", blank, true, "a\n\nb", "<<<<<<< SEARCH\na\n\nb\n=======\nc\n>>>>>>> REPLACE"},
           Case{"blank replace lines untouched", "<<<<<<< SEARCH\na\n=======\n  \n>>>>>>> REPLACE", true, "a",
                "<<<<<<< SEARCH\na\n=======\n  \n>>>>>>> REPLACE"},
       }) {
    auto [search, answer] = findLastSearchBlock(c.answer, c.fix);
    EXPECT_EQ(search, c.wantSearch) << c.name;
    EXPECT_EQ(answer, c.wantAnswer) << c.name;
  }
  EXPECT_EQ(getContentToLastSearchBlock("line3", kFile), "line1\nline2\n");
  EXPECT_EQ(getContentToLastSearchBlock("absent", kFile), "");
  EXPECT_EQ(getContentToLastSearchBlock("", kFile), "");
}

TEST(InlineHelpers, SendModifiedText) {
  struct Case {
    std::string name, modified;
    bool finish;
    std::string want;
  };
  for (const Case& c : {
           Case{"finished: the whole file", "line1\nLINE2\nline3\nline4\nline5\n", true, "line1\nLINE2\nline3\nline4\nline5\n"},
           Case{"a change inside a line: up to its end", "line1\nline2\nline3x\nline4\nline5\n", false, "line1\nline2\nline3x"},
           Case{"an inserted line", "line1\nline2\nnew\nline3\nline4\nline5\n", false, "line1\nline2\nnew\n"},
           Case{"a deleted line", "line1\nline2\nline4\nline5\n", false, "line1\nline2\nline4"},
           Case{"unchanged, unfinished: the first line", kFile, false, "line1"},
       }) {
    EXPECT_EQ(getSendModifiedText(kFile, c.modified, c.finish), c.want) << c.name;
  }
}

}  // namespace
}  // namespace kemor::chat
