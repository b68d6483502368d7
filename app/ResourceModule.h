// The resource module: where the user-interface texts (and later the other
// resources) come from. A Qt binary resource file beside the program,
// "OEM_RES.rcc" or one per language named "%s_Res.rcc" ("CHS_Res.rcc"), takes
// the place of the resources built into the program.
#pragma once

#include <QString>
#include <cstdint>
#include <optional>
#include <string>

namespace lumeno::app {

inline constexpr char kOemModuleFile[] = "OEM_RES.rcc";
// Paths of 260 characters or more are refused, as everywhere the program
// builds paths in fixed buffers.
inline constexpr size_t kMaxModulePathChars = 260;

// "CHS_Res.rcc" for 0x0804, "LOC_Res.rcc" for the system default; nothing
// when the locale has no three-letter name (0 among them).
std::optional<std::string> LanguageModuleFileName(uint32_t localeId);

class ResourceModule {
 public:
  enum class Kind { kBuiltIn, kOem, kLanguage };

  // The resources built into the program.
  ResourceModule();
  // Unregisters a module file.
  ~ResourceModule();
  ResourceModule(ResourceModule&& other) noexcept;
  ResourceModule& operator=(ResourceModule&& other) noexcept;
  ResourceModule(const ResourceModule&) = delete;
  ResourceModule& operator=(const ResourceModule&) = delete;

  // The start-up choice: programDirectory/OEM_RES.rcc if it registers; else,
  // unless the locale is 0, programDirectory/<name>_Res.rcc for localeId
  // (nothing given: LocaleIdFromEnvironment()) if it registers; else the
  // built-in resources. A module file that is missing, too long a path or
  // not a valid resource file is passed over without a message.
  static ResourceModule Choose(const std::string& programDirectory,
                               std::optional<uint32_t> localeId);

  // Registers one resource file as a module; the built-in resources when it
  // cannot be registered (check kind()).
  static ResourceModule FromFile(const std::string& path, Kind kind);

  Kind kind() const { return kind_; }
  bool IsBuiltIn() const { return kind_ == Kind::kBuiltIn; }
  // The module file; empty for the built-in resources.
  const std::string& file() const { return file_; }
  // The locale the language choice looked at (after the fallback to the
  // environment); nothing when none was known.
  std::optional<uint32_t> localeId() const { return localeId_; }

  // The Qt resource path of a file inside the module ("strings.txt").
  QString Path(const QString& relative) const;
  // The module's string table (format: resources/strings.txt).
  QString StringTablePath() const { return Path(QStringLiteral("strings.txt")); }

 private:
  void Unregister();

  Kind kind_ = Kind::kBuiltIn;
  std::string file_;
  QString mapRoot_;  // where a module file's contents appear under ":"
  std::optional<uint32_t> localeId_;
};

}  // namespace lumeno::app
