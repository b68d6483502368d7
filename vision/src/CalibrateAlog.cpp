#include <memory>
#include <utility>

#include "Calibrator.h"
#include "Vistrel.h"

namespace {

// The current model of the whole process, null until a fit succeeds; freed
// when replaced and when the library unloads. No lock: fits run only on the
// calibrating thread and never while another thread maps points.
constinit std::unique_ptr<ICalibrate> currentModel;

}  // namespace

int CalibrateAlog::CaclCalibrationParams(const std::vector<POINT>& screenPoints,
                                         const std::vector<POINT>& cameraPoints,
                                         const SIZE& screenSize, const SIZE& cameraSize) {
  // Below 3 pairs no model has few enough terms; the current one stays.
  const int degree = CalibrationDegreeForPairs(screenPoints.size());
  if (degree == 0) return 0;
  // The new model becomes current only once fitted, so a refused fit leaves
  // the previous model mapping as before.
  std::unique_ptr<ICalibrate> model = CreateCalibrator(degree);
  if (!model || model->Fit(screenPoints, cameraPoints, screenSize, cameraSize) != 1) return 0;
  currentModel = std::move(model);
  return 1;
}

POINT CalibrateAlog::GetScreenCoord(POINT& cameraPoint) {
  if (!currentModel) return POINT{0, 0};
  return currentModel->Evaluate(cameraPoint);
}

CalibrateAlog& CalibrateAlog::operator=(const CalibrateAlog&) { return *this; }
