/*
 * Turns one JPEG sample into packed YUY2 through a single libjpeg decompressor that serves frame
 * after frame. Decode checks the arguments and the sample's start, DecodePlanes sets the jump
 * target and runs DecodeFrame beneath it, and PackYuy2 writes to the caller's buffer only after
 * the whole image has decoded. During a decode, Session's callbacks turn errors, warnings and
 * excess scans into a jump back to DecodePlanes. EndFrame runs after success and failure alike, so
 * the decompressor is ready for the next sample.
 */
#include "MjpegDecoder.h"

#include <jerror.h>

#include <csetjmp>
#include <memory>

#include "JpegFrameMemory.h"

namespace lumeno::capture {

namespace {

// A hostile progressive stream of many tiny scans could take seconds.
constexpr int kMaxScans = 500;

constexpr JOCTET kEndOfImage[2] = {0xFF, JPEG_EOI};

// Integer division drops the remainder: 1080 with step 16 gives 1095 / 16 = 68, times 16 = 1088. A
// multiple of step stays as it is.
size_t RoundUp(size_t value, size_t step) { return (value + step - 1) / step * step; }

inline unsigned short Pair(uint8_t luma, uint8_t chroma) {
  return static_cast<unsigned short>(luma | (chroma << 8));
}

// Chroma of pair k of a row, for chroma shared by `horizontal` luma columns.
inline uint8_t ChromaForPair(const uint8_t* row, int k, int horizontal) {
  // k counts pairs of luma columns. With one chroma sample per column the pair's two are averaged,
  // halves rounding up: 100 and 103 give 204 >> 1 = 102. With one per four columns, pairs 0 and 1
  // both read row[0].
  switch (horizontal) {
    case 1:
      return static_cast<uint8_t>((row[2 * k] + row[2 * k + 1] + 1) >> 1);
    case 4:
      return row[k >> 1];
    default:
      return row[k];
  }
}

}  // namespace

// One libjpeg decompressor for the decoder's life. Errors and warnings both
// leave through the jump: a warning (corrupt data, a stream that ends early)
// refuses the frame just as an error does.
struct MjpegDecoder::Session {
  struct Errors {
    jpeg_error_mgr pub;  // first: libjpeg sees only this
    std::jmp_buf jump;
  };

  jpeg_decompress_struct info{};
  Errors errors{};
  jpeg_source_mgr source{};
  jpeg_progress_mgr progress{};
  JpegFrameMemory memory;

  // libjpeg requires that error_exit does not return, which the jump ensures. The cast back to
  // Errors holds only while pub is its first member.
  [[noreturn]] static void Leave(j_common_ptr common) {
    std::longjmp(reinterpret_cast<Errors*>(common->err)->jump, 1);
  }
  static void OnMessage(j_common_ptr common, int level) {
    // libjpeg gives warnings level -1 and trace messages 0 or more, so traces pass without effect.
    if (level < 0) Leave(common);
  }
  static void Silent(j_common_ptr) {}
  static void OnProgress(j_common_ptr common) {
    // Scan 500 is still decoded; reaching scan 501 abandons the frame.
    if (reinterpret_cast<j_decompress_ptr>(common)->input_scan_number > kMaxScans) Leave(common);
  }
  static void StartSource(j_decompress_ptr) {}
  // The sample has ended before the image: refused.
  static boolean ReadPastEnd(j_decompress_ptr d) {
    // The whole sample is in the buffer from the start, so a request for more means that it ran
    // out. WARNMS reports at level -1, on which OnMessage jumps.
    WARNMS(d, JWRN_JPEG_EOF);
    d->src->next_input_byte = kEndOfImage;
    d->src->bytes_in_buffer = sizeof(kEndOfImage);
    return TRUE;
  }
  static void Skip(j_decompress_ptr d, long bytes) {
    if (bytes <= 0) return;
    // With 10 bytes left, a skip of 10 empties the buffer and a skip of 11 counts as a truncated
    // sample.
    if (static_cast<unsigned long>(bytes) > d->src->bytes_in_buffer) {
      ReadPastEnd(d);
      return;
    }
    d->src->next_input_byte += bytes;
    d->src->bytes_in_buffer -= static_cast<size_t>(bytes);
  }
  static void EndSource(j_decompress_ptr) {}

