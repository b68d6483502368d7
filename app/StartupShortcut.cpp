#include "StartupShortcut.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string_view>
#include <system_error>
#include <vector>

#include "DesktopEntry.h"
#include "ResourceModule.h"
#include "StringMap.h"
#include "TraceLog.h"
#include "platform/datafile.h"

namespace lumeno::app {

namespace {

namespace fs = std::filesystem;

// An environment value that names an absolute folder, without trailing "/";
// empty otherwise.
std::string AbsoluteFolder(std::string_view value) {
  if (value.empty() || value.front() != '/') return std::string();
  std::string folder(value);
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder;
}

std::string AbsoluteFolderFromEnv(const char* variable) {
  const char* value = std::getenv(variable);
  return value == nullptr ? std::string() : AbsoluteFolder(value);
}

std::string JoinPath(const std::string& directory, const std::string& name) {
  return directory.empty() || directory.back() == '/' ? directory + name : directory + "/" + name;
}

std::string ShortcutName(const ResourceModule& module) {
  StringMap strings;
  if (!strings.AddModuleTable(module)) return std::string();
  return strings.Lookup(kShortcutNameStringId).toStdString();
}

// The name in a language module, which is registered only for the look-up.
std::string LanguageShortcutName(uint32_t localeId, const std::string& programDirectory) {
  const std::optional<std::string> file = LanguageModuleFileName(localeId);
  if (!file) return std::string();
  const ResourceModule module =
      ResourceModule::FromFile(JoinPath(programDirectory, *file), ResourceModule::Kind::kLanguage);
  return module.IsBuiltIn() ? std::string() : ShortcutName(module);
}

std::string Comment(const ResourceModule& module) {
  StringMap strings;
  strings.AddModuleTable(module);
  return strings.Lookup(kShortcutCommentStringId).toStdString();
}

bool SomethingAt(const std::string& path) {
  std::error_code ec;
  return !path.empty() && fs::symlink_status(path, ec).type() != fs::file_type::not_found && !ec;
}

void RemoveShortcuts(const StartupShortcutLocations& locations) {
  for (const std::string& path : locations.checked) {
    if (path.empty()) continue;
    std::error_code ec;
    fs::remove(path, ec);  // a link goes, never what it names
  }
}

bool WriteShortcut(const StartupShortcutLocations& locations, const std::string& programPath) {
  const std::string& path = locations.created;
  if (path.empty()) return false;
  std::error_code ec;
  fs::create_directories(fs::path(path).parent_path(), ec);
  if (ec) return false;
  return platform::ReplaceFileAtomically(
      path, StartupDesktopEntry(locations.displayName, locations.comment, programPath));
}

std::string DirectoryOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return std::string();
  return slash == 0 ? std::string("/") : path.substr(0, slash);
}

}  // namespace

StartupShortcutLocations StartupShortcutLocations::FromFolders(const std::string& userFolder,
                                                               const std::string& allUsersFolder,
                                                               const StartupShortcutNames& names) {
  StartupShortcutLocations locations;
  locations.checked[0] = ShortcutPathIn(userFolder, names.own);
  for (size_t i = 0; i < names.languages.size(); ++i) {
    locations.checked[1 + i] = ShortcutPathIn(userFolder, names.languages[i]);
  }
  locations.checked[5] = ShortcutPathIn(allUsersFolder, names.inUse);
  locations.created = ShortcutPathIn(userFolder, names.inUse);
  locations.displayName = names.inUse;
  locations.comment = names.comment;
  return locations;
}

StartupShortcutLocations StartupShortcutLocations::Resolve(const ResourceModule& inUse,
                                                           const std::string& programDirectory) {
  StartupShortcutNames names;
  names.own = ShortcutName(ResourceModule());
  for (size_t i = 0; i < kShortcutLanguageLocales.size(); ++i) {
    names.languages[i] = LanguageShortcutName(kShortcutLanguageLocales[i], programDirectory);
  }
  names.inUse = ShortcutName(inUse);
  names.comment = Comment(inUse);
  return FromFolders(UserAutostartFolder(), AllUsersAutostartFolder(), names);
}

std::string UserAutostartFolder() {
  std::string config = AbsoluteFolderFromEnv("XDG_CONFIG_HOME");
  if (config.empty()) {
    const std::string home = AbsoluteFolderFromEnv("HOME");
    if (home.empty()) return std::string();
    config = JoinPath(home, ".config");
  }
  return JoinPath(config, "autostart");
}

std::string AllUsersAutostartFolder() {
  const char* dirs = std::getenv("XDG_CONFIG_DIRS");
  std::string_view rest = dirs == nullptr ? std::string_view() : std::string_view(dirs);
  while (!rest.empty()) {
    const size_t colon = rest.find(':');
    const std::string folder = AbsoluteFolder(rest.substr(0, colon));
    if (!folder.empty()) return JoinPath(folder, "autostart");
    rest = colon == rest.npos ? std::string_view() : rest.substr(colon + 1);
  }
  return "/etc/xdg/autostart";
}

std::string ShortcutPathIn(const std::string& folder, std::string_view displayName) {
  if (folder.empty() || displayName.empty() || displayName == "." || displayName == "..") {
    return std::string();
  }
  std::string name(displayName);
  for (char& c : name) {
    if (c == '/' || c == '\0') c = '_';
  }
  return JoinPath(folder, name + ".desktop");
}

bool ShortcutExists(const StartupShortcutLocations& locations) {
  for (const std::string& path : locations.checked) {
    if (SomethingAt(path)) return true;
  }
  return false;
}

void ToggleShortcut(const StartupShortcutLocations& locations, const std::string& programPath) {
  if (ShortcutExists(locations)) {
    RemoveShortcuts(locations);
    return;
  }
  Trace(kTraceInfo, "startup menu path:%s", locations.created.c_str());
  if (programPath.empty()) {
    Trace(kTraceError, "GetModuleFileName failed 0x%x", static_cast<unsigned>(errno));
    return;
  }
  if (!WriteShortcut(locations, programPath)) {
    Trace(kTraceError, "Create Shortcut %s failed!", locations.created.c_str());
  }
}

std::string StartupDesktopEntry(std::string_view displayName, std::string_view comment,
                                const std::string& programPath) {
  std::string text = "[Desktop Entry]\nType=Application\n";
  text += "Name=" + EscapeDesktopValue(displayName) + "\n";
  if (!comment.empty()) text += "Comment=" + EscapeDesktopValue(comment) + "\n";
  text += "Exec=" + EscapeDesktopValue(QuoteExecArgument(programPath) + " -AutoRun") + "\n";
  text += "Path=" + EscapeDesktopValue(DirectoryOf(programPath)) + "\n";
  text += "Icon=lumeno\nTerminal=false\nX-GNOME-Autostart-enabled=true\n";
  return text;
}

std::string ProgramFilePath() {
  std::vector<char> buffer(4096);
  const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
  if (n <= 0) return std::string();
  if (static_cast<size_t>(n) >= buffer.size()) {
    errno = ENAMETOOLONG;
    return std::string();
  }
  return std::string(buffer.data(), static_cast<size_t>(n));
}

}  // namespace lumeno::app
