// The shared-memory region component through which the companion whiteboard
// application hands over its current tool name. The application writes a
// block of bytes and raises the region's write event; the program reads the
// block once per frame. Layout and protocol: docs/companion-app.md.
//
// Regions are numbered; the program uses region 0. Region n is the POSIX
// shared-memory object "<prefix>-<effective uid>-<n>", prefix
// $LUMENO_SMR_PREFIX when set and not empty, else "LumenoBoardApp".
// Everything read from a region is outside input: sizes are checked against
// the region, so a hostile or damaged region gives empty results, never a
// read out of bounds. The region is copied, never mapped, so one that the
// other side cuts short or scribbles over (its lock included) makes calls
// fail, not the program; a region of another user, or open to other users,
// is refused.
#pragma once

#include <cstdint>

#include "platform/export.h"

extern "C" {

// Opens region (a number from 0; the shared-memory object is created, mode
// 0600, when it does not exist). 1 on success, 0 otherwise, also when an
// existing object has another size or layout. Calls nest: each SMR_Init
// wants one SMR_Uninit; the last one closes the region (the object stays for
// the other side). Every function here is thread-safe.
LUMENO_PLATFORM_API int SMR_Init(int region);
LUMENO_PLATFORM_API void SMR_Uninit(int region);

// 0 when a block was written to region since the write this process last
// consumed (the write event; this call consumes it, and so does
// SMR_ReadDataBlockInfo for the block it describes); 1 when nothing new was
// written or the region's lock stayed busy for a moment; -1 when the
// region is not open or unusable. A block written before SMR_Init counts as
// new. Never waits for more than a few milliseconds.
LUMENO_PLATFORM_API int SMR_WaitForWriteEvent(int region);

// Region 0's current block: its size in bytes (0 when empty, the region is
// not open, or the stored size is negative or larger than the region can
// hold). info (infoBytes) and extra (extraBytes), when given, receive the
// writer's process id and the block's write sequence number as text, cut to
// fit and NUL-terminated (empty when the result is 0 for a fault).
LUMENO_PLATFORM_API int SMR_ReadDataBlockInfo(void* info, int infoBytes, void* extra,
                                              int extraBytes);

// Copies up to bytes bytes of region's block, from offset, into buffer and
// returns how many were copied (0 on any failure, and when offset is at or
// past the block's end). flags and reserved must be 0. After
// SMR_ReadDataBlockInfo, reads of region 0 copy only the block it described:
// once a newer block has replaced it they copy nothing (the newer block is a
// new write event), so a caller never gets the front of one block cut to
// the size of another.
LUMENO_PLATFORM_API int SMR_Read(int region, int offset, void* buffer, int bytes, int flags,
                                 int reserved);

// The writing side, for a companion application and for tests: replaces
// region's block with bytes bytes of data (at most 4096) and raises the
// write event. 1 on success, 0 when the region is not open, the block is too
// large, the region's lock stays busy or the region was cut short.
LUMENO_PLATFORM_API int SMR_Write(int region, const void* data, int bytes);

}  // extern "C"