  // False when libjpeg could not make the decompressor.
  bool Create() {
    // The error handlers must be in place before jpeg_create_decompress, which can itself fail and
    // then lands at the setjmp below.
    info.err = jpeg_std_error(&errors.pub);
    errors.pub.error_exit = Leave;
    errors.pub.emit_message = OnMessage;
    errors.pub.output_message = Silent;
    if (setjmp(errors.jump) != 0) return false;
    jpeg_create_decompress(&info);
    memory.Install(&info);
    source.init_source = StartSource;
    source.fill_input_buffer = ReadPastEnd;
    source.skip_input_data = Skip;
    // libjpeg's stock recovery starts with a warning, so a missing restart marker refuses the
    // frame rather than being patched over.
    source.resync_to_restart = jpeg_resync_to_restart;
    source.term_source = EndSource;
    info.src = &source;
    progress.progress_monitor = OnProgress;
    info.progress = &progress;
    return true;
  }
  ~Session() {
    // This body runs before the members are destroyed, so memory, which Install made the manager,
    // still exists while libjpeg tears down.
    if (info.mem != nullptr) jpeg_destroy_decompress(&info);
  }
};

MjpegDecoder::MjpegDecoder() : session_(std::make_unique<Session>()) {
  if (!session_->Create()) session_.reset();
}

MjpegDecoder::~MjpegDecoder() = default;

bool MjpegDecoder::StartsWithQuantTables(const uint8_t* sample, size_t sampleSize) {
  return sample != nullptr && sampleSize >= 4 && sample[0] == 0xFF && sample[1] == 0xD8 &&
         sample[2] == 0xFF && sample[3] == 0xDB;
}

bool MjpegDecoder::Prepare(int width, int height) {
  // A YUY2 pair spans two columns, so an odd width has no packing.
  if (width <= 0 || height <= 0 || (width & 1) != 0) return false;
  if (width == preparedWidth_ && height == preparedHeight_) return true;
  // Room for any accepted subsampling: components are decoded in whole 8 x 8
  // blocks and whole rows of MCUs, at most 16 rows high.
  planeRows_ = RoundUp(static_cast<size_t>(height), 16);
  // Each plane gets full luma size, which 4:4:4 chroma needs: 1920 x 1080 takes 1920 * 1088 =
  // 2088960 bytes per plane.
  const size_t bytes = RoundUp(static_cast<size_t>(width), 8) * planeRows_;
  for (int c = 0; c < 3; ++c) {
    planes_[c].assign(bytes, 0);
    rows_[c].assign(planeRows_, nullptr);
  }
  preparedWidth_ = width;
  preparedHeight_ = height;
  return true;
}

// The subsamplings cameras use: 4:2:2, 4:2:0, 4:4:4, 4:4:0, 4:1:1 and grey,
// whatever sampling factors spell them.
bool MjpegDecoder::PointRowsAtPlanes(PlaneLayout* layout) {
  const jpeg_decompress_struct& info = session_->info;
  const jpeg_component_info* c = info.comp_info;
  if (info.num_components == 1 && info.jpeg_color_space == JCS_GRAYSCALE) {
    if (c[0].h_samp_factor != 1 || c[0].v_samp_factor != 1) return false;
    *layout = {static_cast<int>(c[0].width_in_blocks) * DCTSIZE, 0, 0, 0};
  } else if (info.num_components == 3 && info.jpeg_color_space == JCS_YCbCr) {
    // One layout serves both chroma planes, so their factors must agree, and luma must be a whole
    // multiple: 3 against 2 is refused.
    if (c[1].h_samp_factor != c[2].h_samp_factor || c[1].v_samp_factor != c[2].v_samp_factor ||
        c[0].h_samp_factor % c[1].h_samp_factor != 0 ||
        c[0].v_samp_factor % c[1].v_samp_factor != 0)
      return false;
    // Only the ratios matter: luma 2 x 2 with chroma 1 x 2 gives horizontal 2 and vertical 1, the
    // same as 4:2:2 spelt 2 x 1 and 1 x 1.
    const int horizontal = c[0].h_samp_factor / c[1].h_samp_factor;
    const int vertical = c[0].v_samp_factor / c[1].v_samp_factor;
    const bool known = (vertical == 1 && (horizontal == 1 || horizontal == 2 || horizontal == 4)) ||
                       (vertical == 2 && (horizontal == 1 || horizontal == 2));
    if (!known) return false;
    *layout = {static_cast<int>(c[0].width_in_blocks) * DCTSIZE,
               static_cast<int>(c[1].width_in_blocks) * DCTSIZE, horizontal, vertical};
  } else {
    return false;
  }
  for (int k = 0; k < info.num_components; ++k) {
    const size_t stride = static_cast<size_t>(c[k].width_in_blocks) * DCTSIZE;
    const size_t rows = static_cast<size_t>(info.total_iMCU_rows) *
                        static_cast<size_t>(c[k].v_samp_factor) * DCTSIZE;
    // Keeps libjpeg from writing past a plane. A luma factor of 4 makes MCU rows 32 high, so
    // height 40 needs 64 rows while planeRows_ is 48, and the frame is refused.
    if (rows > planeRows_ || stride * rows > planes_[k].size()) return false;
    for (size_t r = 0; r < rows; ++r) rows_[k][r] = planes_[k].data() + r * stride;
  }
  return true;
}

void MjpegDecoder::ReadRawRows() {
  jpeg_decompress_struct& info = session_->info;
  const JDIMENSION rowsPerCall = static_cast<JDIMENSION>(info.max_v_samp_factor) * DCTSIZE;
  JSAMPARRAY rows[3] = {};
  while (info.output_scanline < info.output_height) {
    // Each call delivers one MCU row and advances output_scanline by rowsPerCall. For 4:2:0,
    // scanline 32 is MCU row 2: luma continues at plane row 32, chroma at 16.
    const size_t mcuRow = info.output_scanline / rowsPerCall;
    for (int k = 0; k < info.num_components; ++k)
      rows[k] = rows_[k].data() + mcuRow * info.comp_info[k].v_samp_factor * DCTSIZE;
    // Zero means no progress, and looping on it would never end, so the frame is refused.
    if (jpeg_read_raw_data(&info, rows, rowsPerCall) == 0)
      Session::Leave(reinterpret_cast<j_common_ptr>(&info));
  }
}

// Runs under DecodePlanes' jump: any libjpeg error or warning leaves from
// the middle.
bool MjpegDecoder::DecodeFrame(const uint8_t* sample, size_t sampleSize, int width, int height,
                               PlaneLayout* layout) {
  jpeg_decompress_struct& info = session_->info;
  info.src->next_input_byte = sample;
  info.src->bytes_in_buffer = sampleSize;
  if (jpeg_read_header(&info, TRUE) != JPEG_HEADER_OK) return false;
  // Checked before Prepare, so a sample of the wrong size cannot resize the scratch planes.
  if (info.image_width != static_cast<JDIMENSION>(width) ||
      info.image_height != static_cast<JDIMENSION>(height))
    return false;
  if (!Prepare(width, height) || !PointRowsAtPlanes(layout)) return false;
  // jpeg_read_header resets the output options, so this must be set for each frame, after it and
  // before jpeg_start_decompress.
  info.raw_data_out = TRUE;
  jpeg_start_decompress(&info);
  ReadRawRows();
  // Reads on to the end-of-image marker, so a sample cut off after its last row is refused too.
  jpeg_finish_decompress(&info);
  return true;
}

// Nothing of a frame outlives it: neither its image memory nor its tables.
void MjpegDecoder::EndFrame() {
  // Aborting is valid at any stage and releases the image pool. It comes first because
  // ForgetTables must run outside a decode.
  jpeg_abort_decompress(&session_->info);
  session_->memory.ForgetTables(&session_->info);
}

bool MjpegDecoder::DecodePlanes(const uint8_t* sample, size_t sampleSize, int width, int height,
                                PlaneLayout* layout) {
  session_->memory.ForgetTables(&session_->info);
  // The target is valid only while this function runs, so it is set for each frame. The jump runs
  // no destructors: nothing called below may hold an owning local across a libjpeg call.
  if (setjmp(session_->errors.jump) != 0) {
    EndFrame();
    return false;
  }
  const bool decoded = DecodeFrame(sample, sampleSize, width, height, layout);
  EndFrame();
  return decoded;
}

void MjpegDecoder::PackYuy2(const PlaneLayout& layout, unsigned short* yuy2, int width,
                            int height) const {
  const int pairs = width / 2;
  if (layout.horizontal == 0) {
    for (int y = 0; y < height; ++y) {
      // Strides are whole blocks: width 642 has a stride of 648, and the last 6 columns are
      // padding that is not copied.
      const uint8_t* lumaRow = planes_[0].data() + static_cast<size_t>(y) * layout.lumaStride;
      unsigned short* out = yuy2 + static_cast<size_t>(y) * width;
      for (int x = 0; x < width; ++x) out[x] = Pair(lumaRow[x], 0x80);
    }
    return;
  }
  for (int y = 0; y < height; ++y) {
    const uint8_t* lumaRow = planes_[0].data() + static_cast<size_t>(y) * layout.lumaStride;
    // With vertical 2, rows 0 and 1 both read chroma row 0.
    const size_t chromaOffset = static_cast<size_t>(y / layout.vertical) * layout.chromaStride;
    const uint8_t* uRow = planes_[1].data() + chromaOffset;
    const uint8_t* vRow = planes_[2].data() + chromaOffset;
    unsigned short* out = yuy2 + static_cast<size_t>(y) * width;
    if (layout.horizontal == 2) {
      for (int k = 0; k < pairs; ++k) {
        out[2 * k] = Pair(lumaRow[2 * k], uRow[k]);
        out[2 * k + 1] = Pair(lumaRow[2 * k + 1], vRow[k]);
      }
    } else {
      for (int k = 0; k < pairs; ++k) {
        out[2 * k] = Pair(lumaRow[2 * k], ChromaForPair(uRow, k, layout.horizontal));
        out[2 * k + 1] = Pair(lumaRow[2 * k + 1], ChromaForPair(vRow, k, layout.horizontal));
      }
    }
  }
}

bool MjpegDecoder::Decode(const uint8_t* sample, size_t sampleSize, unsigned short* yuy2, int width,
                          int height, MjpegStartRule rule) {
  if (session_ == nullptr || sample == nullptr || yuy2 == nullptr) return false;
  // Tested before the sample's start, so a call with a bad size does not add to unusualStarts_.
  if (width <= 0 || height <= 0 || (width & 1) != 0) return false;
  if (!StartsWithQuantTables(sample, sampleSize)) {
    ++unusualStarts_;
    if (rule == MjpegStartRule::kRefuse) return false;
  }
  PlaneLayout layout;
  if (!DecodePlanes(sample, sampleSize, width, height, &layout)) return false;
  PackYuy2(layout, yuy2, width, height);
  return true;
}

bool MjpegDecoder::Decode(const uint8_t* sample, size_t sampleSize,
                          CImageFrameT<unsigned short>& frame, MjpegStartRule rule) {
  // Widened before multiplying, because a 32-bit product could wrap and pass the comparison with
  // Count().
  const int64_t elements = static_cast<int64_t>(frame.Width()) * frame.Height();
  if (frame.Data() == nullptr || elements <= 0 || elements > frame.Count()) return false;
  return Decode(sample, sampleSize, frame.Data(), frame.Width(), frame.Height(), rule);
}

}  // namespace lumeno::capture
