// Mangled input for the reader, the writer and the struct decoder: random
// bytes, broken encodings, odd line ends and bad struct text. Nothing may
// crash, an unedited document must write back to its own bytes, and an edit
// must read back without changing any other value.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "TempDir.h"
#include "TextFiles.h"
#include "platform/profile.h"

namespace fs = std::filesystem;
namespace profile = lumeno::platform::profile;
using lumeno::test::Bytes;
using lumeno::test::TempDir;
using lumeno::test::Utf16Bytes;
using lumeno::test::WriteFileBytes;

namespace {

// Builds a list of mangled inputs and runs it through parsing, editing, deletion and the file
// functions, then tries the struct decoder on random text. MangledInputs makes the list afresh for
// each test from a fixed seed, and the name of an Input goes into the trace, so a failing input
// comes back under the same name. The edit and delete tests take a snapshot with AllValues, change
// the document, then write and parse it again, so they judge the bytes and not the state in
// memory. IsSK tells them which values the change itself may touch.
struct Input {
  std::string name;
  std::vector<uint8_t> bytes;
};

// Takes one draw from rng per byte. With an empty alphabet the low eight bits of the draw are the
// byte, so all 256 values can occur. The generator is shared by reference, so the size and content
// of one input shift those made after it.
std::vector<uint8_t> RandomBytes(std::mt19937& rng, size_t size, const std::string& alphabet) {
  std::vector<uint8_t> bytes(size);
  for (uint8_t& b : bytes)
    b = alphabet.empty() ? static_cast<uint8_t>(rng())
                         : static_cast<uint8_t>(alphabet[rng() % alphabet.size()]);
  return bytes;
}

std::vector<Input> MangledInputs() {
  // The NUL entry passes its length of 23 because a plain C string would end at the first zero,
  // after "[S". Several entries hold bytes that are no valid text in their encoding, so they check
  // that the raw bytes survive and not just the decoded characters.
  std::vector<Input> inputs = {
      {"empty", {}},
      {"UTF-8 mark only", {0xEF, 0xBB, 0xBF}},
      {"UTF-16LE mark only", {0xFF, 0xFE}},
      {"UTF-16BE mark only", {0xFE, 0xFF}},
      {"half a mark", {0xFF}},
      {"UTF-16 mark and odd byte", {0xFF, 0xFE, 0x5B}},
      {"lone CRs", Bytes("\r\r[S]\rk=1\r\r")},
      {"CR before CRLF", Bytes("[S]\r\r\nk=1\r")},
      {"NULs", Bytes(std::string("[S\0]\n\0k=1\nk\0=2\n[S]\nk=\0\n", 23))},
      {"unmatched brackets", Bytes("[[[\n]]]\n[S\n[\n]\n[]\n=\n==\nk=[\n")},
      {"only equals", Bytes("=\n=\n=")},
      {"header and key on one line", Bytes("[S] k=1\n[S]k=2\n")},
      {"struct text of odd length", Bytes("[S]\nk=0102030\n")},
      {"struct text with bad hex", Bytes("[S]\nk=0G020306\n")},
      {"struct text with bad sum", Bytes("[S]\nk=01020307\n")},
      {"overlong UTF-8", Bytes("[S]\nk=\xC0\xAF\xE0\x80\xAF\xF8\x88\x80\x80\x80\n")},
      {"truncated UTF-8 at the end", Bytes("[S]\nk=\xE2\x82")},
      {"UTF-8 surrogates", Bytes("[S]\nk=\xED\xA0\x80\n")},
  };
  std::vector<uint8_t> truncated = Utf16Bytes(u"[S]\r\nk=1\r\nz=\U0001D11E");
  // The last character is a surrogate pair, four bytes in UTF-16. Without its final byte the text
  // ends in a high surrogate and half of a low one.
  truncated.pop_back();
  inputs.push_back({"truncated UTF-16", truncated});
  std::vector<uint8_t> swapped = Utf16Bytes(u"[S]\r\nk=1\r\n");
  // The '[' loses its low byte, so the next unit pairs a zero with 'S' and reads as 0x5300. The
  // total drops from 22 to 21 bytes, which also leaves a single byte over at the end.
  swapped.erase(swapped.begin() + 2);  // every unit after the mark shifted by a byte
  inputs.push_back({"misaligned UTF-16", swapped});
  inputs.push_back({"huge line", Bytes("[S]\nk=" + std::string(1 << 20, 'A') + "\n")});
  // The header has no closing bracket, so the name runs on for 262144 characters to the line end.
  inputs.push_back({"huge header", Bytes("[" + std::string(1 << 18, 'S') + "\nk=1\n")});
  inputs.push_back({"many sections", {}});
  // Just 97 names for 5000 sections, so each name comes back 51 or 52 times with a different k.
  // Lookups and listings must cope with the repeats.
  for (int i = 0; i < 5000; ++i) {
    const std::string line = "[s" + std::to_string(i % 97) + "]\nk=" + std::to_string(i) + "\n";
    inputs.back().bytes.insert(inputs.back().bytes.end(), line.begin(), line.end());
  }

  // The standard fixes the sequence of mt19937 for a given seed. A draw added or moved below this
  // line changes the inputs that follow it.
  std::mt19937 rng(1103);
  for (int i = 0; i < 40; ++i)
    inputs.push_back({"random bytes " + std::to_string(i), RandomBytes(rng, rng() % 2000, "")});
  // The length of 20 keeps the zero and the 0xFF at the end of the alphabet. Drawing from
  // characters with a meaning in INI text gives far more headers, keys and line ends than plain
  // random bytes would.
  for (int i = 0; i < 40; ++i)
    inputs.push_back(
        {"random INI characters " + std::to_string(i),
         RandomBytes(rng, rng() % 2000, std::string("[]=;\r\n \tSskK01AF\"'\0\xFF", 20))});
  // A real file with bytes changed at random.
  const std::vector<uint8_t> base = Bytes(
      "[Settings]\r\nY_Threshold=200\r\n[Calibrate]\r\nCalibratePtNumber=1\r\n"
      "CalibrateData=0100000002000000030000000400000010\r\n[S]\r\nk=1\r\n");
  for (int i = 0; i < 40; ++i) {
    std::vector<uint8_t> b = base;
    // One to six changes. A position can come up twice and a new byte can equal the old one, so
    // fewer bytes may really differ.
    for (int flips = 1 + static_cast<int>(rng() % 6); flips > 0; --flips)
      b[rng() % b.size()] = static_cast<uint8_t>(rng());
    inputs.push_back({"flipped " + std::to_string(i), std::move(b)});
  }
  for (int i = 0; i < 20; ++i) {
    std::vector<uint8_t> b = Utf16Bytes(u"[S]\r\nk=1\r\n[T]\r\nx=2\r\n");
    // Positions start at 2 so that the byte-order mark stays whole and the damage falls on the
    // UTF-16 text behind it.
    for (int flips = 1 + static_cast<int>(rng() % 4); flips > 0; --flips)
      b[2 + rng() % (b.size() - 2)] = static_cast<uint8_t>(rng());
    // Cuts one to five bytes from every third input. The full text is 42 bytes, so an odd cut ends
    // in the middle of a unit.
    if (i % 3 == 0) b.resize(b.size() - 1 - rng() % 5);
    inputs.push_back({"flipped UTF-16 " + std::to_string(i), std::move(b)});
  }
  return inputs;
}

// Every value that a lookup finds, by section and key name as listed.
std::vector<std::pair<std::pair<std::wstring, std::wstring>, std::optional<std::wstring>>>
AllValues(const profile::ProfileDocument& document) {
  // The entries own copies of their strings, so the list stays valid as a snapshot after the
  // document has been edited.
  std::vector<std::pair<std::pair<std::wstring, std::wstring>, std::optional<std::wstring>>> all;
  for (const std::wstring& section : profile::SectionNames(document))
    for (const std::wstring& key : profile::KeyNames(document, section))
      all.push_back({{section, key}, profile::FindValue(document, section, key)});
  return all;
}

// Lookups ignore case, so "[s] K" is the same value as "[S] k" and has to be recognised here too;
// otherwise the wanted edit would be reported as damage. Just A to Z are folded, by adding 32.
bool IsSK(const std::wstring& section, const std::wstring& key) {
  auto folded = [](std::wstring s) {
    for (wchar_t& c : s)
      if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c + 32);
    return s;
  };
  return folded(section) == L"s" && folded(key) == L"k";
}

