// The simulated G-Link driver: injected callback records, their payloads and
// link states.
#include "platform/rootdomain/glink.h"

#include <algorithm>
#include <cstring>

#include "platform/immortal.h"

namespace tp::sim {

// Only the first open creates the signal group and the signal; later opens hand out the same
// handle, so every opener waits on one signal.
int GlinkDriver::open(std::string_view /*path*/, std::span<const dak_word> extra) {
  if (extra.empty() || extra[0] == 0) return DAK_ERR_BAD_ARGS;
  std::lock_guard lock(mu_);
  if (group_ < 0) {
    group_ = create_signal_group();
    signal_ = create_signal(group_);
  }
  *word_pointer<int>(extra[0]) = signal_;
  // Records injected before the open are announced now.
  if (!queue_.empty()) raise_signal(signal_);
  return 0;
}

int GlinkDriver::invoke(int /*session*/, uint32_t method, std::span<const dak_word> words) {
  std::lock_guard lock(mu_);
  switch (method) {
    case kGlinkMethodGetCbInfo: {
      if (words.empty() || words[0] == 0) return DAK_ERR_BAD_ARGS;
      GlinkCbRecord record{};
      if (queue_.empty()) {
        ++empty_answers_;
      } else {
        // The payload moves to its channel's slot as the record is fetched, since method 263 looks
        // it up by channel. A newer payload replaces one not yet read, while a record without a
        // payload leaves the slot as it is.
        record = queue_.front().record;
        if (!queue_.front().payload.empty()) payloads_[record.channel] = queue_.front().payload;
        queue_.pop_front();
      }
      *word_pointer<GlinkCbRecord>(words[0]) = record;
      return 0;
    }
    case kGlinkMethodRxData: {
      if (words.size() < 2 || words[1] == 0) return DAK_ERR_BAD_ARGS;
      const auto it = payloads_.find(static_cast<uint32_t>(words[0]));
      if (it == payloads_.end()) return kGlinkNoPayload;
      // No size word is passed, so the caller's buffer must hold the whole payload.
      std::memcpy(word_pointer<void>(words[1]), it->second.data(), it->second.size());
      // Each payload is handed out once: a second call for the channel answers kGlinkNoPayload
      // until another data record is fetched.
      payloads_.erase(it);
      return 0;
    }
    case kGlinkMethodGetLinkState: {
      if (words.size() < 6 || words[1] == 0 || words[2] == 0 || words[4] == 0) {
        return DAK_ERR_BAD_ARGS;
      }
      const auto it = links_.find(words[0]);
      if (it == links_.end()) return kGlinkNoLink;
      *word_pointer<uint8_t>(words[1]) = it->second.state;
      // A 5-byte name in an 8-byte buffer copies 5 bytes and puts the terminator at index 5; in a
      // 5-byte buffer it gets no terminator.
      const auto put_name = [](const std::string& name, dak_word buffer, dak_word size) {
        const size_t copied = std::min<size_t>(name.size(), size);
        std::memcpy(word_pointer<char>(buffer), name.data(), copied);
        if (copied < size) word_pointer<char>(buffer)[copied] = '\0';
      };
      put_name(it->second.transport, words[2], words[3]);
      put_name(it->second.remote, words[4], words[5]);
      return 0;
    }
    default:
      return DAK_ERR_NO_METHOD;
  }
}

// The handle is copied under the lock and raised after it is released. Before the first open it is
// still -1, so nothing is raised here and open announces the queue instead.
void GlinkDriver::inject(std::vector<Injected> batch) {
  int signal = -1;
  {
    std::lock_guard lock(mu_);
    for (Injected& item : batch) queue_.push_back(std::move(item));
    signal = signal_;
  }
  if (signal >= 0) raise_signal(signal);
}

void GlinkDriver::set_link(dak_word link, GlinkLink state) {
  std::lock_guard lock(mu_);
  links_[link] = std::move(state);
}

uint32_t GlinkDriver::empty_answers() {
  std::lock_guard lock(mu_);
  return empty_answers_;
}

size_t GlinkDriver::pending() {
  std::lock_guard lock(mu_);
  return queue_.size();
}

GlinkDriver& glink_driver() {
  return internal::immortal<GlinkDriver>();
}

void install_glink_driver() {
  static const bool installed = [] {
    register_driver(kGlinkPath, &glink_driver());
    return true;
  }();
  (void)installed;
}

}  // namespace tp::sim
