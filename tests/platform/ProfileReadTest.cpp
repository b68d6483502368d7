// Reading profile files: lookups, defaults, integers, lists and encodings,
// always through real files.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "TempDir.h"
#include "TextFiles.h"
#include "platform/profile.h"

namespace fs = std::filesystem;
using lumeno::test::Bytes;
using lumeno::test::TempDir;
using lumeno::test::Utf16Bytes;
using lumeno::test::Utf8Bytes;
using lumeno::test::WriteFileBytes;

namespace {

// Writes files with known bytes and reads them back through the GetPrivateProfile functions,
// mostly from tables that pair file content with the expected result. String lookups go through
// ReadString, which also checks the returned count and the closing zero, so those rules are tested
// with each value. It needs a size of at least 1, because it looks at the character after the
// count. Lists and zero-sized buffers call the function directly, as their endings differ. The
// encoding tests compare a file with a UTF-8 twin of the same text.
std::wstring ReadString(const fs::path& file, const wchar_t* section, const wchar_t* key,
                        const wchar_t* defaultValue, uint32_t size = 256) {
  // Filled with '#' so that a missing closing zero can't be hidden by a buffer that was zero to
  // begin with.
  std::vector<wchar_t> buffer(size, L'#');
  const uint32_t n = GetPrivateProfileStringW(section, key, defaultValue, buffer.data(), size,
                                              file.wstring().c_str());
  EXPECT_LT(n, size);
  EXPECT_EQ(buffer[n], L'\0') << "not terminated after the returned count";
  return std::wstring(buffer.data(), n);
}

// Zero-separated names up to the double zero, as one string with '|'.
std::wstring JoinList(const std::vector<wchar_t>& buffer, uint32_t n) {
  std::wstring joined;
  // Reads just the n counted characters, so zeros inside the count show as '|' and the one behind
  // it does not: "a", "Bee" with a count of 6 gives "a|Bee|".
  for (uint32_t i = 0; i < n; ++i) joined += buffer[i] == L'\0' ? L'|' : buffer[i];
  return joined;
}

// One file and one lookup in it. The content is a C string, so it can't hold a zero byte.
struct LookupCase {
  const char* name;
  const char* file;
  const wchar_t* section;
  const wchar_t* key;
  // May be null, which has to read like an empty default.
  const wchar_t* defaultValue;
  const wchar_t* expected;
};

TEST(Profile_GetString, findsValuesAsTheSystemDoes) {
  // The default differs from the expected value wherever the key should be found, so a failed
  // lookup can't pass for a hit. An empty value counts as found and gives "", not the default. Of
  // two sections with one name, the first alone is searched: [S] with a=1 and then [s] with k=2
  // has no k. The U+FFFD row splits its literal because "\xFFb" would be read as one hex escape.
  const LookupCase cases[] = {
      {"exact", "[Device]\nPath=abc\n", L"Device", L"Path", L"d", L"abc"},
      {"section case ignored", "[DEVICE]\nPath=abc\n", L"device", L"Path", L"d", L"abc"},
      {"key case ignored", "[Device]\npAtH=abc\n", L"Device", L"PATH", L"d", L"abc"},
      {"blanks around key and value", "[Device]\n  Path \t=  a b c \t\n", L"Device", L"Path", L"d",
       L"a b c"},
      {"blanks inside brackets", "[  Device ]\nPath=abc\n", L"Device", L"Path", L"d", L"abc"},
      {"indented header", "   [Device]\nPath=abc\n", L"Device", L"Path", L"d", L"abc"},
      {"double quotes removed", "[S]\nk=\"  quoted \"\n", L"S", L"k", L"d", L"  quoted "},
      {"single quotes removed", "[S]\nk='x'\n", L"S", L"k", L"d", L"x"},
      {"unmatched quote kept", "[S]\nk=\"x\n", L"S", L"k", L"d", L"\"x"},
      {"mixed quotes kept", "[S]\nk=\"x'\n", L"S", L"k", L"d", L"\"x'"},
      {"equals in value", "[S]\nk=a=b\n", L"S", L"k", L"d", L"a=b"},
      {"empty value is found", "[S]\nk=\n", L"S", L"k", L"d", L""},
      {"missing key", "[S]\nother=1\n", L"S", L"k", L"dflt", L"dflt"},
      {"default loses trailing blanks", "[S]\n", L"S", L"k", L"dflt  ", L"dflt"},
      {"null default", "[S]\n", L"S", L"k", nullptr, L""},
      {"missing section", "[T]\nk=1\n", L"S", L"k", L"d", L"d"},
      {"line without equals", "[S]\nk\n", L"S", L"k", L"d", L"d"},
      {"comment line", "[S]\n;k=1\n", L"S", L"k", L"d", L"d"},
      {"indented comment", "[S]\n  ;k=1\n", L"S", L"k", L"d", L"d"},
      {"key before any section", "k=1\n[S]\n", L"S", L"k", L"d", L"d"},
      {"key of the next section", "[S]\n[T]\nk=1\n", L"S", L"k", L"d", L"d"},
      {"first of two keys", "[S]\nk=1\nK=2\n", L"S", L"k", L"d", L"1"},
      {"only the first section of a name", "[S]\na=1\n[s]\nk=2\n", L"S", L"k", L"d", L"d"},
      {"header without closing bracket", "[S\nk=1\n", L"S", L"k", L"d", L"1"},
      {"last bracket closes", "[S]x]\nk=1\n", L"S]x", L"k", L"d", L"1"},
      {"CRLF lines", "[S]\r\nk=1\r\nm=2\r\n", L"S", L"m", L"d", L"2"},
      {"lone CR lines", "[S]\rk=1\rm=2\r", L"S", L"m", L"d", L"2"},
      {"no final line end", "[S]\nk=last", L"S", L"k", L"d", L"last"},
      {"key with inner blank", "[Advanced Settings]\nSpot Proportion = 55\n", L"advanced settings",
       L"spot proportion", L"d", L"55"},
      {"non-ASCII value", "[S]\nk=Kamera \xC3\xA9\xE2\x82\xAC\n", L"S", L"k", L"d",
       L"Kamera \u00E9\u20AC"},
      {"invalid UTF-8 reads as U+FFFD",
       "[S]\nk=a\xFF"
       "b\n",
       L"S", L"k", L"d", L"a\uFFFDb"},
  };
  TempDir tmp;
  const fs::path file = tmp.path() / "p.ini";
  for (const LookupCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The same path gets new content for each row, so a reader that kept the previous row's text
    // would fail here.
    ASSERT_TRUE(WriteFileBytes(file, Bytes(c.file)));
    EXPECT_EQ(ReadString(file, c.section, c.key, c.defaultValue), c.expected);
  }
}

TEST(Profile_GetString, missingOrUnreadableFileGivesDefault) {
  TempDir tmp;
  const fs::path folder = tmp.path() / "folder.ini";
  fs::create_directory(folder);
  const fs::path fifo = tmp.path() / "fifo.ini";
  // Opening a FIFO for reading normally blocks until a writer opens it, and there is none here. A
  // reader that treated it like a regular file would hang the test.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // A missing file, missing folders above it, a folder in place of a file and a FIFO all have to
  // give the default.
  const fs::path paths[] = {tmp.path() / "missing.ini", tmp.path() / "no" / "such" / "dir.ini",
                            folder, fifo};
  for (const fs::path& p : paths) {
    SCOPED_TRACE(p.string());
    EXPECT_EQ(ReadString(p, L"S", L"k", L"fallback"), L"fallback");
    EXPECT_EQ(GetPrivateProfileIntW(L"S", L"k", 17, p.wstring().c_str()), 17u);
  }
  EXPECT_FALSE(fs::exists(tmp.path() / "missing.ini")) << "a read created the file";
}

// A settings file is a few kilobytes: one above 16 MiB (a sparse one here)
// is not read, so every key takes its default and no write replaces it.
TEST(Profile_GetString, fileAbove16MiBReadsAsMissing) {
  // The read flag also decides whether the write is tried: it is tested on files that are too
  // large to read.
  struct Case {
    const char* name;
    uintmax_t bytes;
    bool read;
  };
  // The limit itself, 16777216 bytes, is still read; one byte more is not.
  const Case cases[] = {
      {"at the limit", uintmax_t{16} << 20, true},
      {"one byte more", (uintmax_t{16} << 20) + 1, false},
      {"17 MiB", uintmax_t{17} << 20, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    const fs::path file = tmp.path() / "Settings.ini";
    ASSERT_TRUE(WriteFileBytes(file, Bytes("[S]\nk=5\n")));
    // Growing the file adds zeros behind the eight bytes already there. The key stays intact at
    // the front, so the size alone can turn 5 into the default of 17.
    fs::resize_file(file, c.bytes);
    EXPECT_EQ(GetPrivateProfileIntW(L"S", L"k", 17, file.wstring().c_str()), c.read ? 5u : 17u);
    if (!c.read) {
      // A write that took the unread file for an empty one would replace it with a few bytes,
      // which the size check after it would show.
      EXPECT_FALSE(WritePrivateProfileStringW(L"S", L"k", L"6", file.wstring().c_str()));
      EXPECT_EQ(fs::file_size(file), c.bytes);
    }
  }
}

TEST(Profile_GetString, cutsLongValuesToTheBuffer) {
  TempDir tmp;
  const fs::path file = tmp.path() / "p.ini";
  ASSERT_TRUE(WriteFileBytes(file, Bytes("[S]\nk=Yesterday\n")));
  // A buffer of 4 holds three characters and the closing zero, so "Yesterday" becomes "Yes". A
  // default is cut by the same rule, and a size of 1 leaves room for the zero alone.
  EXPECT_EQ(ReadString(file, L"S", L"k", L"", 4), L"Yes");
  EXPECT_EQ(ReadString(file, L"S", L"missing", L"abcdef", 3), L"ab");
  EXPECT_EQ(ReadString(file, L"S", L"k", L"", 1), L"");
  // With a size of 0 there is no room even for the zero, so the character must stay as it was.
  // ReadString can't be used, since its own check would look into an empty buffer.
  wchar_t untouched = L'#';
  EXPECT_EQ(GetPrivateProfileStringW(L"S", L"k", L"", &untouched, 0, file.wstring().c_str()), 0u);
  EXPECT_EQ(untouched, L'#');
}

TEST(Profile_GetString, listsSectionsAndKeys) {
  struct Case {
    const char* name;
    const wchar_t* section;  // null: section names
    uint32_t size;
    const wchar_t* expected;  // the returned characters, zeros shown as '|'
    uint32_t count;
    bool cut;  // a cut list ends in two zeros after the count, else in one
  };
  // The zero after each name is counted: "One", "Two" and "three" make 4 + 4 + 6 = 14. A cut list
  // gives up its last two places to zeros, so a size of 8 leaves six characters, "One|Tw", and a
  // size of 2 leaves none.
  const Case cases[] = {
      {"sections", nullptr, 64, L"One|Two|three|", 14, false},
      {"keys", L"two", 64, L"a|Bee|", 6, false},
      {"keys of a missing section", L"none", 64, L"", 0, false},
      {"sections cut", nullptr, 8, L"One|Tw", 6, true},
      {"keys cut after the first name", L"two", 3, L"a", 1, true},
      {"two characters", nullptr, 2, L"", 0, true},
  };
  TempDir tmp;
  const fs::path file = tmp.path() / "p.ini";
  // The comment and the line without an equals sign must not be listed as keys, and "Bee = 2" is
  // listed without its blank.
  ASSERT_TRUE(
      WriteFileBytes(file, Bytes("[One]\nx=1\n[Two]\na=1\n;c=3\nBee = 2\nplain\n[three]\n")));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<wchar_t> buffer(c.size, L'#');
    // The default is not used for lists: the keys of a missing section come back as an empty list,
    // not as "dflt".
    const uint32_t n = GetPrivateProfileStringW(c.section, nullptr, L"dflt", buffer.data(), c.size,
                                                file.wstring().c_str());
    EXPECT_EQ(n, c.count);
    EXPECT_EQ(JoinList(buffer, n), c.expected);
    EXPECT_EQ(buffer[n], L'\0');
    if (c.cut) {
      // Two places of the buffer go to the closing zeros, which makes both reads below stay inside
      // it.
      EXPECT_EQ(n, c.size - 2);
      EXPECT_EQ(buffer[n + 1], L'\0') << "cut list not ended by a second zero";
    } else if (n > 0) {
      EXPECT_EQ(buffer[n - 1], L'\0') << "last name not ended by a zero";
    }
  }
}

TEST(Profile_GetInt, parsesDigitsAsTheSystemDoes) {
  struct Case {
    const char* value;  // null: no such key
    int32_t defaultValue;
    uint32_t expected;
  };
  // The result is unsigned, so -1 comes back as 0xFFFFFFFF, and larger numbers wrap at 32 bits:
  // 4294967297 is 2^32 + 1 and gives 1. Parsing stops at the first character that is no digit, so
  // "12abc" is 12 and "0x10" is 0. A value without leading digits is 0 and not the default, which
  // is kept for a missing key or an empty value.
  const Case cases[] = {
      {"300", 0, 300u},
      {"-1", 0, 0xFFFFFFFFu},
      {"+7", 0, 7u},
      {"  42  ", 0, 42u},
      {"12abc", 0, 12u},
      {"abc", 9, 0u},
      {"- 5", 9, 0u},
      {"0x10", 0, 0u},
      {"007", 0, 7u},
      {"4294967297", 0, 1u},
      {"-2147483648", 0, 0x80000000u},
      {"\"15\"", 0, 15u},
      {"", 9, 9u},
      {nullptr, -1, 0xFFFFFFFFu},
      {nullptr, 200, 200u},
  };
  TempDir tmp;
  const fs::path file = tmp.path() / "p.ini";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(missing)");
    std::string text = "[S]\n";
    // Null leaves the line out, while an empty string writes "k=", so the two ways to reach the
    // default are told apart.
    if (c.value) text += std::string("k=") + c.value + "\n";
    ASSERT_TRUE(WriteFileBytes(file, Bytes(text)));
    EXPECT_EQ(GetPrivateProfileIntW(L"S", L"k", c.defaultValue, file.wstring().c_str()),
              c.expected);
  }
}

