// The struct encoding: hex digits of every byte and the 8-bit sum, through
// real files and against a plain model.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "TempDir.h"
#include "TextFiles.h"
#include "platform/profile.h"

namespace fs = std::filesystem;
using lumeno::platform::profile::DecodeStruct;
using lumeno::platform::profile::EncodeStruct;
using lumeno::test::Bytes;
using lumeno::test::TempDir;
using lumeno::test::WriteFileBytes;

namespace {

// The encoding written the obvious way, for comparison.
std::wstring ModelEncoding(const std::vector<uint8_t>& bytes) {
  std::string text;
  unsigned sum = 0;
  // Two digits and the closing zero. A byte is at most 0xFF, so the text always fits.
  char digits[3];
  for (uint8_t b : bytes) {
    std::snprintf(digits, sizeof digits, "%02X", b);
    text += digits;
    sum += b;
  }
  // The remainder keeps the sum to two digits; a larger number would be cut by the buffer.
  std::snprintf(digits, sizeof digits, "%02X", sum % 256);
  text += digits;
  // Hex digits are plain ASCII, so widening char by char is enough.
  return std::wstring(text.begin(), text.end());
}

// Reads the stored text as a string, without decoding it. 4096 characters leave ample room for the
// 802 digits of the longest record read here.
std::wstring RawValue(const fs::path& file, const wchar_t* section, const wchar_t* key) {
  std::vector<wchar_t> buffer(4096);
  const uint32_t n =
      GetPrivateProfileStringW(section, key, L"", buffer.data(),
                               static_cast<uint32_t>(buffer.size()), file.wstring().c_str());
  return std::wstring(buffer.data(), n);
}

TEST(Profile_Struct, encodesBytesInMemoryOrderWithTheSum) {
  // The sum is 1 + 171 + 255 = 427, and 427 - 256 = 171, so the last two digits are AB again.
  const uint8_t bytes[] = {0x01, 0xAB, 0xFF};
  EXPECT_EQ(EncodeStruct(bytes, 3), L"01ABFFAB");
  // No bytes add up to 0, so an empty record is still two digits long.
  EXPECT_EQ(EncodeStruct(nullptr, 0), L"00");
  // Expects little-endian memory: the bytes are 04 08 00 00 and add up to 0C.
  const int32_t lcid = 0x0804;
  EXPECT_EQ(EncodeStruct(&lcid, 4), L"040800000C");
}

TEST(Profile_Struct, matchesThePlainModelOnRandomRecords) {
  std::mt19937 rng(20110301);
  for (int round = 0; round < 200; ++round) {
    // Sizes run from 0 to 299, so the empty record can come up as well.
    std::vector<uint8_t> bytes(rng() % 300);
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(rng());
    SCOPED_TRACE(bytes.size());
    const std::wstring text = EncodeStruct(bytes.data(), bytes.size());
    ASSERT_EQ(text, ModelEncoding(bytes));
    // Starts with a fill value, so bytes the decoder failed to write are unlikely to match.
    std::vector<uint8_t> back(bytes.size(), 0x5A);
    ASSERT_TRUE(DecodeStruct(text, back.data(), back.size()));
    EXPECT_EQ(back, bytes);
  }
}

// 25 calibration records of 16 bytes: 400 bytes, 802 digits in the file.
TEST(Profile_Struct, twentyFivePairsAre802DigitsAndReadBack) {
  TempDir tmp;
  const fs::path file = tmp.path() / "Settings.ini";
  std::vector<int32_t> pairs(25 * 4);
  // Runs from -5000 to 99 * 977 - 5000 = 91723, so the records hold negative numbers with their
  // high bytes of FF too.
  for (size_t i = 0; i < pairs.size(); ++i) pairs[i] = static_cast<int32_t>(i * 977) - 5000;
  ASSERT_TRUE(WritePrivateProfileStructW(L"Calibrate", L"CalibrateData", pairs.data(), 400,
                                         file.wstring().c_str()));
  const std::wstring raw = RawValue(file, L"Calibrate", L"CalibrateData");
  // Two digits for each of the 400 bytes and two for the sum.
  EXPECT_EQ(raw.size(), 802u);
  EXPECT_EQ(raw.find_first_not_of(L"0123456789ABCDEF"), std::wstring::npos);
  std::vector<int32_t> back(pairs.size());
  ASSERT_TRUE(GetPrivateProfileStructW(L"Calibrate", L"CalibrateData", back.data(), 400,
                                       file.wstring().c_str()));
  EXPECT_EQ(back, pairs);
}

TEST(Profile_Struct, refusedReadsLeaveTheRecordUntouched) {
  // The size is what the caller asks for and must match the text exactly: 2 * size + 2 digits, so
  // 3 bytes need 8. Blanks around the value are dropped but those inside are refused, and so is a
  // quoted value, although a string read would remove the quotes.
  struct Case {
    const char* name;
    const char* line;  // null: no such key
    uint32_t size;
    bool readable;
  };
  // 01 02 03 with the sum 06.
  const Case cases[] = {
      {"valid", "k=01020306", 3, true},
      {"lower-case digits", "k=0a0b0c21", 3, true},
      {"blanks around", "k=  01020306 ", 3, true},
      {"missing key", nullptr, 3, false},
      {"empty value", "k=", 3, false},
      {"one digit short", "k=0102030", 3, false},
      {"one byte more", "k=0102030409", 3, false},
      {"asked for fewer bytes", "k=01020306", 2, false},
      {"asked for more bytes", "k=01020306", 4, false},
      {"wrong sum", "k=01020307", 3, false},
      {"odd length", "k=010203060", 3, false},
      {"not hex", "k=01G20306", 3, false},
      {"sign inside", "k=01-20306", 3, false},
      {"blank inside", "k=0102 306", 3, false},
      {"quoted", "k=\"01020306\"", 3, false},
      {"size zero", "k=00", 0, true},
      {"size zero, wrong sum", "k=01", 0, false},
  };
  TempDir tmp;
  const fs::path file = tmp.path() / "Settings.ini";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text = "[S]\n";
    if (c.line) text += std::string(c.line) + "\n";
    ASSERT_TRUE(WriteFileBytes(file, Bytes(text)));
    // Larger than the biggest size asked for, so a write past the record lands inside the buffer,
    // where the checks can see it.
    uint8_t data[8] = {0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A};
    EXPECT_EQ(GetPrivateProfileStructW(L"S", L"k", data, c.size, file.wstring().c_str()),
              c.readable);
    if (!c.readable) {
      // Looks at the whole buffer, so a decoder that wrote the first bytes before finding a bad
      // digit or sum fails here.
      for (uint8_t b : data) EXPECT_EQ(b, 0x5A);
    } else if (c.size == 3) {
      // 0A + 0B + 0C is 10 + 11 + 12 = 33, which is the 21 in hex at the end of that line; the
      // other readable rows hold 1 + 2 + 3 = 6.
      EXPECT_EQ(data[0] + data[1] + data[2], std::string(c.line) == "k=0a0b0c21" ? 33 : 6);
      EXPECT_EQ(data[3], 0x5A) << "wrote past the record";
    }
  }
}

TEST(Profile_Struct, nullDataDeletesTheKey) {
  TempDir tmp;
  const fs::path file = tmp.path() / "Settings.ini";
  ASSERT_TRUE(WriteFileBytes(file, Bytes("[S]\nk=00\nz=1\n")));
  // The size of 4 has no meaning without data and must not be used to read from the null pointer.
  ASSERT_TRUE(WritePrivateProfileStructW(L"S", L"k", nullptr, 4, file.wstring().c_str()));
  // Compares the full text: the line of k goes completely, and the header and the other key stay
  // as they were.
  EXPECT_EQ(lumeno::test::ReadAllText(file), "[S]\nz=1\n");
}

}  // namespace
