// The team inbox files: consuming unread messages under the file lock, the unread test, and the texts
// built from a message.
#include "chat/experts/messaging/inbox.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <thread>

#include "support/test_util.h"

namespace kemor::chat::experts::messaging {
namespace {

InboxMessage Message(const std::string& id, bool read = false) {
  InboxMessage m;
  m.MessageId = id;
  m.From = "leader";
  m.Text = "text " + id;
  m.Summary = "title " + id;
  m.Timestamp = "2026-12-17T10:00:00+01:00";
  m.Read = read;
  return m;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(InboxStoreTest, ConsumeUnreadMarksReadInStoredOrder) {
  kemor::testing::TempDir dir("kinbox");
  InboxStore store(dir.Path().string());
  for (auto m : {Message("1"), Message("2", true), Message("3"), Message("4")}) ASSERT_TRUE(store.Append("w", m));
  auto has = store.HasUnread("w");
  ASSERT_TRUE(has);
  EXPECT_TRUE(*has);

  auto got = store.ConsumeUnread("w");
  ASSERT_TRUE(got) << got.error().String();
  std::vector<std::string> ids;
  for (const auto& m : *got) ids.push_back(m.MessageId);
  EXPECT_EQ(ids, (std::vector<std::string>{"1", "3", "4"}));
  const std::string text = ReadFile(store.InboxPath("w"));
  EXPECT_NE(text.find("\n  {"), std::string::npos);  // two-space indentation
  for (const auto& m : nlohmann::json::parse(text)) EXPECT_TRUE(m["read"].get<bool>());
  has = store.HasUnread("w");
  ASSERT_TRUE(has);
  EXPECT_FALSE(*has);
  auto again = store.ConsumeUnread("w");
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->empty());
}

TEST(InboxStoreTest, MissingFileHasNoMessagesAndABadFileIsAnError) {
  kemor::testing::TempDir dir("kinbox");
  InboxStore store(dir.Path().string());
  auto none = store.ConsumeUnread("nobody");
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  EXPECT_FALSE(std::filesystem::exists(store.InboxPath("nobody")));

  std::filesystem::create_directories(std::filesystem::path(store.InboxPath("bad")).parent_path());
  std::ofstream(store.InboxPath("bad")) << "{not json";
  auto bad = store.ConsumeUnread("bad");
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().String().find("failed to unmarshal inbox"), std::string::npos);
  EXPECT_FALSE(store.HasUnread("bad"));
}

TEST(InboxStoreTest, ConcurrentWritersLoseNoMessage) {
  kemor::testing::TempDir dir("kinbox");
  InboxStore a(dir.Path().string()), b(dir.Path().string());
  std::thread t1([&] {
    for (int i = 0; i < 20; ++i) ASSERT_TRUE(a.Append("w", Message("a" + std::to_string(i))));
  });
  std::thread t2([&] {
    for (int i = 0; i < 20; ++i) ASSERT_TRUE(b.Append("w", Message("b" + std::to_string(i))));
  });
  t1.join();
  t2.join();
  auto got = a.ConsumeUnread("w");
  ASSERT_TRUE(got);
  EXPECT_EQ(got->size(), 40u);
}

TEST(InboxFormatter, ContextTextAndUnixTime) {
  EXPECT_EQ(BuildContextFromMessages(Message("7")),
            "## Receive Message From leader\n- **Title**: title 7\n- **Timestamp**: 2026-12-17T10:00:00+01:00\n\ntext 7");
  EXPECT_EQ(UnixSecondsOf("1970-01-01T00:01:00Z"), 60);
  EXPECT_EQ(UnixSecondsOf("1970-01-01T01:01:00.5+01:00"), 60);
  EXPECT_EQ(UnixSecondsOf("yesterday"), 0);
}

}  // namespace
}  // namespace kemor::chat::experts::messaging
