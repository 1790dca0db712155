#include "util/collection/queue.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace kemor::util::collection {
namespace {

template <class Q>
void CheckQueue(Q& q) {
  EXPECT_EQ(q.Dequeue(), std::make_pair(std::string(), false));
  EXPECT_EQ(q.Front(), std::make_pair(std::string(), false));
  EXPECT_TRUE(q.IsEmpty());
  EXPECT_EQ(q.Size(), 0);
  q.Enqueue("a");
  q.Enqueue("b");
  q.Enqueue("c");
  EXPECT_EQ(q.Front().first, "a");
  EXPECT_EQ(q.Size(), 3);
  EXPECT_EQ(q.Dequeue(), std::make_pair(std::string("a"), true));
  EXPECT_EQ(q.Front().first, "b");
  EXPECT_FALSE(q.IsEmpty());
}

TEST(Queue, FifoOrder) {
  auto q = NewQueue<std::string>();
  CheckQueue(q);
  auto sq = NewSyncQueue<std::string>();
  CheckQueue(sq);
}

TEST(SyncQueue, PeekLastAndTail) {
  SyncQueue<std::string> q;
  EXPECT_EQ(q.PeekLast(), std::make_pair(std::string(), false));
  EXPECT_EQ(q.Tail(1), std::make_pair(std::vector<std::string>{}, false));
  q.Enqueue("a");
  q.Enqueue("b");
  q.Enqueue("c");
  EXPECT_EQ(q.PeekLast().first, "c");
  struct Case {
    int64_t n;
    std::vector<std::string> items;
    bool ok;
  };
  for (const Case& c : {Case{1, {"c"}, true}, Case{2, {"b", "c"}, true}, Case{3, {"a", "b", "c"}, true},
                        Case{4, {}, false}, Case{0, {}, false}, Case{-1, {}, false}}) {
    EXPECT_EQ(q.Tail(c.n), std::make_pair(c.items, c.ok)) << c.n;
  }
}

TEST(SyncQueue, ForEachStopsOnFalse) {
  SyncQueue<int> q;
  for (int i = 0; i < 5; ++i) q.Enqueue(i);
  std::vector<int> seen;
  q.ForEach([&](const int& v) {
    seen.push_back(v);
    return seen.size() < 2;
  });
  EXPECT_EQ(seen, (std::vector<int>{0, 1}));
  // The function may enqueue into another queue.
  SyncQueue<int> other;
  q.ForEach([&](const int& v) {
    other.Enqueue(v * 10);
    return true;
  });
  EXPECT_EQ(other.Size(), 5);
  EXPECT_EQ(other.PeekLast().first, 40);
}

TEST(SyncQueue, ConcurrentProducersAndConsumers) {
  SyncQueue<int> q;
  std::atomic<int> taken{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 300; ++i) q.Enqueue(i);
    });
    threads.emplace_back([&] {
      for (int i = 0; i < 300; ++i) {
        if (q.Dequeue().second) taken++;
        q.Tail(2);
        q.Size();
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(taken + q.Size(), 900);
}

TEST(PriorityQueue, DefaultOrderAndIndexes) {
  auto pq = NewPriorityQueue<std::string>();
  EXPECT_EQ(pq.PopItem(), nullptr);
  EXPECT_EQ(pq.PushItem("one", 1), 0);
  pq.PushItem("five", 5);
  pq.PushItem("three", 3);
  std::vector<int64_t> heap;
  for (const auto& it : pq.AllItems()) heap.push_back(it->priority);
  EXPECT_EQ(heap, (std::vector<int64_t>{5, 1, 3}));
  for (size_t i = 0; i < pq.AllItems().size(); ++i) EXPECT_EQ(pq.AllItems()[i]->index, static_cast<int64_t>(i));
  std::vector<std::string> order;
  while (auto it = pq.PopItem()) {
    EXPECT_EQ(it->index, -1);
    order.push_back(it->Value());
  }
  EXPECT_EQ(order, (std::vector<std::string>{"five", "three", "one"}));
  EXPECT_EQ(pq.Len(), 0);
  EXPECT_EQ(pq.PopItem(), nullptr);
}

TEST(PriorityQueue, CustomComparatorSortsManyItems) {
  auto pq = NewPriorityQueueWithComparator<int>([](const Item<int>& a, const Item<int>& b) { return a.priority < b.priority; });
  std::vector<int64_t> prios = {9, 3, 7, 1, 8, 2, 6, 4, 5, 0, 3};
  for (int64_t p : prios) pq.PushItem(static_cast<int>(p), p);
  std::sort(prios.begin(), prios.end());
  std::vector<int64_t> out;
  while (auto it = pq.PopItem()) out.push_back(it->priority);
  EXPECT_EQ(out, prios);
}

TEST(Stack, LastInFirstOut) {
  auto s = NewStack<int>();
  s.Push(1);
  s.Push(2);
  EXPECT_EQ(s.Size(), 2);
  EXPECT_EQ(s.Pop(), 2);
  EXPECT_EQ(s.Pop(), 1);
  EXPECT_EQ(s.Size(), 0);
  EXPECT_EQ(s.Pop(), 0);
}

}  // namespace
}  // namespace kemor::util::collection
