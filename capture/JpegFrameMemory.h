// Memory for a libjpeg decompressor that is kept across frames. libjpeg's own
// manager mallocs its per-image pools for every image and frees them at the
// image's end; this one serves them from a block kept from frame to frame, so
// once the block has grown to what a frame needs, decoding allocates nothing.
//
// It also ends each frame's tables: libjpeg keeps quantisation and Huffman
// tables from one image to the next (for abbreviated streams), which would
// let a frame that lacks a table decode with the one the frame before it
// defined.
#pragma once

#include <cstddef>
#include <cstdio>
#include <memory>
#include <vector>

// After cstdio: jpeglib.h uses FILE and size_t without including them.
#include <jpeglib.h>

namespace lumeno::capture {

// Bump allocation from one block between rewinds. What does not fit comes from
// blocks of its own until the next rewind, which then grows the block to hold
// all of it.
class FrameArena {
 public:
  // Zeroed, 64-byte aligned; nullptr only when memory runs out.
  void* Take(size_t bytes);
  // Forgets everything taken.
  void Rewind();
  size_t Capacity() const { return main_.size; }

 private:
  struct Block {
    std::unique_ptr<std::byte[]> storage;
    std::byte* data = nullptr;  // storage aligned to 64
    size_t size = 0;
  };
  static Block MakeBlock(size_t size);

  Block main_;
  size_t used_ = 0;
  std::vector<Block> overflow_;
  size_t overflowBytes_ = 0;
};

class JpegFrameMemory {
 public:
  JpegFrameMemory() = default;
  JpegFrameMemory(const JpegFrameMemory&) = delete;
  JpegFrameMemory& operator=(const JpegFrameMemory&) = delete;

  // Takes over the memory manager of a decompressor just created, until
  // jpeg_destroy_decompress hands it back to libjpeg. This object must
  // outlive the decompressor's use and stay where it is.
  void Install(j_decompress_ptr info);

  // Clears the decompressor's table slots and frees their memory: call
  // before and after each frame, outside any decode.
  void ForgetTables(j_decompress_ptr info);

  // The bytes the image pool's block holds, for tests.
  size_t ImageCapacity() const { return image_.Capacity(); }

 private:
  struct Manager {
    jpeg_memory_mgr pub;  // first: libjpeg sees only this
    JpegFrameMemory* owner;
  };
  static JpegFrameMemory& Of(j_common_ptr info);
  void* Allocate(j_common_ptr info, int pool, size_t bytes);
  void* AllocateFromLibrary(j_common_ptr info, size_t bytes);

  template <typename Control>
  static Control* RequestVirtual(j_common_ptr info, int pool, JDIMENSION width, JDIMENSION rows,
                                 JDIMENSION maxAccess, Control*& list);

  static void* AllocSmall(j_common_ptr info, int pool, size_t bytes);
  static JSAMPARRAY AllocSampleRows(j_common_ptr info, int pool, JDIMENSION samplesPerRow,
                                    JDIMENSION rows);
  static JBLOCKARRAY AllocBlockRows(j_common_ptr info, int pool, JDIMENSION blocksPerRow,
                                    JDIMENSION rows);
  static jvirt_sarray_ptr RequestVirtualSamples(j_common_ptr info, int pool, boolean preZero,
                                                JDIMENSION samplesPerRow, JDIMENSION rows,
                                                JDIMENSION maxAccess);
  static jvirt_barray_ptr RequestVirtualBlocks(j_common_ptr info, int pool, boolean preZero,
                                               JDIMENSION blocksPerRow, JDIMENSION rows,
                                               JDIMENSION maxAccess);
  static void RealizeVirtualArrays(j_common_ptr info);
  static JSAMPARRAY AccessVirtualSamples(j_common_ptr info, jvirt_sarray_ptr array,
                                         JDIMENSION startRow, JDIMENSION rows, boolean writable);
  static JBLOCKARRAY AccessVirtualBlocks(j_common_ptr info, jvirt_barray_ptr array,
                                         JDIMENSION startRow, JDIMENSION rows, boolean writable);
  static void FreePool(j_common_ptr info, int pool);
  static void SelfDestruct(j_common_ptr info);

  Manager manager_{};
  jpeg_memory_mgr* library_ = nullptr;  // libjpeg's own manager, for the permanent pool
  FrameArena image_;
  FrameArena tables_;
  jvirt_sarray_ptr sampleArrays_ = nullptr;
  jvirt_barray_ptr blockArrays_ = nullptr;
};

}  // namespace lumeno::capture
