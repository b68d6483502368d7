// The data directory (settings, spot-size files, mask bitmaps), the
// intermediate directory of the vision library, and the five file paths
// built from the data directory.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/mounts.h"

namespace lumeno::app {

inline constexpr char kSettingsFileName[] = "Settings.ini";
inline constexpr char kFingerSpotFileName[] = "NormalizedSpotInfo_FP.xml";
inline constexpr char kPenSpotFileName[] = "NormalizedSpotInfo_3D.xml";
inline constexpr char kStaticMaskFileName[] = "StaticScreenAreaMask.bmp";
inline constexpr char kDynamicMaskFileName[] = "DynamicScreenAreaMask.bmp";

// A removable volume with this label (any letter case) holds the data.
inline constexpr char kDataVolumeLabel[] = "KLMBRW@3075";
// The intermediate folder beside the base directory on a fixed disk.
inline constexpr char kIntermediateBesideBase[] = "Intermdiate";
// The intermediate folder in the temporary directory for other media.
inline constexpr char kIntermediateInTemp[] = "Intermediate(VORTA Halvane)";

struct AppPaths {
  std::string dataDirectory;          // empty until chosen
  std::string intermediateDirectory;  // empty until chosen
  std::string settingsFile = kSettingsFileName;
  std::string fingerSpotFile = kFingerSpotFileName;
  std::string penSpotFile = kPenSpotFileName;
  std::string staticMaskFile = kStaticMaskFileName;
  std::string dynamicMaskFile = kDynamicMaskFileName;
};

// baseDirectory + "/Intermdiate" when the base lies on a fixed disk or on a
// medium of unknown kind; otherwise (removable, network, optical, RAM, no
// mount) tempDirectory + "/Intermediate(VORTA Halvane)".
std::string ChooseIntermediateDirectory(const std::string& baseDirectory,
                                        platform::DriveType baseType,
                                        const std::string& tempDirectory);

// The mount point of the removable volume labelled kDataVolumeLabel (its
// root mounted, letter case ignored; the lowest device name when there are
// several); baseDirectory when there is none.
std::string ChooseDataDirectory(const std::string& baseDirectory,
                                const std::vector<platform::MountEntry>& mounts);

// The whole choice. Without a base directory nothing is chosen: the
// directories stay empty and the files keep their bare names.
AppPaths ChooseAppPaths(const std::optional<std::string>& baseDirectory,
                        const std::string& tempDirectory, const platform::MountTable& mounts);

// The process-wide paths: bare names until SetUpAppDirectories chose them.
// Set once on the main thread at start-up; read-only afterwards.
const AppPaths& GetAppPaths();
const std::string& GetDataDirectory();
const std::string& GetIntermediateDirectory();
const std::string& GetSettingsFilePath();
const std::string& GetFingerSpotFilePath();
const std::string& GetPenSpotFilePath();
const std::string& GetStaticMaskFilePath();
const std::string& GetDynamicMaskFilePath();

// path itself when it is, or now becomes (mode 0700), a folder of this user
// that no other user may write to; else a fresh folder path + "-XXXXXX" of
// ours, with a trace line; "" when none can be made.
std::string PrivateFolderInSharedDirectory(const std::string& path);

// The start-up step from the given inputs: chooses the process-wide paths
// and hands the intermediate directory to the vision library. An
// intermediate directory in a temporary folder that other users may write to
// is made a private folder first (PrivateFolderInSharedDirectory). Without a
// base directory nothing changes and false is returned.
bool SetUpAppDirectories(const std::optional<std::string>& baseDirectory,
                         const std::string& tempDirectory, const platform::MountTable& mounts);
// The same with the process's current directory, the temporary directory and
// the system's mounts.
bool SetUpAppDirectories();
// Back to the bare names, settings file included (for tests that chose
// directories of their own). The vision library keeps its directory.
void ResetAppDirectories();

}  // namespace lumeno::app
