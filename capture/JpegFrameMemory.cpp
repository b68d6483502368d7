/*
 * Replaces the memory manager of a libjpeg decompressor with arenas that are rewound and reused,
 * so that decoding stops allocating image memory once they have grown to fit. Image memory comes
 * from image_, quantisation and Huffman tables from tables_, and other permanent requests go to
 * libjpeg's own manager, which is put back into info->mem for the length of such a call. Freeing
 * the image pool rewinds image_, while ForgetTables rewinds tables_; each rewind ends the life of
 * every pointer taken from that arena.
 */
#include "JpegFrameMemory.h"

#include <jerror.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

// The control blocks of virtual arrays; libjpeg leaves them to its manager.
// Every array lives whole in memory.
struct jvirt_sarray_control {
  // Null from the request until RealizeVirtualArrays provides the memory.
  JSAMPARRAY rows;
  JDIMENSION rowCount;
  JDIMENSION width;  // samples per row
  // The most rows a single access may ask for; RowsOf refuses more.
  JDIMENSION maxAccess;
  jvirt_sarray_ptr next;
};

struct jvirt_barray_control {
  JBLOCKARRAY rows;
  JDIMENSION rowCount;
  JDIMENSION width;  // blocks per row
  JDIMENSION maxAccess;
  jvirt_barray_ptr next;
};