TEST(Profile_Corpus, documentsWriteBackToTheirOwnBytes) {
  for (const Input& input : MangledInputs()) {
    SCOPED_TRACE(input.name);
    // Decoded text is not enough to pass this. A stray 0xFF reads as U+FFFD, which would be
    // written as EF BF BD, so the document has to hold on to the bytes it was parsed from.
    const profile::ProfileDocument document = profile::ParseProfile(input.bytes);
    EXPECT_EQ(profile::SerializeProfile(document), input.bytes);
  }
}

TEST(Profile_Corpus, anEditReadsBackAndChangesNothingElse) {
  for (const Input& input : MangledInputs()) {
    SCOPED_TRACE(input.name);
    profile::ProfileDocument document = profile::ParseProfile(input.bytes);
    // Must come before SetValue, which changes this same document in place.
    const auto before = AllValues(document);
    // Inputs without an [S] section, such as the empty one, need the section as well as the key.
    // Where the old text ends in half a UTF-16 unit, the new lines must still come out readable.
    profile::SetValue(document, L"S", L"k", L"v42");
    const profile::ProfileDocument reread =
        profile::ParseProfile(profile::SerializeProfile(document));
    EXPECT_EQ(profile::FindValue(reread, L"S", L"k"), std::optional<std::wstring>(L"v42"));
    for (const auto& [name, value] : before) {
      if (IsSK(name.first, name.second)) continue;
      EXPECT_EQ(profile::FindValue(reread, name.first, name.second), value)
          << "[" << std::string(name.first.begin(), name.first.end()) << "] changed";
    }
    // Writing has to settle after one pass: parsing the edited bytes and writing them again gives
    // the same bytes.
    EXPECT_EQ(profile::SerializeProfile(reread), profile::SerializeProfile(document));
  }
}

