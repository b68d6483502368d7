/*
 * Tests AviReader on files from AviWriter, from GStreamer's avimux and from a fuzzing corpus.
 * Where the content is known, a test writes a file into a TempDir, opens it and compares the
 * headers and the result of ReadAllSamples with what went in. The index and damage tests load a
 * good file into memory, let Locate find the offsets of its fields, and hand a copy to a lambda
 * that patches it, mostly through Put32. Those offsets describe the unpatched bytes, so a lambda
 * that cuts or inserts bytes may afterwards use just the offsets that lie before the change.
 */
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "FileBytes.h"
#include "GstAviReadBack.h"
#include "TempDir.h"
#include "platform/avi.h"

namespace fs = std::filesystem;
using lumeno::platform::AviBitmapFormat;
using lumeno::platform::AviReader;
using lumeno::platform::AviStreamHeader;
using lumeno::platform::AviWriter;
using lumeno::platform::MakeFourCC;
using lumeno::test::Le32;
using lumeno::test::ParseRiff;
using lumeno::test::ReadAviWithGStreamer;
using lumeno::test::ReadFileBytes;
using lumeno::test::RiffChunk;
using lumeno::test::TempDir;

namespace {

// YUY2 packs two pixels into four bytes, so a picture takes width * height * 2 bytes; the sample
// sizes in the YUY2 cases follow from that.
constexpr uint32_t kYuy2 = MakeFourCC('Y', 'U', 'Y', '2');
using Bytes = std::vector<uint8_t>;

// Gives each sample its own bytes: the seed shifts the whole run, so samples returned in the wrong
// order do not compare equal. The i >> 9 term breaks the 256-byte period that i * 7 alone would
// have. With seed 1, byte 0 is 53 and byte 512 is 54, so data read from a wrong block shows up
// too.
Bytes Pattern(size_t bytes, int seed) {
  Bytes v(bytes);
  for (size_t i = 0; i < bytes; ++i) v[i] = static_cast<uint8_t>(i * 7 + seed * 53 + (i >> 9));
  return v;
}

// Truncates first, because the table tests reuse one file name and a shorter case must not keep
// the tail of a longer one. The stream is flushed and closed on return, before the reader opens
// the path.
void WriteFileBytes(const fs::path& path, const Bytes& b) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// Stores v in little-endian order, as RIFF does: 0x00000102 becomes 02 01 00 00. The use of at()
// makes an offset past the end throw instead of writing outside the vector.
void Put32(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.at(at + i) = static_cast<uint8_t>(v >> (8 * i));
}

// A file from our writer with the given samples.
bool WriteAvi(const fs::path& path, const AviStreamHeader& h, const AviBitmapFormat& f,
              const std::vector<Bytes>& samples) {
  // Samples are all written as key frames, which the IsKeyFrame check in the first test relies on.
  // Close is called explicitly so that its result reaches the caller; on an early return the
  // destructor ends the file.
  AviWriter w;
  if (!w.Open(path.string(), h, f)) return false;
  for (const Bytes& s : samples)
    if (!w.WriteSample(s.data(), static_cast<uint32_t>(s.size()), true)) return false;
  return w.Close();
}

// Returns an empty vector as soon as one read fails, so a caller has to compare the result with
// the expected samples or count to notice a failure. For a file without samples, empty is the
// correct answer.
std::vector<Bytes> ReadAllSamples(AviReader& r) {
  std::vector<Bytes> out;
  for (uint32_t i = 0; i < r.SampleCount(); ++i) {
    Bytes b(r.SampleBytes(i));
    uint32_t got = 0;
    if (!r.ReadSample(i, b.data(), static_cast<uint32_t>(b.size()), &got)) return {};
    // Cut to the count the reader reported, so a read shorter than SampleBytes promised gives a
    // sample of the wrong size and fails the comparison.
    b.resize(got);
    out.push_back(std::move(b));
  }
  return out;
}

AviStreamHeader Yuy2Header(uint32_t rate) {
  AviStreamHeader h;
  h.handler = kYuy2;
  h.rate = rate;
  return h;
}

// The size of the picture is two bytes per pixel, so 640 x 480 gives 614400.
AviBitmapFormat Yuy2Format(int width, int height) {
  AviBitmapFormat f;
  f.width = width;
  f.height = height;
  f.bitCount = 16;
  f.compression = kYuy2;
  f.imageSize = static_cast<uint32_t>(width * height * 2);
  return f;
}

// Where the pieces of a well-formed file are, found by the test's own walker.
struct Layout {
  // The names ending in SizeAt point at a 32-bit size field, while strhAt, strfAt and idx1At point
  // at the first data byte after the chunk's 8-byte header. All are offsets from the start of the
  // file.
  size_t riffSizeAt, hdrlSizeAt, strhAt, strfAt, moviSizeAt, moviCodeAt, idx1At, idx1Count;
  size_t firstSampleAt;  // of the first chunk header in movi
};

// Returns all zeros when a needed part is not found. Callers therefore assert idx1Count before
// they patch anything, since a zero offset would make them write over the RIFF header.
Layout Locate(const Bytes& b) {
  Layout l{};
  const auto riff = ParseRiff(b);
  if (!riff) return l;
  const RiffChunk* hdrl = riff->Find("hdrl");
  const RiffChunk* strl = hdrl ? hdrl->Find("strl") : nullptr;
  const RiffChunk* movi = riff->Find("movi");
  const RiffChunk* idx1 = riff->Find("idx1");
  if (!hdrl || !strl || !movi || !idx1) return l;
  l.riffSizeAt = 4;
  // For a list, dataAt is the position of its four-character type, and the size field lies in the
  // four bytes before it.
  l.hdrlSizeAt = hdrl->dataAt - 4;
  l.strhAt = strl->Find("strh")->dataAt;
  l.strfAt = strl->Find("strf")->dataAt;
  l.moviSizeAt = movi->dataAt - 4;
  l.moviCodeAt = movi->dataAt;
  l.idx1At = idx1->dataAt;
  // An index entry takes 16 bytes: chunk id, flags, offset and size, four bytes each.
  l.idx1Count = idx1->size / 16;
  // Skips the 'movi' type code; the first chunk header follows it directly.
  l.firstSampleAt = movi->dataAt + 4;
  return l;
}

// Runs a pipeline to its end; empty on success, else GStreamer's message.
std::string RunPipeline(const std::string& launchLine) {
  GError* err = nullptr;
  if (!gst_init_check(nullptr, nullptr, &err)) {
    std::string text = err ? err->message : "gst_init failed";
    g_clear_error(&err);
    return text;
  }
  GstElement* pipeline = gst_parse_launch(launchLine.c_str(), &err);
  // gst_parse_launch can return a pipeline and set an error as well, so either sign counts as
  // failure and the pipeline is still released.
  if (pipeline == nullptr || err != nullptr) {
    std::string text = err ? err->message : "pipeline not made";
    g_clear_error(&err);
    if (pipeline) gst_object_unref(pipeline);
    return text;
  }
  gst_element_set_state(pipeline, GST_STATE_PLAYING);
  GstBus* bus = gst_element_get_bus(pipeline);
  // Waits for end of stream and not just for the last frame, since avimux writes the index and
  // corrects its headers at that point. The 30 second limit turns a stuck pipeline into a test
  // failure; the call then returns null.
  GstMessage* m = gst_bus_timed_pop_filtered(
      bus, 30 * GST_SECOND, static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
  std::string text;
  if (m == nullptr) {
    text = "pipeline did not finish";
  } else if (GST_MESSAGE_TYPE(m) == GST_MESSAGE_ERROR) {
    GError* e = nullptr;
    gst_message_parse_error(m, &e, nullptr);
    text = e ? e->message : "error";
    g_clear_error(&e);
  }
  if (m) gst_message_unref(m);
  gst_object_unref(bus);
  // An element has to be in the NULL state before its last reference goes. This also makes
  // filesink close the file before the caller opens it.
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(pipeline);
  return text;
}

// Round trip through our own writer and reader. The sample data is plain Pattern output even in
// the MJPEG case, as the container code has no need to decode it.
TEST(AviReader_WriterFiles, readsEveryFieldAndSampleBack) {
  struct Case {
    const char* name;
    AviStreamHeader header;
    AviBitmapFormat format;
    std::vector<size_t> sampleBytes;
  };
  AviStreamHeader ntsc = Yuy2Header(30000);
  ntsc.scale = 1001;
  ntsc.quality = 7500;
  // Frame edges are signed 16-bit values in the file, so the negative one catches a reader that
  // does not extend the sign.
  ntsc.frameRight = 64;
  ntsc.frameBottom = -3;
  AviBitmapFormat mjpeg = Yuy2Format(320, 240);
  mjpeg.compression = MakeFourCC('M', 'J', 'P', 'G');
  mjpeg.bitCount = 24;
  // A negative height means rows stored from the top down. The sign has to survive the round trip,
  // while the samples hold 8 * 4 * 2 = 64 bytes.
  AviBitmapFormat topDown = Yuy2Format(8, -4);
  const Case cases[] = {
      {"yuy2 640x480 at 60", Yuy2Header(60), Yuy2Format(640, 480), {614400, 614400, 614400}},
      {"ntsc rate, one sample", ntsc, Yuy2Format(64, 48), {6144}},
      {"mjpeg, odd sizes need padding", Yuy2Header(25), mjpeg, {1, 777, 0, 4096, 3}},
      {"top-down rows", Yuy2Header(15), topDown, {64, 64}},
      {"no samples", Yuy2Header(60), Yuy2Format(640, 480), {}},
  };
  TempDir tmp;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Bytes> samples;
    for (size_t i = 0; i < c.sampleBytes.size(); ++i)
      samples.push_back(Pattern(c.sampleBytes[i], static_cast<int>(i)));
    const fs::path file = tmp.path() / "w.avi";
    ASSERT_TRUE(WriteAvi(file, c.header, c.format, samples));
    AviReader r;
    ASSERT_TRUE(r.Open(file.string())) << r.LastErrorText();
    EXPECT_EQ(r.StreamNumber(), 0u);
    EXPECT_EQ(r.StreamHeader().type, MakeFourCC('v', 'i', 'd', 's'));
    EXPECT_EQ(r.StreamHeader().handler, c.header.handler);
    EXPECT_EQ(r.StreamHeader().rate, c.header.rate);
    EXPECT_EQ(r.StreamHeader().scale, c.header.scale);
    EXPECT_EQ(r.StreamHeader().quality, c.header.quality);
    EXPECT_EQ(r.StreamHeader().frameRight, c.header.frameRight);
    EXPECT_EQ(r.StreamHeader().frameBottom, c.header.frameBottom);
    EXPECT_EQ(r.Format().width, c.format.width);
    EXPECT_EQ(r.Format().height, c.format.height);
    EXPECT_EQ(r.Format().bitCount, c.format.bitCount);
    EXPECT_EQ(r.Format().compression, c.format.compression);
    EXPECT_EQ(r.Format().imageSize, c.format.imageSize);
    // The writer adds an idx1 chunk even without samples, but with no entries in it the reader
    // does not count as indexed by it.
    EXPECT_EQ(r.IndexedByIdx1(), !samples.empty());
    ASSERT_EQ(r.SampleCount(), samples.size());
    for (uint32_t i = 0; i < r.SampleCount(); ++i) EXPECT_TRUE(r.IsKeyFrame(i));
    EXPECT_EQ(ReadAllSamples(r), samples);
  }
}

// Reads files that our writer had no part in, so a mistake shared by AviWriter and AviReader
// cannot hide. The expected frames come from GStreamer reading the same file, and that reading is
// asserted first to keep its failures apart from the reader's.
TEST(AviReader_GStreamerFiles, readsAvimuxOutputExactly) {
  struct Case {
    int frames;
    int width;
    int height;
    const char* pattern;
  };
  const Case cases[] = {
      {1, 64, 48, "smpte"}, {5, 64, 48, "ball"}, {12, 64, 48, "snow"}, {3, 30, 20, "gradient"}};
  TempDir tmp;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.frames) + " frames of " + c.pattern);
    const fs::path file = tmp.path() / "gst.avi";
    const std::string error = RunPipeline(
        "videotestsrc num-buffers=" + std::to_string(c.frames) + " pattern=" + c.pattern +
        " ! video/x-raw,format=YUY2,width=" + std::to_string(c.width) + ",height=" +
        std::to_string(c.height) + ",framerate=30/1 ! avimux ! filesink location=" + file.string());
    ASSERT_EQ(error, "");
    const auto reference = ReadAviWithGStreamer(file.string());
    ASSERT_EQ(reference.error, "");
    ASSERT_EQ(reference.frames.size(), static_cast<size_t>(c.frames));

    AviReader r;
    ASSERT_TRUE(r.Open(file.string())) << r.LastErrorText();
    EXPECT_EQ(r.Format().width, c.width);
    EXPECT_EQ(r.Format().height, c.height);
    EXPECT_EQ(r.Format().bitCount, 16);
    EXPECT_EQ(r.Format().compression, kYuy2);
    // A muxer may store 30 frames per second as any rate and scale with that quotient, so the two
    // fields are not compared singly.
    EXPECT_EQ(static_cast<double>(r.StreamHeader().rate) / r.StreamHeader().scale, 30.0);
    EXPECT_TRUE(r.IndexedByIdx1());
    const std::vector<Bytes> samples = ReadAllSamples(r);
    ASSERT_EQ(samples.size(), reference.frames.size());
    for (size_t i = 0; i < samples.size(); ++i) {
      // Even at 30 pixels wide no row padding is due: 30 * 2 = 60 bytes is already a multiple of
      // four, and the 30 x 20 frame has 1200.
      EXPECT_EQ(samples[i].size(), static_cast<size_t>(c.width * c.height * 2));
      EXPECT_EQ(samples[i], reference.frames[i]) << "frame " << i;
    }
  }
}

