// The start-up shortcut behind "Auto Run At System Startup": an XDG autostart
// entry (a .desktop file) that starts the program with -AutoRun when the user
// logs in. Entries made under any of the program's languages, or left in the
// all-users folder, count as the shortcut and are removed with it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace lumeno::app {

class ResourceModule;

// The string-table entries the shortcut uses.
inline constexpr uint32_t kShortcutNameStringId = 434;     // the entry's name
inline constexpr uint32_t kShortcutCommentStringId = 423;  // its Comment=

// The languages whose entry names are looked for, in the order of the checks.
inline constexpr std::array<uint32_t, 4> kShortcutLanguageLocales = {0x0804, 0x0404, 0x040A,
                                                                     0x0412};

// The display names and the comment, as UTF-8.
struct StartupShortcutNames {
  std::string own;                       // of the built-in resources
  std::array<std::string, 4> languages;  // of kShortcutLanguageLocales
  std::string inUse;                     // of the module in use: the all-users and the new entry
  std::string comment;                   // of the module in use
};

struct StartupShortcutLocations {
  // The places a shortcut is looked for and removed from: own, the four
  // languages in kShortcutLanguageLocales order, all users. An empty path
  // stands for a location that could not be built and is skipped.
  static constexpr size_t kChecked = 6;
  std::array<std::string, kChecked> checked;
  std::string created;      // where a new shortcut goes; empty when it cannot
  std::string displayName;  // its Name=
  std::string comment;      // its Comment=

  // userFolder is the user's autostart folder, allUsersFolder the common one
  // (either empty when unknown, which empties its locations).
  static StartupShortcutLocations FromFolders(const std::string& userFolder,
                                              const std::string& allUsersFolder,
                                              const StartupShortcutNames& names);

  // The program's locations: the folders from the environment
  // (UserAutostartFolder, AllUsersAutostartFolder), the names from the
  // built-in resources, from inUse, and from the language modules
  // (LanguageModuleFileName) in programDirectory, each registered only while
  // its name is read. A language module that is missing or unreadable gives
  // no location.
  static StartupShortcutLocations Resolve(const ResourceModule& inUse,
                                          const std::string& programDirectory);
};

// $XDG_CONFIG_HOME/autostart when XDG_CONFIG_HOME is absolute, else
// $HOME/.config/autostart; empty when neither is known.
std::string UserAutostartFolder();
// The first absolute folder of $XDG_CONFIG_DIRS, else /etc/xdg; + "/autostart".
std::string AllUsersAutostartFolder();

// folder + "/" + name + ".desktop", with every "/" of the name replaced by
// "_" so that the file stays in folder. Empty when folder is empty or the
// name is empty, "." or "..".
std::string ShortcutPathIn(const std::string& folder, std::string_view displayName);

// True when anything (a file, a link) is at one of the checked locations.
bool ShortcutExists(const StartupShortcutLocations& locations);

// Removes every checked location's file when one exists; otherwise writes a
// new entry at the created location that starts programPath with -AutoRun in
// its folder. Failures only go to the trace log.
void ToggleShortcut(const StartupShortcutLocations& locations, const std::string& programPath);

// The text of the autostart entry for programPath (an absolute path).
std::string StartupDesktopEntry(std::string_view displayName, std::string_view comment,
                                const std::string& programPath);

// The running program file (links resolved); empty, with errno set, when the
// system does not say.
std::string ProgramFilePath();

}  // namespace lumeno::app
