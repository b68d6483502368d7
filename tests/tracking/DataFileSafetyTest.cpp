// The tracker's data files (mask bitmaps, spot-size grids) survive what users'
// machines do to them: a save killed half-way, a save that fails for want of
// room, and something other than a file at the path.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "FileBytes.h"
#include "ForkedCheck.h"
#include "FreshProcess.h"
#include "MaskTestSupport.h"
#include "ScreenMasks.h"
#include "SpotSizeGrid.h"
#include "TempDir.h"
#include "TextFiles.h"

namespace lumeno::test {
namespace {

namespace fs = std::filesystem;
using tracking::CSpotSizeGrid;
using tracking::SpotSizePoints;

constexpr SIZE kScreen{1000, 800};
constexpr size_t kMaskFileBytes = 54 + 640 * 3 * 480;

// Fractions of tenths of kScreen, which the file keeps exactly.
SpotSizePoints Grid(int32_t sizeBase) {
  SpotSizePoints points{};
  for (int i = 0; i < 9; ++i) points[i] = {100 + 400 * (i % 3), 80 + 320 * (i / 3), sizeBase + i};
  return points;
}

size_t EntriesIn(const fs::path& folder) {
  return static_cast<size_t>(
      std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

// One kind of data file: how to save one of two versions of it, and whether
// the file now holds one of them whole.
struct DataFileKind {
  const char* name;
  const char* fileName;
  std::function<bool(const std::string& path, int version)> save;
  std::function<bool(const std::string& path)> holdsAWholeVersion;
};

std::vector<DataFileKind> Kinds() {
  auto maskOf = [](int version) {
    return version == 0 ? MaskOf(640, 480, kMaskPass) : RandomMask(640, 480, 7);
  };
  return {
      {"static mask", "StaticScreenAreaMask.bmp",
       [maskOf](const std::string& path, int version) {
         return tracking::SaveMaskFile(path, maskOf(version));
       },
       [maskOf](const std::string& path) {
         MaskFrame read = MaskOf(640, 480, 0x1234);
         if (fs::file_size(path) != kMaskFileBytes || !tracking::LoadMaskFile(path, read))
           return false;
         return Elements(read) == Elements(maskOf(0)) || Elements(read) == Elements(maskOf(1));
       }},
      {"spot sizes", "NormalizedSpotInfo_3D.xml",
       [](const std::string& path, int version) {
         CSpotSizeGrid grid;
         grid.LoadFromFile(path, kScreen);  // remembers the path
         return grid.SetPoints(Grid(version == 0 ? 10 : 50), kScreen);
       },
       [](const std::string& path) {
         CSpotSizeGrid grid;
         if (!grid.LoadFromFile(path, kScreen)) return false;
         return grid.Points() == Grid(10) || grid.Points() == Grid(50);
       }},
  };
}

// A child saves the two versions by turns until it is killed at a random
// moment; each time, what is left must be one version whole.
TEST(DataFiles_Save, killedMidSaveLeavesTheOldOrTheNewFileWhole) {
  constexpr int kKills = 30;
  for (const DataFileKind& kind : Kinds()) {
    SCOPED_TRACE(kind.name);
    TempDir tmp;
    const std::string path = (tmp.path() / kind.fileName).string();
    ASSERT_TRUE(kind.save(path, 0));
    std::mt19937 rng(12);
    for (int kill = 0; kill < kKills; ++kill) {
      int version = 0;
      ASSERT_TRUE(KillDuringLoop([&] { kind.save(path, version ^= 1); },
                                 static_cast<int>(1000 + rng() % 20000)));
      ASSERT_TRUE(kind.holdsAWholeVersion(path)) << "after kill " << kill;
    }
    // The temporaries of the killed saves go with the next save.
    ASSERT_TRUE(kind.save(path, 0));
    EXPECT_EQ(EntriesIn(tmp.path()), 1u);
  }
}

// The file size limit cuts the save short as a full disk would.
TEST(DataFiles_Save, failedSaveKeepsTheOldFileByteForByte) {
  for (const DataFileKind& kind : Kinds()) {
    SCOPED_TRACE(kind.name);
    EXPECT_IN_FRESH_PROCESS([&kind]() -> std::string {
      TempDir tmp;
      const std::string path = (tmp.path() / kind.fileName).string();
      if (!kind.save(path, 0)) return "setup failed";
      const std::vector<uint8_t> old = ReadFileBytes(path);
      std::signal(SIGXFSZ, SIG_IGN);
      rlimit low{};
      getrlimit(RLIMIT_FSIZE, &low);
      low.rlim_cur = old.size() / 2;
      setrlimit(RLIMIT_FSIZE, &low);
      if (kind.save(path, 1)) return "a cut save was reported as done";
      if (ReadFileBytes(path) != old) return "the old file changed";
      if (EntriesIn(tmp.path()) != 1) return "a temporary file was left behind";
      return "";
    });
  }
}

// A folder where the file's folder should be fails the save and creates
// nothing.
TEST(DataFiles_Save, aFileInPlaceOfTheFolderFailsTheSave) {
  for (const DataFileKind& kind : Kinds()) {
    SCOPED_TRACE(kind.name);
    TempDir tmp;
    const fs::path notAFolder = tmp.path() / "data";
    ASSERT_TRUE(WriteFileBytes(notAFolder, Bytes("a file")));
    EXPECT_FALSE(kind.save((notAFolder / kind.fileName).string(), 0));
    EXPECT_EQ(ReadFileBytes(notAFolder), Bytes("a file"));
    EXPECT_EQ(EntriesIn(tmp.path()), 1u);
  }
}

// Nothing but a regular file is read, and nothing at the path makes the
// reader wait: a FIFO without a writer would block an ordinary open for ever.
TEST(DataFiles_Load, aFifoOrADeviceAtTheDataPathReadsAsMissing) {
  struct Case {
    const char* name;
    std::function<bool(const fs::path&)> make;
  };
  const Case cases[] = {
      {"FIFO", [](const fs::path& p) { return ::mkfifo(p.c_str(), 0600) == 0; }},
      {"endless device",
       [](const fs::path& p) {
         std::error_code error;
         fs::create_symlink("/dev/zero", p, error);
         return !error;
       }},
      {"folder", [](const fs::path& p) { return fs::create_directory(p); }},
  };
  const std::string problem = RunForkedWithin([&]() -> std::string {
    for (const Case& c : cases) {
      TempDir tmp;
      const fs::path mask = tmp.path() / "StaticScreenAreaMask.bmp";
      const fs::path grid = tmp.path() / "NormalizedSpotInfo_FP.xml";
      if (!c.make(mask) || !c.make(grid)) return std::string(c.name) + ": setup failed";
      MaskFrame read = MaskOf(640, 480, kMaskPass);
      if (tracking::LoadMaskFile(mask.string(), read))
        return std::string(c.name) + ": a mask was read";
      if (Elements(read) != Elements(MaskOf(640, 480, kMaskPass)))
        return std::string(c.name) + ": the mask changed";
      CSpotSizeGrid spots;
      if (spots.LoadFromFile(grid.string(), kScreen))
        return std::string(c.name) + ": a grid was read";
    }
    return "";
  });
  EXPECT_EQ(problem, "");
}

}  // namespace
}  // namespace lumeno::test