TEST(Profile_Corpus, deletingASectionKeepsTheOthers) {
  auto countS = [](const std::vector<std::wstring>& names) {
    size_t n = 0;
    // The fixed key makes IsSK a test of the section name alone.
    for (const std::wstring& name : names) n += IsSK(name, L"k") ? 1 : 0;
    return n;
  };
  for (const Input& input : MangledInputs()) {
    SCOPED_TRACE(input.name);
    profile::ProfileDocument document = profile::ParseProfile(input.bytes);
    const auto before = AllValues(document);
    const size_t sectionsBefore = countS(profile::SectionNames(document));
    // The lower-case name checks that deletion ignores case as lookups do. The result tells
    // whether there was a section to delete.
    EXPECT_EQ(profile::DeleteSection(document, L"s"), sectionsBefore > 0);
    const profile::ProfileDocument reread =
        profile::ParseProfile(profile::SerializeProfile(document));
    // One call removes one section. With two [S] sections in the input, one is left afterwards.
    EXPECT_EQ(countS(profile::SectionNames(reread)), sectionsBefore > 0 ? sectionsBefore - 1 : 0);
    for (const auto& [name, value] : before) {
      // Values of S can't be compared: once the first [S] is gone, a later one of that name
      // becomes the one that lookups find, with its own keys.
      if (IsSK(name.first, L"k")) continue;
      EXPECT_EQ(profile::FindValue(reread, name.first, name.second), value);
    }
  }
}