namespace lumeno::capture {
namespace {

// libjpeg-turbo's SIMD code wants 32-byte alignment and may run on to the
// next 64 bytes of a sample row.
constexpr size_t kAlignment = 64;

// The next multiple of step: 641 with a step of 64 gives 704, while 640 stays 640. The sum must
// not overflow.
size_t RoundUp(size_t value, size_t step) { return (value + step - 1) / step * step; }

// An allocation call does not say what it is for, so a table is recognised by its exact size.
bool IsTable(size_t bytes) { return bytes == sizeof(JQUANT_TBL) || bytes == sizeof(JHUFF_TBL); }

[[noreturn]] void Fail(j_common_ptr info, int code) {
  info->err->msg_code = code;
  (*info->err->error_exit)(info);
  std::abort();  // error_exit never returns
}

// Room for rows x bytesPerRow, or 0 when it cannot be had.
size_t ArrayBytes(size_t rows, size_t bytesPerRow) {
  // Dividing first keeps the test itself from overflowing. The result is also 0 when a factor is
  // 0, so callers must tell the two cases apart.
  if (bytesPerRow != 0 && rows > std::numeric_limits<size_t>::max() / 2 / bytesPerRow) return 0;
  return rows * bytesPerRow;
}

// Rows [startRow, startRow + rows) of a realized virtual array.
template <typename Control>
auto RowsOf(j_common_ptr info, Control* array, JDIMENSION startRow, JDIMENSION rows) {
  // Subtracting after startRow is checked cannot wrap, whereas startRow + rows could. Of 60 rows,
  // 4 from row 56 pass and 5 do not.
  if (array->rows == nullptr || rows > array->maxAccess || startRow > array->rowCount ||
      rows > array->rowCount - startRow)
    Fail(info, JERR_BAD_VIRTUAL_ACCESS);
  return array->rows + startRow;
}

}  // namespace

// The extra 64 bytes leave room to move the start up to an aligned address: one lying 48 past a
// multiple of 64 moves by 16. A failed allocation is reported by null data.
FrameArena::Block FrameArena::MakeBlock(size_t size) {
  Block block;
  block.storage.reset(new (std::nothrow) std::byte[size + kAlignment]);
  if (block.storage == nullptr) return {};
  const auto address = reinterpret_cast<uintptr_t>(block.storage.get());
  block.data = block.storage.get() + (RoundUp(address, kAlignment) - address);
  block.size = size;
  return block;
}

// A request that no longer fits the main block gets a block of its own, so memory already handed
// out never moves. 100 bytes take up 128, and 0 bytes take up 64 so that they still get a valid
// address.
void* FrameArena::Take(size_t bytes) {
  // Leaves headroom for the rounding here and the alignment slack in MakeBlock.
  if (bytes > std::numeric_limits<size_t>::max() / 4) return nullptr;
  bytes = RoundUp(bytes == 0 ? 1 : bytes, kAlignment);
  std::byte* taken = nullptr;
  if (main_.size - used_ >= bytes) {
    taken = main_.data + used_;
    used_ += bytes;
  } else {
    Block block = MakeBlock(bytes);
    if (block.data == nullptr) return nullptr;
    taken = block.data;
    overflow_.push_back(std::move(block));
    overflowBytes_ += bytes;
  }
  // Needed on every take, since a rewound arena still holds the bytes of the previous frame.
  std::memset(taken, 0, bytes);
  return taken;
}

// Overflow is merged into a larger main block: 640000 overflow bytes with nothing used give
// 800000, so the same frame then fits without allocating. If growing fails, the old block stays
// and the next frame overflows again.
void FrameArena::Rewind() {
  if (overflowBytes_ != 0) {
    // Grown with a quarter to spare, so that a frame a little larger than
    // this one fits too.
    const size_t wanted = used_ + overflowBytes_;
    Block grown = MakeBlock(wanted + wanted / 4);
    if (grown.data != nullptr) main_ = std::move(grown);
    overflow_.clear();
    overflowBytes_ = 0;
  }
  used_ = 0;
}

// libjpeg's manager must already exist. Copying it whole keeps its data members, and only the
// methods are replaced. info and manager_ then point into this object, so it must stay where it is
// while installed.
void JpegFrameMemory::Install(j_decompress_ptr info) {
  library_ = info->mem;
  manager_.pub = *library_;
  manager_.owner = this;
  jpeg_memory_mgr& m = manager_.pub;
  m.alloc_small = AllocSmall;
  m.alloc_large = AllocSmall;
  m.alloc_sarray = AllocSampleRows;
  m.alloc_barray = AllocBlockRows;
  m.request_virt_sarray = RequestVirtualSamples;
  m.request_virt_barray = RequestVirtualBlocks;
  m.realize_virt_arrays = RealizeVirtualArrays;
  m.access_virt_sarray = AccessVirtualSamples;
  m.access_virt_barray = AccessVirtualBlocks;
  m.free_pool = FreePool;
  m.self_destruct = SelfDestruct;
  info->mem = &manager_.pub;
}

// The pointers are cleared because their memory is about to be reused. libjpeg allocates a table
// anew when its pointer is null, so no table carries over to the next frame.
void JpegFrameMemory::ForgetTables(j_decompress_ptr info) {
  for (JQUANT_TBL*& table : info->quant_tbl_ptrs) table = nullptr;
  for (JHUFF_TBL*& table : info->dc_huff_tbl_ptrs) table = nullptr;
  for (JHUFF_TBL*& table : info->ac_huff_tbl_ptrs) table = nullptr;
  tables_.Rewind();
}

// Valid only while info->mem points at manager_.pub, and only because pub lies at the very start
// of Manager.
JpegFrameMemory& JpegFrameMemory::Of(j_common_ptr info) {
  return *reinterpret_cast<Manager*>(info->mem)->owner;
}

void* JpegFrameMemory::Allocate(j_common_ptr info, int pool, size_t bytes) {
  void* memory = nullptr;
  if (pool == JPOOL_IMAGE) {
    memory = image_.Take(bytes);
  } else if (pool == JPOOL_PERMANENT) {
    // Tables are the only permanent memory libjpeg asks for while decoding;
    // anything else stays with libjpeg's own pool until the decompressor goes.
    memory = IsTable(bytes) ? tables_.Take(bytes) : AllocateFromLibrary(info, bytes);
  } else {
    Fail(info, JERR_BAD_POOL_ID);
  }
  if (memory == nullptr) Fail(info, JERR_OUT_OF_MEMORY);
  return memory;
}

void* JpegFrameMemory::AllocateFromLibrary(j_common_ptr info, size_t bytes) {
  // libjpeg's methods find their own state through info->mem.
  info->mem = library_;
  void* memory = (*library_->alloc_small)(info, JPOOL_PERMANENT, bytes);
  // Put back at once, or the next request would bypass the arenas.
  info->mem = &manager_.pub;
  return memory;
}

void* JpegFrameMemory::AllocSmall(j_common_ptr info, int pool, size_t bytes) {
  return Of(info).Allocate(info, pool, bytes);
}

JSAMPARRAY JpegFrameMemory::AllocSampleRows(j_common_ptr info, int pool, JDIMENSION samplesPerRow,
                                            JDIMENSION rows) {
  // Each row is padded, so 650 samples occupy 704 bytes and SIMD code that runs on stays within
  // the row's own memory.
  const size_t rowBytes = RoundUp(samplesPerRow, kAlignment);
  const size_t bytes = ArrayBytes(rows, rowBytes);
  // No bytes for a nonzero row count means an overflow or rows without samples; both are refused.
  if (bytes == 0 && rows != 0) Fail(info, JERR_WIDTH_OVERFLOW);
  JpegFrameMemory& self = Of(info);
  auto* pointers = static_cast<JSAMPARRAY>(self.Allocate(info, pool, rows * sizeof(JSAMPROW)));
  auto* samples = static_cast<JSAMPLE*>(self.Allocate(info, pool, bytes));
  for (JDIMENSION r = 0; r < rows; ++r) pointers[r] = samples + r * rowBytes;
  return pointers;
}

JBLOCKARRAY JpegFrameMemory::AllocBlockRows(j_common_ptr info, int pool, JDIMENSION blocksPerRow,
                                            JDIMENSION rows) {
  const size_t bytes = ArrayBytes(rows, static_cast<size_t>(blocksPerRow) * sizeof(JBLOCK));
  // Unlike sample rows, rows of zero blocks are let through.
  if (bytes == 0 && rows != 0 && blocksPerRow != 0) Fail(info, JERR_WIDTH_OVERFLOW);
  JpegFrameMemory& self = Of(info);
  auto* pointers = static_cast<JBLOCKARRAY>(self.Allocate(info, pool, rows * sizeof(JBLOCKROW)));
  auto* blocks = static_cast<JBLOCKROW>(self.Allocate(info, pool, bytes));
  for (JDIMENSION r = 0; r < rows; ++r)
    pointers[r] = blocks + static_cast<size_t>(r) * blocksPerRow;
  return pointers;
}

// Only records the request. The control block itself lies in the image arena, so the list holds
// good only until the image pool is freed.
template <typename Control>
Control* JpegFrameMemory::RequestVirtual(j_common_ptr info, int pool, JDIMENSION width,
                                         JDIMENSION rows, JDIMENSION maxAccess, Control*& list) {
  if (pool != JPOOL_IMAGE) Fail(info, JERR_BAD_POOL_ID);
  auto* array = static_cast<Control*>(Of(info).Allocate(info, pool, sizeof(Control)));
  *array = {nullptr, rows, width, maxAccess, list};
  list = array;
  return array;
}

jvirt_sarray_ptr JpegFrameMemory::RequestVirtualSamples(j_common_ptr info, int pool, boolean,
                                                        JDIMENSION samplesPerRow, JDIMENSION rows,
                                                        JDIMENSION maxAccess) {
  return RequestVirtual(info, pool, samplesPerRow, rows, maxAccess, Of(info).sampleArrays_);
}

jvirt_barray_ptr JpegFrameMemory::RequestVirtualBlocks(j_common_ptr info, int pool, boolean,
                                                       JDIMENSION blocksPerRow, JDIMENSION rows,
                                                       JDIMENSION maxAccess) {
  return RequestVirtual(info, pool, blocksPerRow, rows, maxAccess, Of(info).blockArrays_);
}

// Whole arrays, zeroed whether or not libjpeg asked for it (the arena zeroes
// what it hands out).
void JpegFrameMemory::RealizeVirtualArrays(j_common_ptr info) {
  // Arrays that already have rows are skipped, so a repeated call serves just the newer requests.
  JpegFrameMemory& self = Of(info);
  for (jvirt_sarray_ptr a = self.sampleArrays_; a != nullptr; a = a->next)
    if (a->rows == nullptr) a->rows = AllocSampleRows(info, JPOOL_IMAGE, a->width, a->rowCount);
  for (jvirt_barray_ptr a = self.blockArrays_; a != nullptr; a = a->next)
    if (a->rows == nullptr) a->rows = AllocBlockRows(info, JPOOL_IMAGE, a->width, a->rowCount);
}

// The writable flag is ignored: the caller gets the stored rows themselves, so changes need no
// writing back.
JSAMPARRAY JpegFrameMemory::AccessVirtualSamples(j_common_ptr info, jvirt_sarray_ptr array,
                                                 JDIMENSION startRow, JDIMENSION rows, boolean) {
  return RowsOf(info, array, startRow, rows);
}

JBLOCKARRAY JpegFrameMemory::AccessVirtualBlocks(j_common_ptr info, jvirt_barray_ptr array,
                                                 JDIMENSION startRow, JDIMENSION rows, boolean) {
  return RowsOf(info, array, startRow, rows);
}

// libjpeg frees the image pool when it finishes or aborts an image, which rewinds the arena
// between frames. The lists are emptied too, because their nodes lie in that arena.
void JpegFrameMemory::FreePool(j_common_ptr info, int pool) {
  JpegFrameMemory& self = Of(info);
  if (pool == JPOOL_IMAGE) {
    self.sampleArrays_ = nullptr;
    self.blockArrays_ = nullptr;
    self.image_.Rewind();
    return;
  }
  info->mem = self.library_;
  (*self.library_->free_pool)(info, pool);
  info->mem = &self.manager_.pub;
}

// info->mem is not put back, since libjpeg's manager frees itself here and library_ is unusable
// afterwards. The arenas stay with the JpegFrameMemory.
void JpegFrameMemory::SelfDestruct(j_common_ptr info) {
  JpegFrameMemory& self = Of(info);
  self.sampleArrays_ = nullptr;
  self.blockArrays_ = nullptr;
  info->mem = self.library_;
  (*self.library_->self_destruct)(info);
}

}  // namespace lumeno::capture
