/*
 * Keeps two process-wide folder names and turns caller paths into absolute ones whose folders
 * exist. CanonicalFilePath joins a relative path to the current directory, resolves the dots and
 * then has CreatePathDirectories make the parent folder. Setting the debug directory creates it at
 * once, whereas setting the intermediate directory only stores the name. Both getters return
 * pointers into the stored strings, so a later set can invalidate them.
 */
#include "Directories.h"

#include <sys/stat.h>

#include <cerrno>
#include <cwchar>
#include <optional>
#include <string>
#include <vector>

#include "Vistrel.h"
#include "WideString.h"
#include "platform/system.h"

namespace {

constexpr wchar_t kInitialDirectory[] = L"./Intermediate";

// Function statics: set before any other static initialiser can ask for them.
std::wstring& IntermediateDirectory() {
  static std::wstring directory = kInitialDirectory;
  return directory;
}

std::wstring& DebugDirectory() {
  static std::wstring directory = kInitialDirectory;
  return directory;
}

bool IsSeparator(wchar_t c) { return c == L'/' || c == L'\\'; }

// Strictly less, to leave room for the terminator: 259 characters is the longest path accepted.
bool FitsBuffer(size_t length) { return length < static_cast<size_t>(kPathBufferChars); }

// "/", "//" and so on: nothing to create there.
bool IsRoot(const wchar_t* prefix, size_t length) {
  for (size_t i = 0; i < length; ++i)
    if (prefix[i] != L'/') return false;
  return true;
}

bool Exists(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0;
}

// Creates the folder unless something of that name is there already.
bool EnsureFolder(const wchar_t* prefix) {
  const std::string path = WideToUtf8(prefix);
  if (Exists(path)) return true;
  // EEXIST counts as success because another process may create the folder between the check and
  // this call.
  return ::mkdir(path.c_str(), 0777) == 0 || errno == EEXIST;
}

bool CurrentDirectory(std::wstring& out) {
  const std::optional<std::string> current = lumeno::platform::CurrentDirectory();
  if (!current) return false;
  out = Utf8ToWide(*current);
  return true;
}

// Removes empty, "." and ".." components of an absolute path; ".." at the
// root stays at the root.
std::wstring RemoveDotComponents(const std::wstring& absolute) {
  // Works as a stack: "/a/./b/../c" pushes a and b, pops b at "..", pushes c and gives "/a/c". A
  // trailing separator is kept.
  std::vector<std::wstring> parts;
  size_t start = 0;
  while (start <= absolute.size()) {
    size_t end = start;
    while (end < absolute.size() && !IsSeparator(absolute[end])) ++end;
    const std::wstring part = absolute.substr(start, end - start);
    if (part == L"..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != L".") {
      parts.push_back(part);
    }
    start = end + 1;
  }
  std::wstring result;
  for (const std::wstring& part : parts) result += L'/' + part;
  if (result.empty()) return L"/";
  if (IsSeparator(absolute.back())) result += L'/';
  return result;
}

// Expects a canonical path, which always contains a "/": "/out/a.bmp" gives "/out", and "/a.bmp"
// gives "/" rather than an empty string.
std::wstring FolderOf(const std::wstring& file) {
  const size_t slash = file.rfind(L'/');
  return slash == 0 ? std::wstring(L"/") : file.substr(0, slash);
}

}  // namespace

int CreatePathDirectories(const wchar_t* path) {
  if (path == nullptr) return 0;
  const size_t length = std::wcslen(path);
  if (!FitsBuffer(length)) return 0;
  wchar_t prefix[kPathBufferChars];
  // Runs up to and including the terminator, so that the last component is created too. For
  // "out/debug" the folders asked for are "out" at i = 3 and "out/debug" at i = 9.
  for (size_t i = 0; i <= length; ++i) {
    const wchar_t c = path[i];
    if (c != L'\0' && !IsSeparator(c)) {
      prefix[i] = c;
      continue;
    }
    // Ends the prefix here for the call below; the "/" written afterwards lets the next component
    // follow on.
    prefix[i] = L'\0';
    if (i > 0 && !IsRoot(prefix, i) && !EnsureFolder(prefix)) return 0;
    prefix[i] = L'/';
  }
  return 1;
}

std::wstring CanonicalFilePath(const wchar_t* path) {
  if (path == nullptr) return {};
  std::wstring joined;
  if (!IsSeparator(path[0])) {
    if (!CurrentDirectory(joined)) return {};
    joined += L'/';
  }
  joined += path;
  // Measured before the dots are removed, so a path that would only fit once shortened is refused
  // as well.
  if (!FitsBuffer(joined.size())) return {};
  const std::wstring canonical = RemoveDotComponents(joined);
  CreatePathDirectories(FolderOf(canonical).c_str());
  return canonical;
}

int SetCurrentDebugDirectory(const wchar_t* path) {
  // A null pointer must not be assigned to a std::wstring, hence the empty string, for which
  // CreatePathDirectories creates nothing and returns 1.
  DebugDirectory() = path != nullptr ? path : L"";
  return CreatePathDirectories(DebugDirectory().c_str());
}

const wchar_t* GetCurrentDebugDirectory() { return DebugDirectory().c_str(); }

extern "C" {

VISTREL_API void ALGOAPI_SetIntermediateDir(const wchar_t* dir) {
  IntermediateDirectory() = dir != nullptr ? dir : L"";
}

VISTREL_API const wchar_t* ALGOAPI_GetIntermediateDir() { return IntermediateDirectory().c_str(); }

}  // extern "C"