// The whole road through real files, as the program takes it.
TEST(Profile_Corpus, fileFunctionsSurviveMangledFiles) {
  TempDir tmp;
  const fs::path file = tmp.path() / "Settings.ini";
  const std::wstring path = file.wstring();
  for (const Input& input : MangledInputs()) {
    SCOPED_TRACE(input.name);
    // Rewrites the file, so the keys written in the previous round don't carry over to this input.
    ASSERT_TRUE(WriteFileBytes(file, input.bytes));
    wchar_t buffer[1024];
    // The results of these five reads are ignored on purpose, since they depend on the damage. The
    // calls cover a lookup, both kinds of list, an integer and a struct, and have to return
    // without a crash.
    GetPrivateProfileStringW(L"S", L"k", L"d", buffer, 1024, path.c_str());
    GetPrivateProfileStringW(nullptr, nullptr, L"", buffer, 1024, path.c_str());
    GetPrivateProfileStringW(L"S", nullptr, L"", buffer, 1024, path.c_str());
    GetPrivateProfileIntW(L"Calibrate", L"CalibratePtNumber", -1, path.c_str());
    uint8_t record[16] = {};
    GetPrivateProfileStructW(L"Calibrate", L"CalibrateData", record, 16, path.c_str());
    ASSERT_TRUE(WritePrivateProfileStringW(L"S", L"k", L"v42", path.c_str()));
    // The count leaves out the closing zero, so it is the length of the string below.
    const uint32_t n = GetPrivateProfileStringW(L"S", L"k", L"d", buffer, 1024, path.c_str());
    EXPECT_EQ(std::wstring(buffer, n), L"v42");
    // The bytes add up to 136, or 0x88, so the file gets 32 digits for the data and "88" for the
    // sum.
    const uint8_t pair[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    ASSERT_TRUE(WritePrivateProfileStructW(L"S", L"data", pair, 16, path.c_str()));
    uint8_t back[16] = {};
    EXPECT_TRUE(GetPrivateProfileStructW(L"S", L"data", back, 16, path.c_str()));
    EXPECT_EQ(std::vector<uint8_t>(back, back + 16), std::vector<uint8_t>(pair, pair + 16));
  }
}

// Whatever the decoder accepts is exactly what the encoder would write for
// the bytes it produced; everything else is refused and leaves the buffer.
TEST(Profile_Corpus, structDecoderAcceptsOnlyItsOwnEncoding) {
  std::mt19937 rng(7);
  // 22 hex digits in both cases and six characters that must be refused, two of them outside
  // ASCII.
  const std::wstring alphabet = L"0123456789ABCDEFabcdefG -\"\u00C0\uFFFD";
  int accepted = 0;
  for (int round = 0; round < 20000; ++round) {
    std::wstring text;
    // Zero to eleven characters against sizes of zero to five. A valid text has 2 * size + 2
    // digits, so size 5 would need twelve and is refused in each round.
    const size_t length = rng() % 12;
    for (size_t i = 0; i < length; ++i) text += alphabet[rng() % alphabet.size()];
    const size_t size = rng() % 6;
    // Eight bytes are more than the largest size, so a refused text that still wrote something,
    // even past the record, shows up below.
    uint8_t data[8] = {0xA5, 0xA5, 0xA5, 0xA5, 0xA5, 0xA5, 0xA5, 0xA5};
    if (profile::DecodeStruct(text, data, size)) {
      ++accepted;
      // The decoder takes lower-case digits but the encoder writes capitals, so the text is raised
      // before comparing.
      std::wstring upper = text;
      for (wchar_t& c : upper)
        if (c >= L'a' && c <= L'f') c = static_cast<wchar_t>(c - 32);
      ASSERT_EQ(profile::EncodeStruct(data, size), upper);
    } else {
      for (uint8_t b : data) ASSERT_EQ(b, 0xA5);
    }
  }
  // Hits are rare. For size 0 the one valid text is "00", which comes up about once in 6 * 12 * 28
  // * 28 = 56448 rounds. Another seed, alphabet or order of draws can therefore leave the count at
  // zero without a change in the decoder.
  EXPECT_GT(accepted, 0) << "the random texts never hit a valid encoding";
}

}  // namespace
