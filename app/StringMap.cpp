/*
 * Turns lines of identifier, tab and text into a map from identifier to QString, and answers
 * lookups from it. AddTable cuts the bytes into lines, and what is neither blank nor a comment
 * goes through ParseId and Unescape before it is stored. LoadStringMap fills a separate map and
 * moves it over the process-wide one only after the file could be opened, so a failed load keeps
 * the old texts. References that Lookup returned earlier do not survive such a replacement.
 */
#include "StringMap.h"

#include <QFile>

#include "ResourceModule.h"

namespace lumeno::app {

namespace {

std::string_view NextLine(std::string_view& text) {
  const size_t end = text.find('\n');
  // Without a newline, end is npos: the line is all that remains and text becomes empty, which
  // ends the caller's loop.
  std::string_view line = text.substr(0, end);
  text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

// A decimal identifier of at most kMaxStringId, nothing else.
bool ParseId(std::string_view digits, uint32_t* id) {
  // Five digits keep value below 100000, so it cannot overflow. Leading zeros count: "00042" gives
  // 42, "000042" is refused.
  if (digits.empty() || digits.size() > 5) return false;
  uint32_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<uint32_t>(c - '0');
  }
  if (value > kMaxStringId) return false;
  *id = value;
  return true;
}

std::string Unescape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // A backslash before any other character, or at the very end, is kept as written.
    if (text[i] == '\\' && i + 1 < text.size()) {
      const char next = text[i + 1];
      const char* replacement = next == 'n'    ? "\n"
                                : next == 't'  ? "\t"
                                : next == 'r'  ? "\r"
                                : next == '\\' ? "\\"
                                               : nullptr;
      if (replacement != nullptr) {
        out += replacement;
        ++i;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

bool IsCommentOrBlank(std::string_view line) {
  const size_t first = line.find_first_not_of(" \t");
  return first == std::string_view::npos || line[first] == '#';
}

}  // namespace

size_t StringMap::AddTable(std::string_view utf8) {
  if (utf8.starts_with("\xEF\xBB\xBF")) utf8.remove_prefix(3);
  size_t added = 0;
  while (!utf8.empty()) {
    const std::string_view line = NextLine(utf8);
    if (IsCommentOrBlank(line)) continue;
    const size_t tab = line.find('\t');
    uint32_t id = 0;
    if (tab == std::string_view::npos || !ParseId(line.substr(0, tab), &id)) continue;
    const std::string text = Unescape(line.substr(tab + 1));
    // Empty texts are skipped before they claim the identifier, so a later line can still supply
    // it.
    if (text.empty() || texts_.count(id) != 0) continue;
    texts_.emplace(id, QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
    ++added;
  }
  return added;
}

bool StringMap::AddModuleTable(const ResourceModule& module) {
  QFile file(module.StringTablePath());
  if (!file.open(QIODevice::ReadOnly)) return false;
  const QByteArray bytes = file.readAll();
  AddTable(std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())));
  return true;
}

const QString& StringMap::Lookup(uint32_t id) const {
  // Static, so that the reference returned for an unknown identifier stays valid.
  static const QString kEmpty;
  const auto it = texts_.find(id);
  return it != texts_.end() ? it->second : kEmpty;
}

StringMap& ProgramStringMap() {
  static StringMap map;
  return map;
}

bool LoadStringMap(const ResourceModule& module) {
  StringMap loaded;
  if (!loaded.AddModuleTable(module)) return false;
  ProgramStringMap() = std::move(loaded);
  return true;
}

const QString& LookupString(uint32_t id) { return ProgramStringMap().Lookup(id); }

}  // namespace lumeno::app
