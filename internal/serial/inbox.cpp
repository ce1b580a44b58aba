/*
 * Holds received lines in three bounded queues until a reader asks for them by a mask of queue
 * bits. One mutex guards everything, and a sequence number shared by the queues lets a reader of
 * several get lines in order of arrival. Going down wakes the waiting readers, but lines already
 * queued are still handed out first.
 */
#include "internal/serial/inbox.h"

#include <utility>

namespace quorvel::serial {

Inbox::Inbox(std::shared_ptr<Clock> clock) : clock_(clock ? std::move(clock) : SteadyClock()) {}

// The caller must hold mu_, as for Q and TakeLocked.
bool Inbox::HasLocked(unsigned mask) const {
  for (Queue queue : {Queue::kAck, Queue::kStatus, Queue::kMisc}) {
    if ((mask & static_cast<unsigned>(queue)) && !Q(queue).empty()) return true;
  }
  return false;
}

std::deque<Inbox::Entry>& Inbox::Q(Queue queue) {
  switch (queue) {
    case Queue::kAck: return ack_;
    case Queue::kStatus: return status_;
    case Queue::kMisc: break;
  }
  return misc_;
}

const std::deque<Inbox::Entry>& Inbox::Q(Queue queue) const {
  return const_cast<Inbox*>(this)->Q(queue);
}

// Queue values serve as mask bits, so they are mapped to array slots here for capacity_ and
// dropped_.
std::size_t Inbox::Index(Queue queue) {
  switch (queue) {
    case Queue::kAck: return 0;
    case Queue::kStatus: return 1;
    case Queue::kMisc: break;
  }
  return 2;
}

// Returns the old capacity so a caller can restore it. Lowering it discards nothing: with 5 lines
// queued and a new limit of 2, Offer refuses until only one is left.
std::size_t Inbox::SetCapacity(Queue queue, std::size_t capacity) {
  std::lock_guard lock(mu_);
  return std::exchange(capacity_[Index(queue)], capacity);
}

// Counts refused offers only; lines that PutBack cannot fit are returned to its caller instead.
// Neither Drain nor Reset clears the count.
std::uint64_t Inbox::Dropped(Queue queue) const {
  std::lock_guard lock(mu_);
  return dropped_[Index(queue)];
}

bool Inbox::Offer(Queue queue, std::string line, RxLineType type,
                  std::optional<GRBLStatus> report) {
  {
    std::lock_guard lock(mu_);
    auto& q = Q(queue);
    // A full queue refuses the new line and keeps the older ones.
    if (q.size() >= capacity_[Index(queue)]) {
      ++dropped_[Index(queue)];
      return false;
    }
    q.push_back(Entry{nextSeq_++, std::move(line), type, std::move(report)});
  }
  clock_->Notify(cv_);
  return true;
}

// Comparing the fronts is enough because each queue is in ascending order: fronts 7, 5 and 6 yield
// the line with 5. On a tie the queue listed first wins.
std::optional<Inbox::Received> Inbox::TakeLocked(unsigned mask) {
  std::deque<Entry>* best = nullptr;
  Queue bestQueue = Queue::kMisc;
  for (Queue queue : {Queue::kAck, Queue::kStatus, Queue::kMisc}) {
    if (!(mask & static_cast<unsigned>(queue))) continue;
    auto& q = Q(queue);
    if (q.empty()) continue;
    if (best == nullptr || q.front().seq < best->front().seq) {
      best = &q;
      bestQueue = queue;
    }
  }
  if (best == nullptr) return std::nullopt;
  Received r;
  r.kind = Received::Kind::kLine;
  r.queue = bestQueue;
  r.line = std::move(best->front().line);
  r.type = best->front().type;
  r.report = std::move(best->front().report);
  best->pop_front();
  return r;
}

Inbox::Received Inbox::Wait(unsigned mask, Clock::Duration timeout) {
  const auto deadline = clock_->Deadline(timeout);
  std::unique_lock lock(mu_);
  (void)clock_->WaitUntil(cv_, lock, deadline, [&] { return down_ || HasLocked(mask); });
  // Checked before down_, so a line that arrived before the link was lost is not hidden by it.
  if (auto r = TakeLocked(mask)) return std::move(*r);
  if (!down_) return Received{};
  Received r;
  r.kind = Received::Kind::kDown;
  r.downReason = downReason_;
  return r;
}

// An empty result does not tell an idle link from a lost one; IsDown does.
std::optional<Inbox::Received> Inbox::TryTake(unsigned mask) {
  std::lock_guard lock(mu_);
  return TakeLocked(mask);
}

std::vector<std::string> Inbox::PutBack(Queue queue, std::vector<Received> lines) {
  std::vector<std::string> dropped;
  {
    std::lock_guard lock(mu_);
    auto& q = Q(queue);
    const std::size_t cap = capacity_[Index(queue)];
    const std::size_t room = q.size() >= cap ? 0 : cap - q.size();
    const std::size_t keep = std::min(room, lines.size());
    // They were taken before anything now queued arrived: they go in front, oldest first.
    std::uint64_t seq = q.empty() ? nextSeq_ : q.front().seq;
    // Numbered backwards from the front. With capacity 4, one queued line numbered 10 and five
    // lines given, three fit and get 7, 8 and 9; the two newest are returned as dropped.
    for (std::size_t i = keep; i-- > 0;) {
      auto& l = lines[i];
      q.push_front(Entry{--seq, std::move(l.line), l.type, std::move(l.report)});
    }
    for (std::size_t i = keep; i < lines.size(); ++i) dropped.push_back(std::move(lines[i].line));
  }
  clock_->Notify(cv_);
  return dropped;
}

// Leaves the down state as it is, unlike Reset.
void Inbox::Drain() {
  std::lock_guard lock(mu_);
  ack_.clear();
  status_.clear();
  misc_.clear();
}

// Wakes waiters whatever their mask. The state lasts until Reset, so later waits return at once.
void Inbox::SetDown(std::string reason) {
  {
    std::lock_guard lock(mu_);
    down_ = true;
    downReason_ = std::move(reason);
  }
  clock_->Notify(cv_);
}

void Inbox::Reset() {
  std::lock_guard lock(mu_);
  ack_.clear();
  status_.clear();
  misc_.clear();
  down_ = false;
  downReason_.clear();
}

bool Inbox::IsDown() const {
  std::lock_guard lock(mu_);
  return down_;
}

std::size_t Inbox::Size(Queue queue) const {
  std::lock_guard lock(mu_);
  return Q(queue).size();
}

}  // namespace quorvel::serial
