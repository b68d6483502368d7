// A camera enumeration that hands out the records a test gives it, behind
// the interface the udev backend implements.
#pragma once

#include <memory>
#include <vector>

#include "CameraSource.h"

namespace lumeno::test {

struct FakeCameraState {
  std::vector<capture::CameraRecord> present;
  bool fails = false;
  int enumerations = 0;
};

class FakeCameraSource final : public capture::ICameraSource {
 public:
  explicit FakeCameraSource(std::shared_ptr<FakeCameraState> state) : state_(std::move(state)) {}
  bool Enumerate(std::vector<capture::CameraRecord>& cameras) override {
    ++state_->enumerations;
    cameras.clear();
    if (state_->fails) return false;
    cameras = state_->present;
    return true;
  }

 private:
  std::shared_ptr<FakeCameraState> state_;
};

}  // namespace lumeno::test
