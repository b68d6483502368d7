/* The morphology header must compile on its own, as C. */
#include "Keltor.h"

typedef void (*MorphFn)(const unsigned char*, unsigned char*, int, int);

int KeltorHeaderAloneCompiles(void) {
  MorphFn fns[] = {Morph_Erode4, Morph_Erode8, Morph_Dilate4, Morph_Dilate8,
                   Morph_Open,   Morph_Close,  Morph_FillHole};
  void (*reconstruct)(unsigned char*, const unsigned char*, int, int) = Morph_Reconstruct;
  return (int)(sizeof fns / sizeof fns[0]) + (reconstruct != 0);
}
