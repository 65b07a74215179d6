/*
 * Keeps the last known permission words so that a reader need not wait for the platform. A read
 * hands out the recorded word first and then asks for a new probe, so a change made outside the
 * program shows up at a later read. One mutex guards the words, the probing flag and the counter,
 * and it is not held while the platform is being asked.
 */
#include "capture/permission_probes.hpp"

#include <asio/post.hpp>

#include "platform/services.hpp"

namespace vh {

std::string permission_status_word(PermissionKind kind) {
  auto& permissions = platform::permissions();
  // The screen has only yes or no, so one never asked about also reads "denied".
  if (kind == PermissionKind::Screen) return permissions.screen_capture_allowed() ? "granted" : "denied";
  switch (permissions.microphone_access()) {
    case platform::MicrophoneAccess::NotDetermined: return "not-determined";
    case platform::MicrophoneAccess::Restricted: return "restricted";
    case platform::MicrophoneAccess::Denied: return "denied";
    case platform::MicrophoneAccess::Granted: return "granted";
    case platform::MicrophoneAccess::Unknown: break;
  }
  return "unknown";
}

PermissionProbes::PermissionProbes() { probe(); }

// join() without stop() lets a posted probe run to its end while the members it uses still exist.
PermissionProbes::~PermissionProbes() { lane_.join(); }

std::string PermissionProbes::status_word(PermissionKind kind) {
  std::string word;
  {
    std::lock_guard lock(mutex_);
    const auto& recorded = words_[static_cast<std::size_t>(kind)];
    word = recorded ? *recorded : kind == PermissionKind::Screen ? "denied" : "unknown";
  }
  // Called after the lock is released, because probe() takes the same non-recursive mutex.
  probe();
  return word;
}

void PermissionProbes::record(PermissionKind kind, std::string word) {
  std::lock_guard lock(mutex_);
  words_[static_cast<std::size_t>(kind)] = std::move(word);
  ++recorded_;  // a probe under way read before this: its words are older
}

void PermissionProbes::probe() {
  {
    std::lock_guard lock(mutex_);
    if (probing_) return;
    probing_ = true;
  }
  asio::post(lane_, [this] {
    // Taken before the platform is asked: if record() moves the count from 4 to 5 meanwhile, both
    // probed words are dropped below.
    const unsigned recorded_before = [this] {
      std::lock_guard lock(mutex_);
      return recorded_;
    }();
    std::array<std::optional<std::string>, 2> probed;
    try {
      for (auto kind : {PermissionKind::Microphone, PermissionKind::Screen})
        probed[static_cast<std::size_t>(kind)] = permission_status_word(kind);
    } catch (const std::exception&) {
      // No permission layer (yet, or any more): what was recorded stands.
    }
    std::lock_guard lock(mutex_);
    if (recorded_ == recorded_before)
      for (std::size_t i = 0; i < probed.size(); ++i)
        if (probed[i]) words_[i] = std::move(probed[i]);
    // Reset whether or not the words were taken; left true, it would keep later probes from
    // starting.
    probing_ = false;
  });
}

}  // namespace vh
