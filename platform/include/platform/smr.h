// The shared-memory region component through which the companion whiteboard
// application hands over its current tool name. The application writes a
// block of bytes and raises the region's write event; the program reads the
// block once per frame. Layout and protocol: docs/companion-app.md.
//
// Regions are numbered; the program uses region 0. Everything read from a
// region is outside input: sizes are checked against the region, so a hostile
// or damaged region gives empty results, never a read out of bounds.
#pragma once

#include <cstdint>

#include "platform/export.h"

extern "C" {

// Opens region (creating it, mode 0600, when it does not exist). 1 on
// success, 0 otherwise. Calls nest: each SMR_Init wants one SMR_Uninit.
LUMENO_PLATFORM_API int SMR_Init(int region);
LUMENO_PLATFORM_API void SMR_Uninit(int region);

// 0 when a block was written to region since the last call that returned 0
// (the write event, consumed by this call); 1 when nothing new was written;
// -1 when the region is not open or unusable. Never waits.
LUMENO_PLATFORM_API int SMR_WaitForWriteEvent(int region);

// Region 0's current block: its size in bytes (0 when empty, the region is
// not open, or the stored size is negative or larger than the region can
// hold). info (infoBytes) and extra (extraBytes), when given, receive the
// writer's process id and the block's write sequence number as text, cut to
// fit and NUL-terminated.
LUMENO_PLATFORM_API int SMR_ReadDataBlockInfo(void* info, int infoBytes, void* extra,
                                              int extraBytes);

// Copies up to bytes bytes of region's block, from offset, into buffer and
// returns how many were copied (0 on any failure). flags and reserved must
// be 0.
LUMENO_PLATFORM_API int SMR_Read(int region, int offset, void* buffer, int bytes, int flags,
                                 int reserved);

// The writing side, for a companion application and for tests: replaces
// region's block with bytes bytes of data and raises the write event. 1 on
// success, 0 when the region is not open or the block is too large.
LUMENO_PLATFORM_API int SMR_Write(int region, const void* data, int bytes);

}  // extern "C"
