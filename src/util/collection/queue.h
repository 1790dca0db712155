#pragma once
// First-in-first-out queues (SyncQueue locks inside each operation, Queue takes no lock), a binary
// heap priority queue and a stack (both without a lock).

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <utility>
#include <vector>

namespace kemor::util::collection {

// A queue for one task at a time. Dequeue advances the head without moving the other items.
template <class T>
class Queue {
 public:
  void Enqueue(T item) { items_.push_back(std::move(item)); }

  std::pair<T, bool> Dequeue() {
    if (items_.empty()) return {T{}, false};
    T v = std::move(items_.front());
    items_.pop_front();
    return {std::move(v), true};
  }

  std::pair<T, bool> Front() const {
    if (items_.empty()) return {T{}, false};
    return {items_.front(), true};
  }

  std::pair<T, bool> PeekLast() const {
    if (items_.empty()) return {T{}, false};
    return {items_.back(), true};
  }

  // The newest n items, oldest of them first; empty and false unless 1 <= n <= size.
  std::pair<std::vector<T>, bool> Tail(int64_t n) const {
    if (items_.empty() || n < 1 || static_cast<size_t>(n) > items_.size()) return {{}, false};
    return {std::vector<T>(items_.end() - n, items_.end()), true};
  }

  // Calls fn from head to tail until it returns false.
  void ForEach(const std::function<bool(const T&)>& fn) const {
    for (const T& v : items_) {
      if (!fn(v)) return;
    }
  }

  bool IsEmpty() const { return items_.empty(); }
  int64_t Size() const { return static_cast<int64_t>(items_.size()); }

 private:
  std::deque<T> items_;
};

template <class T>
Queue<T> NewQueue() {
  return Queue<T>();
}

// A queue shared between tasks. ForEach holds the shared lock while calling fn: fn must not
// Enqueue or Dequeue on the same queue.
template <class T>
class SyncQueue {
 public:
  void Enqueue(T item) {
    std::unique_lock lock(mu_);
    q_.Enqueue(std::move(item));
  }
  std::pair<T, bool> Dequeue() {
    std::unique_lock lock(mu_);
    return q_.Dequeue();
  }
  std::pair<T, bool> Front() const {
    std::shared_lock lock(mu_);
    return q_.Front();
  }
  std::pair<T, bool> PeekLast() const {
    std::shared_lock lock(mu_);
    return q_.PeekLast();
  }
  std::pair<std::vector<T>, bool> Tail(int64_t n) const {
    std::shared_lock lock(mu_);
    return q_.Tail(n);
  }
  void ForEach(const std::function<bool(const T&)>& fn) const {
    std::shared_lock lock(mu_);
    q_.ForEach(fn);
  }
  bool IsEmpty() const {
    std::shared_lock lock(mu_);
    return q_.IsEmpty();
  }
  int64_t Size() const {
    std::shared_lock lock(mu_);
    return q_.Size();
  }

 private:
  mutable std::shared_mutex mu_;
  Queue<T> q_;
};

template <class T>
SyncQueue<T> NewSyncQueue() {
  return SyncQueue<T>();
}

// One entry of a PriorityQueue; index is -1 once popped.
template <class T>
struct Item {
  T value{};
  int64_t priority = 0;
  int64_t index = 0;
  const T& Value() const { return value; }
};

// A binary heap; comparator(a, b) is true when a must leave before b. No lock.
template <class T>
class PriorityQueue {
 public:
  using ItemPtr = std::shared_ptr<Item<T>>;
  using Comparator = std::function<bool(const Item<T>&, const Item<T>&)>;

  PriorityQueue()
      : comparator_([](const Item<T>& a, const Item<T>& b) { return a.priority > b.priority; }) {}
  explicit PriorityQueue(Comparator c) : comparator_(std::move(c)) {}

  // Pushes value with priority; returns the position the item holds afterwards.
  int64_t PushItem(T value, int64_t priority) {
    auto item = std::make_shared<Item<T>>();
    item->value = std::move(value);
    item->priority = priority;
    item->index = static_cast<int64_t>(items_.size());
    items_.push_back(item);
    SiftUp(items_.size() - 1);
    return item->index;
  }

  // The first item, or null when empty.
  ItemPtr PopItem() {
    if (items_.empty()) return nullptr;
    size_t n = items_.size() - 1;
    Swap(0, n);
    SiftDown(0, n);
    ItemPtr out = std::move(items_.back());
    items_.pop_back();
    out->index = -1;
    return out;
  }

  // The heap array, root first (not sorted).
  const std::vector<ItemPtr>& AllItems() const { return items_; }
  int64_t Len() const { return static_cast<int64_t>(items_.size()); }

 private:
  bool Less(size_t i, size_t j) const { return comparator_(*items_[i], *items_[j]); }
  void Swap(size_t i, size_t j) {
    std::swap(items_[i], items_[j]);
    items_[i]->index = static_cast<int64_t>(i);
    items_[j]->index = static_cast<int64_t>(j);
  }
  void SiftUp(size_t j) {
    while (j > 0) {
      size_t p = (j - 1) / 2;
      if (!Less(j, p)) break;
      Swap(p, j);
      j = p;
    }
  }
  void SiftDown(size_t i, size_t n) {
    for (;;) {
      size_t l = 2 * i + 1;
      if (l >= n) break;
      size_t c = l;
      if (l + 1 < n && Less(l + 1, l)) c = l + 1;
      if (!Less(c, i)) break;
      Swap(i, c);
      i = c;
    }
  }

  std::vector<ItemPtr> items_;
  Comparator comparator_;
};

template <class T>
PriorityQueue<T> NewPriorityQueue() {
  return PriorityQueue<T>();
}
template <class T>
PriorityQueue<T> NewPriorityQueueWithComparator(typename PriorityQueue<T>::Comparator c) {
  return PriorityQueue<T>(std::move(c));
}

// Last in, first out. Pop on an empty stack returns an empty T.
template <class T>
class Stack {
 public:
  void Push(T v) { elements_.push_back(std::move(v)); }
  T Pop() {
    if (elements_.empty()) return T{};
    T v = std::move(elements_.back());
    elements_.pop_back();
    return v;
  }
  int64_t Size() const { return static_cast<int64_t>(elements_.size()); }

 private:
  std::vector<T> elements_;
};

template <class T>
Stack<T> NewStack() {
  return Stack<T>();
}

}  // namespace kemor::util::collection
