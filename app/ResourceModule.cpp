/*
 * Picks the resource file for the interface and keeps it registered with Qt while the owning
 * object lives. Choose tries the OEM file, then the language file of the locale, and otherwise
 * stays with the built-in resources; FromFile checks and registers a single file, and Path puts
 * that file's root before a resource name. A non-empty map root marks a registration this object
 * must end, which is why moves hand it over and leave the source without one.
 */
#include "ResourceModule.h"

#include <QFileInfo>
#include <QResource>
#include <atomic>
#include <utility>

#include "LocaleIds.h"

// The built-in resources live in a static library; naming their initialiser
// keeps the linker from dropping them.
static void InitBuiltInResources() { Q_INIT_RESOURCE(resources); }

namespace lumeno::app {

namespace {

void EnsureBuiltInResources() {
  // The static's initialiser runs once, even with several threads, so later modules skip the
  // registration.
  static const bool done = (InitBuiltInResources(), true);
  (void)done;
}

// Each registered file gets a root of its own, so that modules never hide
// the built-in resources or one another.
QString NextMapRoot() {
  static std::atomic<int> counter{0};
  return QStringLiteral("/lumeno-module-%1").arg(counter.fetch_add(1));
}

std::string JoinPath(const std::string& directory, const std::string& name) {
  return directory.empty() || directory.back() == '/' ? directory + name : directory + "/" + name;
}

}  // namespace

std::optional<std::string> LanguageModuleFileName(uint32_t localeId) {
  const std::optional<std::string> abbreviation = LanguageAbbreviation(localeId);
  if (!abbreviation) return std::nullopt;
  return *abbreviation + "_Res.rcc";
}

ResourceModule::ResourceModule() { EnsureBuiltInResources(); }

ResourceModule::~ResourceModule() { Unregister(); }

ResourceModule::ResourceModule(ResourceModule&& other) noexcept
    : kind_(std::exchange(other.kind_, Kind::kBuiltIn)),
      file_(std::move(other.file_)),
      mapRoot_(std::move(other.mapRoot_)),
      localeId_(other.localeId_) {
  // A moved-from std::string has no specified content, hence the explicit clears. The empty root
  // keeps the destructor of other from ending the registration taken over here.
  other.file_.clear();
  other.mapRoot_.clear();
}

ResourceModule& ResourceModule::operator=(ResourceModule&& other) noexcept {
  if (this != &other) {
    // Must come before the members are overwritten, since unregistering needs the old file and
    // root.
    Unregister();
    kind_ = std::exchange(other.kind_, Kind::kBuiltIn);
    file_ = std::move(other.file_);
    mapRoot_ = std::move(other.mapRoot_);
    localeId_ = other.localeId_;
    other.file_.clear();
    other.mapRoot_.clear();
  }
  return *this;
}

void ResourceModule::Unregister() {
  // Qt identifies the registration by file and root together, so both must be the values used to
  // register. Clearing the root makes a second call do nothing.
  if (!mapRoot_.isEmpty()) QResource::unregisterResource(QString::fromStdString(file_), mapRoot_);
  mapRoot_.clear();
}

ResourceModule ResourceModule::FromFile(const std::string& path, Kind kind) {
  ResourceModule module;
  if (kind == Kind::kBuiltIn || path.size() >= kMaxModulePathChars) return module;
  const QString file = QString::fromStdString(path);
  if (!QFileInfo(file).isFile()) return module;
  const QString root = NextMapRoot();
  if (!QResource::registerResource(file, root)) return module;
  // Filled in only after registration succeeded, so each early return above gives a plain built-in
  // module with nothing to unregister.
  module.kind_ = kind;
  module.file_ = path;
  module.mapRoot_ = root;
  return module;
}

ResourceModule ResourceModule::Choose(const std::string& programDirectory,
                                      std::optional<uint32_t> localeId) {
  if (!localeId) localeId = LocaleIdFromEnvironment();
  ResourceModule module = FromFile(JoinPath(programDirectory, kOemModuleFile), Kind::kOem);
  // A locale of 0 skips the language file and, being a given value, is not replaced from the
  // environment either.
  if (module.IsBuiltIn() && localeId && *localeId != 0) {
    if (const auto name = LanguageModuleFileName(*localeId)) {
      module = FromFile(JoinPath(programDirectory, *name), Kind::kLanguage);
    }
  }
  // Set last because the assignments from FromFile replace the whole module, locale included.
  module.localeId_ = localeId;
  return module;
}

QString ResourceModule::Path(const QString& relative) const {
  // "a.png" becomes ":/a.png" for the built-in resources and ":/lumeno-module-0/a.png" under the
  // first root.
  return (mapRoot_.isEmpty() ? QStringLiteral(":/") : QStringLiteral(":") + mapRoot_ + "/") +
         relative;
}

}  // namespace lumeno::app
