// Chessboard-corner response: a 16-sample ring around each pixel, compared
// against itself a quarter and a half turn later and against the mean of the
// 8 neighbours. Strong where four alternating squares meet, weak on edges and
// flat areas.
//
// Like the pixel kernels, the response has a plain reference and, on x86, an
// SSE2 twin with the same result bit for bit; the table is chosen once per
// process, plain when LUMENO_SCALAR_KERNELS=1. Nothing here allocates.
#pragma once

// Ring radius for a pattern spacing (pixels): 3 below 16, else 5.
int ChessRingRadius(int spacing);

struct ChessRingSample {
  int dy;
  int dx;
};
// The 16 ring samples I0..I15 of radius 3 or 5 (anything else: radius 5), going
// round, so I(n + 4) lies a quarter turn from I(n).
const ChessRingSample* ChessRing(int radius);

struct ChessResponseTable {
  const char* name;  // "scalar" or "sse2"
  // Writes the response of every pixel of a width x height 8-bit image whose
  // (2 * radius + 1)-square window lies inside the image into response (same
  // size, its own stride); every other response pixel becomes 0. Radius: 3 or
  // 5, otherwise nothing is written. Strides in bytes, at least width. The
  // images must not overlap. Any alignment.
  void (*compute)(const unsigned char* image, int imageStride, unsigned char* response,
                  int responseStride, int width, int height, int radius);
};

// The plain reference.
const ChessResponseTable& ScalarChessResponse();
// The SSE2 version, or null when it is not built in or the CPU lacks SSE2.
const ChessResponseTable* Sse2ChessResponse();
// The table the given value of LUMENO_SCALAR_KERNELS (null when unset)
// selects: scalar for "1", otherwise the fastest available.
const ChessResponseTable& SelectChessResponse(const char* scalarKernelsSetting);
// The table chosen for this process (selected once, from the environment).
const ChessResponseTable& ActiveChessResponse();

// The response through the process's table; contract as in ChessResponseTable.
void ComputeChessResponse(const unsigned char* image, int imageStride, unsigned char* response,
                          int responseStride, int width, int height, int radius);

// Plain response of the pixels x0 <= x < x1 of row y (all inside the valid
// windows), for the SSE2 version's row tails.
void ChessResponseRowScalar(const unsigned char* image, int imageStride, unsigned char* responseRow,
                            int y, int x0, int x1, int radius);