// The same settings saved by a Windows editor as UTF-16 and as UTF-8 read
// alike, key by key.
TEST(Profile_Encodings, utf16FileReadsLikeItsUtf8Twin) {
  // The text has characters of two and three UTF-8 bytes and one beyond U+FFFF, which takes a
  // surrogate pair in UTF-16. The section [calibrate] is in lower case but is looked up as
  // Calibrate.
  const std::u16string utf16 =
      u"[Settings]\r\nY_Threshold=300\r\n\r\n[Device]\r\nFavoriteDevicePath=\\\\?\\usb#vid_a088"
      u"&pid_0820#K\u00E4mera \u20AC \U0001D11E\r\nFavoriteVideoFormat = 640 X 480 YUY2 \r\n"
      u"[calibrate]\r\nCalibratePtNumber=-1\r\nCalibrateData=01020306\r\n";
  const std::u8string utf8 =
      u8"[Settings]\r\nY_Threshold=300\r\n\r\n[Device]\r\nFavoriteDevicePath=\\\\?\\usb#vid_a088"
      u8"&pid_0820#K\u00E4mera \u20AC \U0001D11E\r\nFavoriteVideoFormat = 640 X 480 YUY2 \r\n"
      u8"[calibrate]\r\nCalibratePtNumber=-1\r\nCalibrateData=01020306\r\n";
  struct Variant {
    const char* name;
    std::vector<uint8_t> bytes;
  };
  // The second argument selects big-endian order for UTF-16 and adds the mark for UTF-8. The twin
  // has no mark.
  const Variant variants[] = {
      {"UTF-16LE", Utf16Bytes(utf16)},
      {"UTF-16BE", Utf16Bytes(utf16, true)},
      {"UTF-8 with BOM", Utf8Bytes(utf8, true)},
  };
  TempDir tmp;
  const fs::path twin = tmp.path() / "utf8.ini";
  ASSERT_TRUE(WriteFileBytes(twin, Utf8Bytes(utf8)));
  // Checks the twin against fixed text first. The comparisons below would also pass if both files
  // failed in the same way.
  EXPECT_EQ(ReadString(twin, L"Device", L"FavoriteDevicePath", L""),
            L"\\\\?\\usb#vid_a088&pid_0820#K\u00E4mera \u20AC \U0001D11E");
  EXPECT_EQ(ReadString(twin, L"Device", L"FavoriteVideoFormat", L""), L"640 X 480 YUY2");
  for (const Variant& v : variants) {
    SCOPED_TRACE(v.name);
    const fs::path file = tmp.path() / "other.ini";
    ASSERT_TRUE(WriteFileBytes(file, v.bytes));
    // The last pair doesn't exist, so both files have to give the default for it.
    const wchar_t* keys[][2] = {{L"Device", L"FavoriteDevicePath"},
                                {L"Device", L"FavoriteVideoFormat"},
                                {L"Settings", L"Y_Threshold"},
                                {L"Calibrate", L"CalibrateData"},
                                {L"Settings", L"Missing"}};
    for (const auto& k : keys)
      EXPECT_EQ(ReadString(file, k[0], k[1], L"-"), ReadString(twin, k[0], k[1], L"-")) << k[1];
    for (const wchar_t* key : {L"Y_Threshold", L"CalibratePtNumber"}) {
      const wchar_t* section = key[0] == L'Y' ? L"Settings" : L"Calibrate";
      EXPECT_EQ(GetPrivateProfileIntW(section, key, 5, file.wstring().c_str()),
                GetPrivateProfileIntW(section, key, 5, twin.wstring().c_str()));
    }
    // Both buffers start as zeros, so two failed reads would compare equal. The return values are
    // checked for that reason.
    uint8_t a[3] = {}, b[3] = {};
    EXPECT_TRUE(
        GetPrivateProfileStructW(L"Calibrate", L"CalibrateData", a, 3, file.wstring().c_str()));
    EXPECT_TRUE(
        GetPrivateProfileStructW(L"Calibrate", L"CalibrateData", b, 3, twin.wstring().c_str()));
    EXPECT_EQ(std::vector<uint8_t>(a, a + 3), std::vector<uint8_t>(b, b + 3));
  }
}

