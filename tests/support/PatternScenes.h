// The calibration pattern as the virtual camera sees it: the screen pictures
// of the pattern (a half, the whole, or black), their camera images, and
// masks of the camera pixels that look into a screen rectangle. Shared by the
// corner tests and benchmarks.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "CalibrationPattern.h"
#include "Homography.h"
#include "VirtualCameraFrames.h"
#include "Vistrel.h"

namespace lumeno::test {

enum class PatternPicture { kUpper, kLower, kWhole, kBlack };

// The screen's luma (width x height of the pattern's screen) showing picture.
inline std::vector<uint8_t> PatternScreenLuma(const CArithSeriesRowPattern& p,
                                              PatternPicture picture) {
  std::vector<uint8_t> luma(static_cast<size_t>(p.Width()) * p.Height(), 0);
  if (picture == PatternPicture::kBlack) return luma;
  const int split = p.SplitRow();
  for (int row = 0; row < p.Rows(); ++row) {
    if (picture == PatternPicture::kUpper && row > split) continue;
    if (picture == PatternPicture::kLower && row < split) continue;
    for (int col = 0; col < p.Columns(); ++col) {
      const bool dark = picture == PatternPicture::kUpper   ? p.IsDarkInUpperHalf(row, col)
                        : picture == PatternPicture::kLower ? p.IsDarkInLowerHalf(row, col)
                                                            : p.IsDarkInWhole(row, col);
      const RECT& r = p.Cells()[static_cast<size_t>(row) * p.Columns() + col];
      // The series of row heights may end a little past the screen.
      for (int y = r.top; y < std::min<int>(r.bottom, p.Height()); ++y)
        std::fill_n(luma.begin() + static_cast<ptrdiff_t>(y) * p.Width() + r.left, r.right - r.left,
                    dark ? 0 : 255);
    }
  }
  return luma;
}

// The camera's luma image of picture.
inline CImageFrameT<unsigned char> CapturePattern(sim::CVirtualCameraFrames& camera,
                                                  const CArithSeriesRowPattern& p,
                                                  PatternPicture picture, uint32_t frameNumber) {
  const std::vector<uint8_t> luma = PatternScreenLuma(p, picture);
  camera.SetScreenLuma(luma.data(), p.Width(), p.Height(), p.Width());
  CImageFrameT<unsigned short> yuy2;
  camera.Render(yuy2, {}, frameNumber);
  CImageFrameT<unsigned char> out;
  out.Create(yuy2.Width(), yuy2.Height(), 1);
  for (int i = 0; i < out.Width() * out.Height(); ++i)
    out.Data()[i] = static_cast<unsigned char>(yuy2.Data()[i] & 0xFF);
  return out;
}

// 255 where a camera pixel's centre looks into rect of the screen, else 0.
inline CImageFrameT<unsigned char> CameraMaskOf(const sim::Homography& screenToCamera,
                                                const RECT& rect, int cameraWidth = 640,
                                                int cameraHeight = 480) {
  const sim::Homography back = *screenToCamera.Inverse();
  CImageFrameT<unsigned char> mask;
  mask.Create(cameraWidth, cameraHeight, 1);
  for (int y = 0; y < cameraHeight; ++y)
    for (int x = 0; x < cameraWidth; ++x) {
      const sim::Point2 s = back.Map({static_cast<double>(x), static_cast<double>(y)});
      const bool inside =
          s.x >= rect.left && s.x < rect.right && s.y >= rect.top && s.y < rect.bottom;
      mask.Data()[y * cameraWidth + x] = inside ? 255 : 0;
    }
  return mask;
}

}  // namespace lumeno::test
