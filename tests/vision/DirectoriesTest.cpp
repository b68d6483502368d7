/*
 * Checks how paths become folders and canonical file paths, how two directory settings are stored,
 * and how wide strings convert to and from UTF-8. Tests that touch the disk work below a TempDir,
 * and many compare the whole tree there with an expected set, so a folder too many fails like one
 * too few. The settings last beyond one call, so tests that change them hold a scoped guard, and
 * their start values are read in a fresh process. Guards and temporary directories are locals,
 * destroyed in reverse order of declaration, so that order is part of each such test.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "Directories.h"
#include "FreshProcess.h"
#include "ScopedCurrentDirectory.h"
#include "TempDir.h"
#include "VisionStateGuards.h"
#include "Vistrel.h"
#include "WidePath.h"
#include "WideString.h"

namespace fs = std::filesystem;
using lumeno::test::ScopedCurrentDirectory;
using lumeno::test::ScopedDebugDirectory;
using lumeno::test::ScopedIntermediateDir;
using lumeno::test::TempDir;
using lumeno::test::Wide;

namespace {

// Every entry below root, as paths relative to it.
std::set<std::string> Tree(const fs::path& root) {
  // A sorted set makes the comparison independent of the order in which the iterator visits
  // entries. It holds names only, so a test that cares whether an entry is a folder or a file has
  // to ask separately.
  std::set<std::string> entries;
  for (const auto& e : fs::recursive_directory_iterator(root))
    entries.insert(fs::relative(e.path(), root).string());
  return entries;
}

// root + "/" + components of at most 50 characters, exactly length long.
std::wstring PathOfLength(const std::wstring& root, size_t length) {
  std::wstring path = root;
  // With a 100-character root and length 258, the rounds add 51, 51, 51 and 5 characters, each a
  // "/" plus its component. A rest of 52 adds 51 and leaves 1, which goes onto the last component
  // and makes it 51 long. A root already as long as asked comes back unchanged.
  while (path.size() < length) {
    const size_t remaining = length - path.size();
    if (remaining == 1) {
      path += L'd';  // lengthens the last component rather than end in "/"
    } else {
      path += L'/' + std::wstring(std::min<size_t>(50, remaining - 1), L'd');
    }
  }
  return path;
}

// Backslashes and slashes both separate components, and doubled or trailing separators add no
// entry. The narrow literals with non-ASCII letters match only when the compiler stores them as
// UTF-8.
TEST(Directories_CreatePathDirectories, createsEveryMissingFolder) {
  struct Case {
    const wchar_t* path;
    std::vector<std::string> folders;
  } cases[] = {
      {L"a/b/c", {"a", "a/b", "a/b/c"}},
      {L"a\\b/c\\d", {"a", "a/b", "a/b/c", "a/b/c/d"}},
      {L"a/b/c/", {"a", "a/b", "a/b/c"}},
      {L"a\\b\\", {"a", "a/b"}},
      {L"a//b", {"a", "a/b"}},
      {L"\u00fcber/\u4e2d", {"\u00fcber", "\u00fcber/\u4e2d"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(WideToUtf8(c.path));
    // A new directory per case keeps folders of an earlier row, such as "a", out of this row's
    // tree.
    TempDir tmp;
    ASSERT_TRUE(tmp.valid());
    // The path is joined as text, so the separators of the row reach the function exactly as
    // written.
    EXPECT_EQ(CreatePathDirectories((Wide(tmp.path()) + L"/" + c.path).c_str()), 1);
    const std::set<std::string> expected(c.folders.begin(), c.folders.end());
    EXPECT_EQ(Tree(tmp.path()), expected);
    for (const std::string& f : c.folders) EXPECT_TRUE(fs::is_directory(tmp.path() / f)) << f;
  }
}

// An existing folder counts as success. Were the backslashes in the second call taken as part of a
// name, a new entry would show up in the tree and differ from the one noted before.
TEST(Directories_CreatePathDirectories, leavesExistingPathUnchanged) {
  TempDir tmp;
  fs::create_directories(tmp.path() / "a/b");
  // The unnamed stream is destroyed at the end of the statement, which writes and closes the file
  // before the tree is read.
  std::ofstream(tmp.path() / "a/b/keep.txt") << "x";
  const auto before = Tree(tmp.path());
  EXPECT_EQ(CreatePathDirectories(Wide(tmp.path() / "a/b").c_str()), 1);
  EXPECT_EQ(CreatePathDirectories(Wide(tmp.path() / "a\\b\\").c_str()), 1);
  EXPECT_EQ(Tree(tmp.path()), before);
  EXPECT_EQ(fs::file_size(tmp.path() / "a/b/keep.txt"), 1u);
}

TEST(Directories_CreatePathDirectories, relativePathStartsAtCurrentDirectory) {
  TempDir tmp;
  ScopedCurrentDirectory in(tmp.path());
  ASSERT_TRUE(in.changed());
  EXPECT_EQ(CreatePathDirectories(L"./r/s"), 1);
  // ".." is resolved against "r", which the first call has made, so "t" lands beside "r" and not
  // below it.
  EXPECT_EQ(CreatePathDirectories(L"r/../t"), 1);
  EXPECT_EQ(Tree(tmp.path()), (std::set<std::string>{"r", "r/s", "t"}));
}

TEST(Directories_CreatePathDirectories, stopsAtFileInTheWay) {
  TempDir tmp;
  std::ofstream(tmp.path() / "file") << "x";
  EXPECT_EQ(CreatePathDirectories(Wide(tmp.path() / "file/sub").c_str()), 0);
  EXPECT_TRUE(fs::is_regular_file(tmp.path() / "file"));
  EXPECT_EQ(Tree(tmp.path()), (std::set<std::string>{"file"}));
}

TEST(Directories_CreatePathDirectories, keepsFoldersMadeBeforeFailure) {
  TempDir tmp;
  // 100 characters of three UTF-8 bytes each: a name the file system refuses.
  const std::wstring tooLongName(100, L'\u4e2d');
  // The text adds 108 characters to the root: 6 for "/made/", 100 for the name and 2 for "/x". A
  // root of up to 151 characters thus stays within the 259 that the length test accepts, and the
  // failure comes from the file system after "made" exists.
  EXPECT_EQ(CreatePathDirectories((Wide(tmp.path()) + L"/made/" + tooLongName + L"/x").c_str()), 0);
  EXPECT_EQ(Tree(tmp.path()), (std::set<std::string>{"made"}));
}

TEST(Directories_CreatePathDirectories, refusesPathsThatDoNotFitBuffer) {
  TempDir tmp;
  const std::wstring root = Wide(tmp.path());
  // Leaves room for "/n258" and some padding; PathOfLength cannot shorten a root that is already
  // too long.
  if (root.size() > 200) GTEST_SKIP() << "temporary directory path too long for this test";
  struct Case {
    size_t length;
    int result;
  } cases[] = {{258, 1}, {259, 1}, {260, 0}, {400, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    // Each length has its own first folder, n258 to n400, so a folder made by an accepted row
    // cannot hide one wrongly made by a refused row.
    const std::wstring path = PathOfLength(root + L"/n" + std::to_wstring(c.length), c.length);
    ASSERT_EQ(path.size(), c.length);
    EXPECT_EQ(CreatePathDirectories(path.c_str()), c.result);
    EXPECT_EQ(fs::is_directory(WideToUtf8(path)), c.result == 1);
    // A refused path creates nothing at all.
    if (c.result == 0) {
      EXPECT_FALSE(fs::exists(tmp.path() / ("n" + std::to_string(c.length))));
    }
  }
}

TEST(Directories_CreatePathDirectories, refusesNull) {
  EXPECT_EQ(CreatePathDirectories(nullptr), 0);
}

// The parent folder "y" is made, the file itself is not. "x" must not appear either, which shows
// that "x/.." is cancelled in the text before any folder is created.
TEST(Directories_CanonicalFilePath, joinsRelativePathToCurrentDirectory) {
  TempDir tmp;
  ScopedCurrentDirectory in(tmp.path());
  ASSERT_TRUE(in.changed());
  // The expected text uses the directory as the process reports it, since that spelling can differ
  // from tmp.path() when a link lies on the way.
  const std::string cwd = ScopedCurrentDirectory::Current();
  EXPECT_EQ(CanonicalFilePath(L"x/../y/f.bmp"), Utf8ToWide(cwd + "/y/f.bmp"));
  EXPECT_EQ(CanonicalFilePath(L"x\\..\\y\\f.bmp"), Utf8ToWide(cwd + "/y/f.bmp"));
  EXPECT_TRUE(fs::is_directory(tmp.path() / "y"));
  EXPECT_FALSE(fs::exists(tmp.path() / "x"));
  EXPECT_FALSE(fs::exists(tmp.path() / "y/f.bmp"));
}

// The last component is taken as a file name and not created: "/s/t/.." shortens to "/s". A
// trailing "/" is kept and makes "v" itself a folder. ".." above the file system root is dropped,
// so the last row leads back to root.
TEST(Directories_CanonicalFilePath, removesDotComponentsLexically) {
  TempDir tmp;
  const std::wstring root = Wide(tmp.path());
  struct Case {
    std::wstring path;
    std::wstring canonical;  // after root
    const char* folder;      // created, relative to root; "" for none
  } cases[] = {
      {root + L"/a/./b/../c.bmp", L"/a/c.bmp", "a"},
      {root + L"/a//b///c.bmp", L"/a/b/c.bmp", "a/b"},
      {root + L"\\p\\q\\..\\r.bmp", L"/p/r.bmp", "p"},
      {root + L"/s/t/..", L"/s", ""},
      {root + L"/u/v/", L"/u/v/", "u/v"},
      {L"/../.." + root + L"/w.bmp", L"/w.bmp", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(WideToUtf8(c.path));
    EXPECT_EQ(CanonicalFilePath(c.path.c_str()), root + c.canonical);
    if (*c.folder != '\0') {
      EXPECT_TRUE(fs::is_directory(tmp.path() / c.folder));
    }
  }
  // These two look at what the shared directory holds after the loop, when the rows have all run.
  EXPECT_FALSE(fs::exists(tmp.path() / "a/b/c.bmp"));
  EXPECT_FALSE(fs::exists(tmp.path() / "s/t"));
}

TEST(Directories_CanonicalFilePath, refusesPathsThatDoNotFitBuffer) {
  TempDir tmp;
  ScopedCurrentDirectory in(tmp.path());
  ASSERT_TRUE(in.changed());
  const std::wstring cwd = Utf8ToWide(ScopedCurrentDirectory::Current());
  if (cwd.size() > 200) GTEST_SKIP() << "temporary directory path too long for this test";
  // The relative path joined to the current directory and "/" decides.
  const size_t fitsRelative = 259 - cwd.size() - 1;
  const std::wstring fits = PathOfLength(L"f", fitsRelative);
  const std::wstring tooLong = PathOfLength(L"g", fitsRelative + 1);
  EXPECT_EQ(CanonicalFilePath(fits.c_str()), cwd + L"/" + fits);
  EXPECT_EQ(CanonicalFilePath(tooLong.c_str()), L"");
  EXPECT_FALSE(fs::exists(tmp.path() / "g"));
  const std::wstring absoluteTooLong = PathOfLength(cwd + L"/h", 260);
  EXPECT_EQ(CanonicalFilePath(absoluteTooLong.c_str()), L"");
  EXPECT_FALSE(fs::exists(tmp.path() / "h"));
  EXPECT_EQ(CanonicalFilePath(nullptr), L"");
}

// The text comes back as given, with no separator changed and no folder made; null reads back as
// an empty string.
TEST(Directories_IntermediateDir, returnsExactlyWhatWasSet) {
  ScopedIntermediateDir restore;
  TempDir tmp;
  // Kept in a named local because the table below holds pointers into it.
  const std::wstring notCreated = Wide(tmp.path() / "never") + L"/";
  const struct Case {
    const wchar_t* set;
    const wchar_t* get;
  } cases[] = {
      {L"/var/tmp/lumeno/", L"/var/tmp/lumeno/"},
      {L"rel\\dir\\", L"rel\\dir\\"},
      {L"", L""},
      {nullptr, L""},
      {notCreated.c_str(), notCreated.c_str()},
      {L"\u00fcber", L"\u00fcber"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(WideToUtf8(c.get));
    ALGOAPI_SetIntermediateDir(c.set);
    EXPECT_STREQ(ALGOAPI_GetIntermediateDir(), c.get);
  }
  EXPECT_FALSE(fs::exists(tmp.path() / "never"));
}

TEST(Directories_IntermediateDir, keepsItsOwnCopy) {
  ScopedIntermediateDir restore;
  wchar_t buffer[] = L"/first";
  ALGOAPI_SetIntermediateDir(buffer);
  // Had the setter kept the pointer, the getter would now return "/Xirst".
  buffer[1] = L'X';
  EXPECT_STREQ(ALGOAPI_GetIntermediateDir(), L"/first");
}

TEST(Directories_DebugDirectory, setCreatesAndGetReturnsIt) {
  TempDir tmp;
  // Mixed separators on purpose: the getter must return this very text, while the folder is made
  // with the backslash read as a separator.
  const std::wstring dir = Wide(tmp.path() / "AutoMask\\2024_01_02_03_04_05") + L"/";
  ScopedDebugDirectory debug(dir);
  EXPECT_EQ(debug.result(), 1);
  EXPECT_STREQ(GetCurrentDebugDirectory(), dir.c_str());
  EXPECT_TRUE(fs::is_directory(tmp.path() / "AutoMask/2024_01_02_03_04_05"));
}

TEST(Directories_DebugDirectory, nullSetsEmpty) {
  TempDir tmp;
  // A non-empty directory is set first, so the empty string read below can only come from the null
  // call.
  ScopedDebugDirectory debug(Wide(tmp.path()));  // restores the directory at the end
  EXPECT_EQ(SetCurrentDebugDirectory(nullptr), 1);
  EXPECT_STREQ(GetCurrentDebugDirectory(), L"");
}

// The result reports the failed creation, but the setting changes all the same, so a caller cannot
// take 0 to mean that the old directory is still in force.
TEST(Directories_DebugDirectory, failedCreationStillSetsIt) {
  TempDir tmp;
  std::ofstream(tmp.path() / "file") << "x";
  const std::wstring dir = Wide(tmp.path() / "file/run");
  ScopedDebugDirectory debug(dir);
  EXPECT_EQ(debug.result(), 0);
  EXPECT_STREQ(GetCurrentDebugDirectory(), dir.c_str());
}

TEST(Directories_FreshProcess, bothDirectoriesStartAsIntermediate) {
  // The lambda returns an empty string for success and otherwise the message to report. The values
  // are wrapped in std::wstring so that text is compared, not addresses.
  EXPECT_IN_FRESH_PROCESS([]() -> std::string {
    if (std::wstring(ALGOAPI_GetIntermediateDir()) != L"./Intermediate")
      return "intermediate directory is " + WideToUtf8(ALGOAPI_GetIntermediateDir());
    if (std::wstring(GetCurrentDebugDirectory()) != L"./Intermediate")
      return "debug directory is " + WideToUtf8(GetCurrentDebugDirectory());
    return "";
  });
}

}  // namespace

namespace {

// One to four bytes per character, both ways. U+00FC is 00011 111100 in binary: the upper five
// bits give 0xC3 and the lower six 0xBC.
TEST(WideString_Utf8, encodesCodePointsOfEveryLength) {
  struct Case {
    std::wstring wide;
    std::string utf8;
  } cases[] = {
      {L"", ""},
      {L"/tmp/a", "/tmp/a"},
      {L"\u00fc", "\xc3\xbc"},
      {L"\u4e2d", "\xe4\xb8\xad"},
      {L"\U0001F600", "\xf0\x9f\x98\x80"},
      {L"\U0010FFFF", "\xf4\x8f\xbf\xbf"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.utf8);
    EXPECT_EQ(WideToUtf8(c.wide), c.utf8);
    EXPECT_EQ(Utf8ToWide(c.utf8), c.wide);
  }
  // The cast gives the null a definite pointer type, as a bare nullptr could match more than one
  // parameter type.
  EXPECT_EQ(WideToUtf8(static_cast<const wchar_t*>(nullptr)), "");
  EXPECT_EQ(Utf8ToWide(static_cast<const char*>(nullptr)), L"");
}

TEST(WideString_Utf8, replacesWhatIsNoCharacter) {
  // 0x110000, one past the last code point, needs a wchar_t of 32 bits; in 16 bits it would turn
  // into 0.
  const std::wstring notScalar = {static_cast<wchar_t>(0xD800), L'a',
                                  static_cast<wchar_t>(0x110000)};
  EXPECT_EQ(WideToUtf8(notScalar),
            "\xef\xbf\xbd"
            "a"
            "\xef\xbf\xbd");
  // Each byte that belongs to no valid sequence becomes one U+FFFD, so the four bytes above
  // U+10FFFF give four. Literals are split after an escape because a following "a" or "b" would be
  // read as another hex digit.
  struct Case {
    const char* utf8;
    std::wstring wide;
  } cases[] = {
      {"\x80", L"\uFFFD"},  // continuation without lead
      {"\xc3", L"\uFFFD"},  // cut short at the end
      {"\xc3"
       "a",
       L"\uFFFDa"},                                       // cut short by a new character
      {"\xc0\xaf", L"\uFFFD\uFFFD"},                      // overlong "/"
      {"\xed\xa0\x80", L"\uFFFD\uFFFD\uFFFD"},            // encoded surrogate
      {"\xf4\x90\x80\x80", L"\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
      {"a\xff"
       "b",
       L"a\uFFFDb"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.utf8);
    EXPECT_EQ(Utf8ToWide(c.utf8), c.wide);
  }
}

}  // namespace