TEST(Profile_Encodings, brokenUtf16ReadsWhatIsIntact) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    const wchar_t* expected;
  };
  // The text is complete, and the extra byte is half a unit with no partner. It must not spoil the
  // keys before it.
  std::vector<uint8_t> oddTail = Utf16Bytes(u"[S]\r\nk=v\r\nz=1");
  oddTail.push_back(0x41);
  std::vector<uint8_t> loneHigh = Utf16Bytes(u"[S]\r\nk=a");
  // The bytes are in little-endian order and make the unit 0xD800.
  loneHigh.insert(loneHigh.end(), {0x00, 0xD8});  // a high surrogate and nothing after it
  // The last argument leaves out the byte-order mark, which would otherwise land in the middle of
  // the value. The 'b' that follows is no low surrogate, so the unit before it becomes one U+FFFD
  // and the 'b' itself is kept.
  const std::vector<uint8_t> tail = Utf16Bytes(u"b\r\n", false, false);
  loneHigh.insert(loneHigh.end(), tail.begin(), tail.end());
  const Case cases[] = {
      {"odd last byte", oddTail, L"v"},
      {"lone surrogate", loneHigh, L"a\uFFFDb"},
      {"byte-order mark only", Utf16Bytes(u""), L"-"},
  };
  TempDir tmp;
  const fs::path file = tmp.path() / "p.ini";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(WriteFileBytes(file, c.bytes));
    EXPECT_EQ(ReadString(file, L"S", L"k", L"-"), c.expected);
  }
}

}  // namespace
