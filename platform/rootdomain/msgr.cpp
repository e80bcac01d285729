// The simulated message router: clients, subscriptions and the blocking
// receive of method 262.
//
// One mutex guards everything; the receiver sleeps on `changed_`, which
// every post notifies.
#include "platform/rootdomain/msgr.h"

#include <chrono>
#include <cstring>

#include "platform/immortal.h"

namespace tp::sim {

// Plays a message router for the domain: a client is created, gives a delivery record, then
// subscribes to ids, in that order. post() queues one copy per subscribed client, and the receive
// call takes them oldest first. A message too large for the caller's buffer moves to a single
// announced slot, where the copy call can fetch it by token.
int MsgrDriver::open(std::string_view /*path*/, std::span<const dak_word> /*extra*/) {
  return 0;
}

int MsgrDriver::invoke(int /*session*/, uint32_t method, std::span<const dak_word> words) {
  std::unique_lock lock(mu_);
  switch (method) {
    case kMsgrMethodClientInit:
      if (words.empty() || words[0] == 0) return DAK_ERR_BAD_ARGS;
      // operator[] creates the client if absent; a repeated init keeps its delivery record and
      // ids.
      clients_[words[0]];
      return 0;
    case kMsgrMethodRegister: {
      if (words.size() < 3 || words[1] == 0 || words[2] == 0) return DAK_ERR_BAD_ARGS;
      const auto it = clients_.find(words[0]);
      if (it == clients_.end()) return kMsgrUnknownClient;
      it->second.delivery = *word_pointer<const MsgrDelivery>(words[1]);
      *word_pointer<uint32_t>(words[2]) = static_cast<uint32_t>(0x5A000000u | clients_.size());
      return 0;
    }
    case kMsgrMethodRegisterMsg: {
      if (words.size() < 4) return DAK_ERR_BAD_ARGS;
      const auto it = clients_.find(words[0]);
      if (it == clients_.end() || !it->second.delivery) return kMsgrUnknownClient;
      // Ids are added only once a delivery record exists, so receive() can dereference the record
      // for any queued message.
      it->second.ids.insert(static_cast<uint32_t>(words[3]));
      return 0;
    }
    case kMsgrMethodReceive:
      return receive(lock, words);
    case kMsgrMethodCopy:
      return copy(words);
    default:
      return DAK_ERR_NO_METHOD;
  }
}

// Takes the caller's lock by reference because the wait must release it; otherwise post() could
// never queue the message it waits for.
int MsgrDriver::receive(std::unique_lock<std::mutex>& lock, std::span<const dak_word> words) {
  if (words.size() < 4 || words[0] == 0 || words[1] == 0 || words[2] == 0 || words[3] == 0) {
    return DAK_ERR_BAD_ARGS;
  }
  // An announced message that was not copied is dropped.
  announced_.reset();
  ++receivers_waiting_;
  // Wakes wait_until_drained(), whose condition also depends on the waiting count.
  changed_.notify_all();
  changed_.wait(lock, [this] { return !queue_.empty(); });
  --receivers_waiting_;
  Message message = std::move(queue_.front());
  queue_.pop_front();
  *word_pointer<MsgrDelivery>(words[1]) = *clients_[message.client].delivery;
  auto* length = word_pointer<uint32_t>(words[3]);
  const auto size = static_cast<uint32_t>(message.bytes.size());
  if (size > *length) {
    *length = size;
    // With a 16-byte buffer and a 40-byte message, the length word becomes 40 and the call returns
    // kMsgrTooLarge; a copy then needs this token and room for 40.
    announced_token_ = next_token_++;
    *word_pointer<uint32_t>(words[0]) = announced_token_;
    announced_ = std::move(message);
    return kMsgrTooLarge;
  }
  std::memcpy(word_pointer<void>(words[2]), message.bytes.data(), size);
  *length = size;
  return 0;
}

int MsgrDriver::copy(std::span<const dak_word> words) {
  if (words.size() < 3 || words[1] == 0) return DAK_ERR_BAD_ARGS;
  // A refused copy leaves the message announced, so the caller can retry with a larger buffer
  // before its next receive.
  if (!announced_ || words[0] != announced_token_ || words[2] < announced_->bytes.size()) {
    return kMsgrNoMessage;
  }
  std::memcpy(word_pointer<void>(words[1]), announced_->bytes.data(), announced_->bytes.size());
  announced_.reset();
  return 0;
}

size_t MsgrDriver::post(uint32_t id, std::vector<uint8_t> bytes) {
  std::lock_guard lock(mu_);
  size_t queued = 0;
  for (const auto& [client, state] : clients_) {
    if (state.ids.count(id) == 0) continue;
    queue_.push_back({client, bytes});
    ++queued;
  }
  changed_.notify_all();
  return queued;
}

bool MsgrDriver::wait_until_drained(uint32_t timeout_ms) {
  std::unique_lock lock(mu_);
  // An empty queue alone could mean the last message is still being handled; a receiver waiting
  // again shows that it came back. Returns false on timeout.
  return changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                           [this] { return queue_.empty() && receivers_waiting_ > 0; });
}

std::optional<MsgrDelivery> MsgrDriver::delivery_of(dak_word client) {
  std::lock_guard lock(mu_);
  const auto it = clients_.find(client);
  return it == clients_.end() ? std::nullopt : it->second.delivery;
}

std::set<uint32_t> MsgrDriver::subscriptions_of(dak_word client) {
  std::lock_guard lock(mu_);
  const auto it = clients_.find(client);
  return it == clients_.end() ? std::set<uint32_t>{} : it->second.ids;
}

MsgrDriver& msgr_driver() {
  return internal::immortal<MsgrDriver>();
}

void install_msgr_driver() {
  // The static's initializer runs once, even with concurrent callers, so later calls register
  // nothing.
  static const bool installed = [] {
    register_driver(kMsgrPath, &msgr_driver());
    return true;
  }();
  (void)installed;
}

}  // namespace tp::sim
