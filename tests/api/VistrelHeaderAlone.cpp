// The vision header must compile on its own, first in its translation unit.
#include "Vistrel.h"

int VistrelHeaderAloneCompiles() {
  CImageFrameT<unsigned short> frame;
  TBlobObject blob{};
  TCalibCoordPair pair{};
  return frame.Count() + blob.area + pair.screenX;
}
