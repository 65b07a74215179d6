#pragma once
// The command fixture with the capture fakes installed and the `Clip` state placed.
#include "capture/clip_commands.hpp"
#include "unit/commands/command_fixture.hpp"
#include "support/fake_capture.hpp"

namespace vh::test {

inline Clip& test_clip() {
  static Clip& clip = [] () -> Clip& {
    registry().emplace<Clip>();
    return registry().get<Clip>();
  }();
  return clip;
}

class CaptureFixture : public CommandFixture {
 protected:
  CaptureFixture() {
    platform::Services services;
    services.windows = &windows;
    services.opener = &opener;
    services.screen_recorder = &recorder;
    services.web_snapshots = &snapshots;
    services.permissions = &permissions;
    services.timers = &timers;
    platform::set_services(services);
  }
  ~CaptureFixture() override {
    cancel_window_clip(clip);  // a recording left running by a test is dropped while the fakes live
    // The commands' pools and lanes stop before the fakes their work uses go away.
    runtime.reset();
    dispatcher.reset();
  }

  FakeOpener opener;
  FakeScreenRecorder recorder;
  FakeWebSnapshots snapshots;
  FakePermissions permissions;
  FakeTimers timers;
  Clip& clip = test_clip();
};

}  // namespace vh::test