// Rewrites a writer's file: absolute index offsets, no index, an index that
// names other streams only, or samples grouped in 'rec ' lists.
TEST(AviReader_IndexForms, giveTheSameSamples) {
  TempDir tmp;
  const fs::path original = tmp.path() / "o.avi";
  // The middle sample has an odd size, so finding the third one depends on skipping the pad byte.
  // The chunk headers lie at 4, 4 + 8 + 100 = 112 and 112 + 8 + 33 + 1 = 154, counted from the
  // 'movi' code.
  const std::vector<Bytes> samples = {Pattern(100, 1), Pattern(33, 2), Pattern(100, 3)};
  ASSERT_TRUE(WriteAvi(original, Yuy2Header(60), Yuy2Format(10, 5), samples));
  const Bytes base = ReadFileBytes(original);
  const Layout l = Locate(base);
  ASSERT_EQ(l.idx1Count, samples.size());

  struct Case {
    const char* name;
    // Takes the bytes by value, so each case starts from an untouched copy of base.
    std::function<Bytes(Bytes)> rewrite;
    bool fromIdx1;
  };
  const Case cases[] = {
      {"movi-relative offsets", [](Bytes b) { return b; }, true},
      {"absolute offsets",
       [&](Bytes b) {
         // The offset is the third field of an entry, hence + 8. Adding the position of the 'movi'
         // code turns 4, 112 and 154 into offsets from the start of the file, the other form found
         // in AVI files.
         for (size_t i = 0; i < l.idx1Count; ++i)
           Put32(b, l.idx1At + i * 16 + 8,
                 Le32(b, l.idx1At + i * 16 + 8) + static_cast<uint32_t>(l.moviCodeAt));
         return b;
       },
       true},
      {"no idx1",
       [&](Bytes b) {
         // Cuts at the idx1 chunk header, 8 bytes before its data. The RIFF size must shrink with
         // it, or the file would count as damaged.
         b.resize(l.idx1At - 8);
         Put32(b, l.riffSizeAt, static_cast<uint32_t>(b.size() - 8));
         return b;
       },
       false},
      {"idx1 of another stream only",
       [&](Bytes b) {
         // Changes the stream digits of the id from '00' to '01'. The index stays well formed but
         // lists nothing for stream 0, so the samples have to be found by walking movi.
         for (size_t i = 0; i < l.idx1Count; ++i) b[l.idx1At + i * 16 + 1] = '1';
         return b;
       },
       false},
      {"samples in a rec list, no idx1",
       [&](Bytes b) {
         b.resize(l.idx1At - 8);
         // Measured before the insertion. The three padded chunks take 108 + 42 + 108 = 258 bytes,
         // so the new list gets size 262 with its type code, and movi grows by the 12 bytes of the
         // list header. The size fields patched here all lie at or before the insertion point, or
         // inside the new header, so their offsets still hold.
         const uint32_t moviData = static_cast<uint32_t>(b.size() - l.firstSampleAt);
         const Bytes rec = {'L', 'I', 'S', 'T', 0, 0, 0, 0, 'r', 'e', 'c', ' '};
         b.insert(b.begin() + static_cast<long>(l.firstSampleAt), rec.begin(), rec.end());
         Put32(b, l.firstSampleAt + 4, moviData + 4);
         Put32(b, l.moviSizeAt, Le32(b, l.moviSizeAt) + 12);
         Put32(b, l.riffSizeAt, static_cast<uint32_t>(b.size() - 8));
         return b;
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = tmp.path() / "r.avi";
    WriteFileBytes(file, c.rewrite(base));
    AviReader r;
    ASSERT_TRUE(r.Open(file.string())) << r.LastErrorText();
    EXPECT_EQ(r.IndexedByIdx1(), c.fromIdx1);
    EXPECT_EQ(ReadAllSamples(r), samples);
  }
}

// Each row damages one thing in a good file, and Open must refuse it with EBADMSG, which tells bad
// content apart from system errors such as ENOENT.
TEST(AviReader_Malformed, failsWithReasonAndReadsNothingOutside) {
  TempDir tmp;
  const fs::path original = tmp.path() / "o.avi";
  const std::vector<Bytes> samples = {Pattern(80, 1), Pattern(80, 2)};
  ASSERT_TRUE(WriteAvi(original, Yuy2Header(60), Yuy2Format(8, 5), samples));
  const Bytes base = ReadFileBytes(original);
  const Layout l = Locate(base);
  ASSERT_EQ(l.idx1Count, 2u);
  // Captures n by value because the returned lambda outlives this call, and never makes the file
  // longer. The sizes in the headers stay as they were, so they now promise more than the file
  // holds.
  const auto truncateTo = [](size_t n) {
    return [n](Bytes b) {
      b.resize(std::min(n, b.size()));
      return b;
    };
  };
  const auto dropIdx1 = [&](Bytes b) {
    b.resize(l.idx1At - 8);
    Put32(b, l.riffSizeAt, static_cast<uint32_t>(b.size() - 8));
    return b;
  };

  struct Case {
    const char* name;
    std::function<Bytes(Bytes)> damage;
    int error;
  };
  const Case cases[] = {
      {"empty file", truncateTo(0), EBADMSG},
      {"cut inside the RIFF header", truncateTo(11), EBADMSG},
      {"only the RIFF header", truncateTo(12), EBADMSG},
      {"cut inside the header list", truncateTo(l.strfAt + 10), EBADMSG},
      {"cut inside a sample", truncateTo(l.firstSampleAt + 30), EBADMSG},
      {"cut inside the index", truncateTo(l.idx1At + 20), EBADMSG},
      {"not RIFF",
       [](Bytes b) {
         b[0] = 'X';
         return b;
       },
       EBADMSG},
      {"RIFF of another form",
       [](Bytes b) {
         b[8] = 'W';
         return b;
       },
       EBADMSG},
      {"RIFF size past the end",
       [&](Bytes b) {
         // The right value is the file size less 8, so this one reaches 8 bytes past the end.
         Put32(b, l.riffSizeAt, static_cast<uint32_t>(b.size()));
         return b;
       },
       EBADMSG},
      {"RIFF size near 4 GiB",
       [&](Bytes b) {
         // Adding the 8 header bytes gives exactly 2^32, which wraps to 0 in 32-bit arithmetic and
         // would then look like an end inside the file.
         Put32(b, l.riffSizeAt, 0xFFFFFFF8u);
         return b;
       },
       EBADMSG},
      {"header list size past the file",
       [&](Bytes b) {
         Put32(b, l.hdrlSizeAt, 0x7FFFFFFFu);
         return b;
       },
       EBADMSG},
      {"stream header too short",
       [&](Bytes b) {
         Put32(b, l.strhAt - 4, 20);
         return b;
       },
       EBADMSG},
      {"no video stream",
       [&](Bytes b) {
         Put32(b, l.strhAt, MakeFourCC('a', 'u', 'd', 's'));
         return b;
       },
       EBADMSG},
      {"width zero",
       [&](Bytes b) {
         Put32(b, l.strfAt + 4, 0);
         return b;
       },
       EBADMSG},
      {"width huge",
       [&](Bytes b) {
         // At two bytes per pixel a row would need 0x80000000 bytes, one more than a signed 32-bit
         // value can hold.
         Put32(b, l.strfAt + 4, 0x40000000u);
         return b;
       },
       EBADMSG},
      {"height most negative",
       [&](Bytes b) {
         // The lowest 32-bit integer has no positive counterpart, so it cannot be negated to get a
         // row count.
         Put32(b, l.strfAt + 8, 0x80000000u);
         return b;
       },
       EBADMSG},
      {"movi size past the RIFF",
       [&](Bytes b) {
         Put32(b, l.moviSizeAt, 0x10000000u);
         return b;
       },
       EBADMSG},
      {"no movi list",
       [&](Bytes b) {
         // The list stays well formed, but its type now reads 'novi'.
         b[l.moviCodeAt] = 'n';
         return b;
       },
       EBADMSG},
      {"index offset past the end",
       [&](Bytes b) {
         Put32(b, l.idx1At + 16 + 8, 0x00FFFFF0u);
         return b;
       },
       EBADMSG},
      {"first index offset at no chunk",
       [&](Bytes b) {
         // The right value is 4. Taken from the 'movi' code, 6 points into the middle of a chunk
         // header; taken from the file start, it lies inside the RIFF size field.
         Put32(b, l.idx1At + 8, 6);
         return b;
       },
       EBADMSG},
      {"index size larger than its chunk",
       [&](Bytes b) {
         // One byte more than the 80 in the chunk header. It would still end inside the file, so a
         // check against the file size alone would miss it.
         Put32(b, l.idx1At + 12, 81);
         return b;
       },
       EBADMSG},
      {"index size near 4 GiB",
       [&](Bytes b) {
         // The second chunk lies at offset 4 + 8 + 80 = 92. In 32 bits, 92 + 8 + 0xFFFFFFF0 wraps
         // to 84, which looks in range.
         Put32(b, l.idx1At + 16 + 12, 0xFFFFFFF0u);
         return b;
       },
       EBADMSG},
      {"idx1 size past the file",
       [&](Bytes b) {
         Put32(b, l.idx1At - 4, 0x01000000u);
         return b;
       },
       EBADMSG},
      {"sample chunk size lying, no idx1",
       [&](Bytes b) {
         // Without the index the reader has to trust the chunk headers in movi, so the false size
         // of 1 MiB is met during that walk. The sample offset lies before the cut and stays
         // valid.
         b = dropIdx1(b);
         Put32(b, l.firstSampleAt + 4, 0x00100000u);
         return b;
       },
       EBADMSG},
      {"list too short for its type",
       [&](Bytes b) {
         // A list needs at least four bytes for its type code.
         Put32(b, l.hdrlSizeAt, 2);
         return b;
       },
       EBADMSG},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = tmp.path() / "bad.avi";
    WriteFileBytes(file, c.damage(base));
    AviReader r;
    EXPECT_FALSE(r.Open(file.string()));
    EXPECT_EQ(r.LastError(), c.error) << r.LastErrorText();
    EXPECT_STRNE(r.LastErrorText(), "");
    // A failed Open must leave no half-loaded state behind, neither an open file nor samples
    // parsed before the damage was met.
    EXPECT_FALSE(r.IsOpen());
    EXPECT_EQ(r.SampleCount(), 0u);
  }
}

TEST(AviReader_ReadSample, refusesSmallBufferAndIndexPastTheEnd) {
  TempDir tmp;
  const fs::path file = tmp.path() / "s.avi";
  ASSERT_TRUE(WriteAvi(file, Yuy2Header(60), Yuy2Format(4, 4), {Pattern(32, 1)}));
  AviReader r;
  ASSERT_TRUE(r.Open(file.string()));
  // The fill value shows whether a refused read touched the buffer. One byte too few must leave
  // all 32 as they were, not deliver 31 bytes of the sample.
  Bytes buffer(32, 0xEE);
  EXPECT_FALSE(r.ReadSample(0, buffer.data(), 31));
  EXPECT_EQ(r.LastError(), ENOBUFS);
  EXPECT_EQ(buffer, Bytes(32, 0xEE));
  EXPECT_FALSE(r.ReadSample(1, buffer.data(), 32));
  EXPECT_EQ(r.LastError(), ERANGE);
  // The earlier refusals must not stick: a correct call on the same reader still succeeds.
  EXPECT_TRUE(r.ReadSample(0, buffer.data(), 32));
  EXPECT_EQ(buffer, Pattern(32, 1));
  r.Close();
  EXPECT_FALSE(r.ReadSample(0, buffer.data(), 32));
  EXPECT_EQ(r.LastError(), EBADF);
}

TEST(AviReader_Open, missingFileFailsAndReopenReplacesFile) {
  TempDir tmp;
  AviReader r;
  EXPECT_FALSE(r.Open((tmp.path() / "none.avi").string()));
  EXPECT_EQ(r.LastError(), ENOENT);
  const fs::path a = tmp.path() / "a.avi";
  const fs::path b = tmp.path() / "b.avi";
  ASSERT_TRUE(WriteAvi(a, Yuy2Header(60), Yuy2Format(2, 2), {Pattern(8, 1), Pattern(8, 2)}));
  ASSERT_TRUE(WriteAvi(b, Yuy2Header(30), Yuy2Format(4, 2), {Pattern(16, 3)}));
  ASSERT_TRUE(r.Open(a.string()));
  // Opened without a Close in between. One sample at rate 30 shows that nothing of the first file,
  // which had two samples at rate 60, is left.
  ASSERT_TRUE(r.Open(b.string()));
  EXPECT_EQ(r.StreamHeader().rate, 30u);
  EXPECT_EQ(ReadAllSamples(r), std::vector<Bytes>{Pattern(16, 3)});
}

// The fuzzer's seeds and whatever it found worth keeping: each one either
// opens with every sample readable or fails with a reason.
TEST(AviReader_Corpus, everyFileOpensCleanlyOrFailsWithReason) {
  size_t files = 0;
  size_t opened = 0;
  // Found from the path of this source file as given to the compiler, going up from
  // tests/platform, so the source tree must still be there when the test runs.
  const fs::path corpus = fs::path(__FILE__).parent_path() / "../../fuzz/corpus/avi";
  for (const auto& entry : fs::directory_iterator(corpus)) {
    if (!entry.is_regular_file()) continue;
    SCOPED_TRACE(entry.path().filename().string());
    ++files;
    AviReader r;
    if (!r.Open(entry.path().string())) {
      EXPECT_STRNE(r.LastErrorText(), "");
      continue;
    }
    ++opened;
    const uint64_t fileBytes = fs::file_size(entry.path());
    // Summed in 64 bits so that large sample sizes cannot wrap. The limit also rules out an index
    // that names the same bytes again and again until the samples add up to more than the file.
    uint64_t total = 0;
    for (uint32_t i = 0; i < r.SampleCount(); ++i) total += r.SampleBytes(i);
    EXPECT_LE(total, fileBytes);
    // ReadAllSamples gives an empty result on a failed read, so one unreadable sample makes the
    // counts differ.
    EXPECT_EQ(ReadAllSamples(r).size(), r.SampleCount());
  }
  // Without these minimums an empty folder, or a reader that refuses everything, would pass.
  EXPECT_GE(files, 4u);
  EXPECT_GE(opened, 2u);
}

}  // namespace
