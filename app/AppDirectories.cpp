/*
 * Works out where the program keeps its data and where the vision library puts its intermediate
 * files, and holds the answer in one process-wide AppPaths. The Choose functions compute a result
 * from their arguments and store nothing; SetUpAppDirectories stores it, may swap the intermediate
 * directory for a private folder, and then hands that directory to the library and the settings
 * path to the settings store. The getters return references into the shared object, so setup has
 * to run before code that reads the paths, and a later setup or reset changes what a held
 * reference shows.
 */
#include "AppDirectories.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <vector>

#include "SettingsStore.h"
#include "TraceLog.h"
#include "Vistrel.h"
#include "platform/system.h"
#include "platform/utf8.h"

namespace lumeno::app {

namespace {

// Folds A to Z only, so the result does not depend on the process locale and the bytes of
// multi-byte UTF-8 characters pass unchanged.
char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualsIgnoringCase(const std::string& a, const std::string& b) {
  // The size test has to come first: std::equal reads as many characters of b as a has, and would
  // run past the end of a shorter b.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return LowerAscii(x) == LowerAscii(y);
         });
}

std::string Join(const std::string& directory, const char* name) { return directory + "/" + name; }

AppPaths& MutableAppPaths() {
  static AppPaths paths;
  return paths;
}

// Whether other users may create entries in directory (/tmp, for one).
bool OthersMayWriteIn(const std::string& directory) {
  struct stat st {};
  // stat follows links, so a directory reached through a link is judged by its target. A failed
  // call counts as not writable by others.
  return ::stat(directory.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & S_IWOTH);
}

// Whether path is a folder of ours that no other user may write to (no link).
bool IsPrivateFolder(const std::string& path) {
  struct stat st {};
  // lstat looks at the name itself, so a link fails S_ISDIR even when it leads to a folder of
  // ours. Mode 0755 passes, 0775 fails on the group write bit.
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
         (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

}  // namespace

std::string PrivateFolderInSharedDirectory(const std::string& path) {
  // Creating first and examining the failure afterwards leaves no gap between a test and the
  // creation. EEXIST is the normal case from the second run on, when the folder of an earlier run
  // is accepted again if it passes the check.
  if (::mkdir(path.c_str(), 0700) == 0 || (errno == EEXIST && IsPrivateFolder(path))) return path;
  // Another user made the name first (or it is no folder): debug images
  // written there could be read, or sent through its links, by that user.
  std::string fresh = path + "-XXXXXX";
  // mkdtemp replaces the six X in the buffer of fresh itself and creates the folder with mode
  // 0700, so fresh holds the real name only when made is true.
  const bool made = ::mkdtemp(fresh.data()) != nullptr;
  Trace(kTraceWarning, "Directories: %s is not a private folder of ours; %s", path.c_str(),
        made ? ("using " + fresh).c_str() : "no intermediate directory");
  return made ? fresh : std::string();
}

std::string ChooseIntermediateDirectory(const std::string& baseDirectory,
                                        platform::DriveType baseType,
                                        const std::string& tempDirectory) {
  switch (baseType) {
    case platform::DriveType::kFixed:
    case platform::DriveType::kUnknown:
      return Join(baseDirectory, kIntermediateBesideBase);
    case platform::DriveType::kNoRootDir:
    case platform::DriveType::kRemovable:
    case platform::DriveType::kRemote:
    case platform::DriveType::kCdRom:
    case platform::DriveType::kRamDisk:
      break;
  }
  return Join(tempDirectory, kIntermediateInTemp);
}

std::string ChooseDataDirectory(const std::string& baseDirectory,
                                const std::vector<platform::MountEntry>& mounts) {
  const platform::MountEntry* best = nullptr;
  for (const platform::MountEntry& m : mounts) {
    if (m.type != platform::DriveType::kRemovable || m.root != "/" ||
        !EqualsIgnoringCase(m.label, kDataVolumeLabel)) {
      continue;
    }
    // Keeps the lowest device name seen so far; when neither name is less, the earlier entry
    // stays. best points into mounts, and the return below copies the mount point out.
    if (best == nullptr || platform::DeviceNameLess(m.device, best->device)) best = &m;
  }
  return best != nullptr ? best->mountPoint : baseDirectory;
}

AppPaths ChooseAppPaths(const std::optional<std::string>& baseDirectory,
                        const std::string& tempDirectory, const platform::MountTable& mounts) {
  AppPaths paths;
  if (!baseDirectory) return paths;
  // One snapshot serves both choices, so they cannot disagree because a volume came or went in
  // between.
  const std::vector<platform::MountEntry> entries = mounts.Entries();
  paths.intermediateDirectory = ChooseIntermediateDirectory(
      *baseDirectory, platform::DriveTypeOfPath(entries, *baseDirectory), tempDirectory);
  paths.dataDirectory = ChooseDataDirectory(*baseDirectory, entries);
  paths.settingsFile = Join(paths.dataDirectory, kSettingsFileName);
  paths.fingerSpotFile = Join(paths.dataDirectory, kFingerSpotFileName);
  paths.penSpotFile = Join(paths.dataDirectory, kPenSpotFileName);
  paths.staticMaskFile = Join(paths.dataDirectory, kStaticMaskFileName);
  paths.dynamicMaskFile = Join(paths.dataDirectory, kDynamicMaskFileName);
  return paths;
}

const AppPaths& GetAppPaths() { return MutableAppPaths(); }
const std::string& GetDataDirectory() { return GetAppPaths().dataDirectory; }
const std::string& GetIntermediateDirectory() { return GetAppPaths().intermediateDirectory; }
const std::string& GetSettingsFilePath() { return GetAppPaths().settingsFile; }
const std::string& GetFingerSpotFilePath() { return GetAppPaths().fingerSpotFile; }
const std::string& GetPenSpotFilePath() { return GetAppPaths().penSpotFile; }
const std::string& GetStaticMaskFilePath() { return GetAppPaths().staticMaskFile; }
const std::string& GetDynamicMaskFilePath() { return GetAppPaths().dynamicMaskFile; }

bool SetUpAppDirectories(const std::optional<std::string>& baseDirectory,
                         const std::string& tempDirectory, const platform::MountTable& mounts) {
  if (!baseDirectory) return false;
  MutableAppPaths() = ChooseAppPaths(baseDirectory, tempDirectory, mounts);
  std::string& intermediate = MutableAppPaths().intermediateDirectory;
  // Comparing with the joined name tells whether the temporary-directory branch was chosen; a
  // folder beside the base directory skips this check. intermediate is a reference to the stored
  // path, so the getter below already returns the replacement.
  if (intermediate == Join(tempDirectory, kIntermediateInTemp) && OthersMayWriteIn(tempDirectory))
    intermediate = PrivateFolderInSharedDirectory(intermediate);
  const std::wstring wide = platform::Utf8ToWide(GetIntermediateDirectory());
  ALGOAPI_SetIntermediateDir(wide.c_str());
  SetSettingsFilePath(platform::Utf8ToWide(GetSettingsFilePath()));
  return true;
}

void ResetAppDirectories() {
  MutableAppPaths() = AppPaths{};
  // Has to follow the assignment above, because the getter reads the path that was just reset.
  SetSettingsFilePath(platform::Utf8ToWide(GetSettingsFilePath()));
}

bool SetUpAppDirectories() {
  return SetUpAppDirectories(platform::CurrentDirectory(), platform::TempDirectory(),
                             *platform::CreateSystemMountTable());
}

}  // namespace lumeno::app
