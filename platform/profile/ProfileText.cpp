// Bytes to lines and back, and the lookups and edits on the lines.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/profile.h"
#include "platform/utf8.h"

namespace lumeno::platform::profile {

using platform::AppendUtf8;
using platform::DecodeUtf8;
using platform::IsScalarValue;
using platform::kReplacementCharacter;

namespace {

// Reads code points one by one; every malformed unit gives U+FFFD and the
// reader moves on by the smallest step, so no input stops it.
class CodePointReader {
 public:
  // position is where decoding starts, which is just past the byte order mark. The reader only
  // views bytes, so they must outlive it.
  CodePointReader(std::span<const uint8_t> bytes, size_t position, TextEncoding encoding)
      : bytes_(bytes), position_(position), encoding_(encoding) {}

  bool AtEnd() const { return position_ >= bytes_.size(); }
  size_t Position() const { return position_; }

  // Call only while AtEnd() is false. Both forms of UTF-8, with and without a byte order mark,
  // take the default branch.
  char32_t Next() {
    switch (encoding_) {
      case TextEncoding::kUtf16Le:
        return NextUtf16(false);
      case TextEncoding::kUtf16Be:
        return NextUtf16(true);
      default:
        return NextUtf8();
    }
  }

 private:
  char32_t NextUtf8() {
    char32_t c;
    // DecodeUtf8 returns how many bytes it used. ReadLine's loop depends on that being at least 1
    // to reach the end.
    position_ += DecodeUtf8(bytes_.data() + position_, bytes_.size() - position_, c);
    return c;
  }

  bool PeekUnit16(size_t at, bool bigEndian, char16_t& unit) const {
    // The first test must come before the subtraction, which would wrap if at were past the end.
    if (at >= bytes_.size() || bytes_.size() - at < 2) return false;
    const uint8_t a = bytes_[at], b = bytes_[at + 1];
    unit = static_cast<char16_t>(bigEndian ? (a << 8) | b : (b << 8) | a);
    return true;
  }

  // Units outside the surrogate range are code points already. A high surrogate needs a low one
  // right behind it; otherwise only the first unit is used up and the next call reads the
  // following unit on its own.
  char32_t NextUtf16(bool bigEndian) {
    char16_t unit = 0;
    if (!PeekUnit16(position_, bigEndian, unit)) {
      position_ = bytes_.size();  // a lone last byte
      return kReplacementCharacter;
    }
    position_ += 2;
    if (unit < 0xD800 || unit > 0xDFFF) return unit;
    char16_t low = 0;
    if (unit <= 0xDBFF && PeekUnit16(position_, bigEndian, low) && low >= 0xDC00 && low <= 0xDFFF) {
      position_ += 2;
      // For D83D DE00 this is 0x10000 + (0x3D << 10) + 0x200, which is U+1F600.
      return 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) + (low - 0xDC00);
    }
    return kReplacementCharacter;
  }

  std::span<const uint8_t> bytes_;
  size_t position_;
  TextEncoding encoding_;
};

void AppendUnit16(char16_t unit, bool bigEndian, std::vector<uint8_t>& out) {
  const auto high = static_cast<uint8_t>(unit >> 8), low = static_cast<uint8_t>(unit & 0xFF);
  out.push_back(bigEndian ? high : low);
  out.push_back(bigEndian ? low : high);
}

// The inverse of NextUtf16: U+1F600 less 0x10000 is 0xF600, whose upper bits 0x3D give D83D and
// whose low ten bits 0x200 give DE00. Anything that is no scalar value, such as a lone surrogate,
// is written as the replacement character.
void AppendUtf16(char32_t c, bool bigEndian, std::vector<uint8_t>& out) {
  if (!IsScalarValue(c)) c = kReplacementCharacter;
  if (c < 0x10000) {
    AppendUnit16(static_cast<char16_t>(c), bigEndian, out);
  } else {
    c -= 0x10000;
    AppendUnit16(static_cast<char16_t>(0xD800 + (c >> 10)), bigEndian, out);
    AppendUnit16(static_cast<char16_t>(0xDC00 + (c & 0x3FF)), bigEndian, out);
  }
}

// Takes each wchar_t as a whole code point, the way ReadLine stores them, so it relies on a 32-bit
// wchar_t.
void AppendEncoded(std::wstring_view text, TextEncoding encoding, std::vector<uint8_t>& out) {
  for (wchar_t w : text) {
    const auto c = static_cast<char32_t>(w);
    switch (encoding) {
      case TextEncoding::kUtf16Le:
        AppendUtf16(c, false, out);
        break;
      case TextEncoding::kUtf16Be:
        AppendUtf16(c, true, out);
        break;
      default:
        AppendUtf8(c, out);
    }
  }
}

std::wstring_view LineEndText(LineEnd end) {
  switch (end) {
    case LineEnd::kLf:
      return L"\n";
    case LineEnd::kCrLf:
      return L"\r\n";
    case LineEnd::kCr:
      return L"\r";
    // A line without a line end adds nothing, so a file whose last line was unended stays that
    // way.
    default:
      return L"";
  }
}

bool IsUtf16(TextEncoding encoding) {
  return encoding == TextEncoding::kUtf16Le || encoding == TextEncoding::kUtf16Be;
}

// Without a known mark the bytes are taken as UTF-8. bomBytes is both where ParseProfile starts
// reading and how much SerializeProfile copies back unchanged.
void DetectEncoding(std::span<const uint8_t> b, TextEncoding& encoding, size_t& bomBytes) {
  if (b.size() >= 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF) {
    encoding = TextEncoding::kUtf8Bom;
    bomBytes = 3;
  } else if (b.size() >= 2 && b[0] == 0xFF && b[1] == 0xFE) {
    encoding = TextEncoding::kUtf16Le;
    bomBytes = 2;
  } else if (b.size() >= 2 && b[0] == 0xFE && b[1] == 0xFF) {
    encoding = TextEncoding::kUtf16Be;
    bomBytes = 2;
  } else {
    encoding = TextEncoding::kUtf8;
    bomBytes = 0;
  }
}

// Reads one line from the reader's position: its text and how it ended. The
// raw range ends before the line end.
ProfileLine ReadLine(CodePointReader& reader) {
  ProfileLine line;
  line.hasRaw = true;
  line.rawBegin = reader.Position();
  line.rawEnd = line.rawBegin;
  while (!reader.AtEnd()) {
    // Remembered before decoding, so that the raw range can end in front of the line end, whatever
    // its width in this encoding.
    const size_t before = reader.Position();
    const char32_t c = reader.Next();
    if (c == U'\n' || c == U'\r') {
      line.rawEnd = before;
      line.end = LineEnd::kLf;
      if (c == U'\r') {
        line.end = LineEnd::kCr;
        // Looks past the CR with a copy of the reader and keeps the copy only if an LF follows.
        // "a\r\nb" gives the range 0 to 1 and leaves the reader at 3; in "a\rb" the b stays unread
        // for the next line.
        CodePointReader ahead = reader;
        if (!ahead.AtEnd() && ahead.Next() == U'\n') {
          reader = ahead;
          line.end = LineEnd::kCrLf;
        }
      }
      return line;
    }
    line.text.push_back(static_cast<wchar_t>(c));
  }
  // Reached when the input ends without a line end. A file ending in a line end does not come here
  // again for an extra empty line, since ParseProfile stops at the end.
  line.rawEnd = reader.Position();
  return line;
}

bool IsBlank(wchar_t c) {
  return c == L' ' || c == L'\t' || c == L'\r' || c == L'\n' || c == L'\v' || c == L'\f';
}

std::wstring_view Trim(std::wstring_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

wchar_t FoldAscii(wchar_t c) { return (c >= L'A' && c <= L'Z') ? static_cast<wchar_t>(c + 32) : c; }

// Only A to Z are folded; other letters, accented ones included, must match exactly.
bool EqualIgnoringCase(std::wstring_view a, std::wstring_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (FoldAscii(a[i]) != FoldAscii(b[i])) return false;
  return true;
}

// A section header: '[' first, the name up to the last ']' (the rest of the
// line when there is none), blanks around it removed.
bool SectionNameOf(std::wstring_view text, std::wstring_view& name) {
  const std::wstring_view t = Trim(text);
  if (t.empty() || t.front() != L'[') return false;
  std::wstring_view inner = t.substr(1);
  // The last bracket counts, so "[a]b] x" names the section "a]b", while "[abc" names "abc".
  const size_t close = inner.rfind(L']');
  if (close != std::wstring_view::npos) inner = inner.substr(0, close);
  name = Trim(inner);
  return true;
}

// An entry line: not a header or a comment, and holding '='. Key and value are
// trimmed.
bool EntryOf(std::wstring_view text, std::wstring_view& key, std::wstring_view& value) {
  const std::wstring_view t = Trim(text);
  // Only ';' starts a comment: "# a=1" is an entry with the key "# a".
  if (t.empty() || t.front() == L'[' || t.front() == L';') return false;
  // The first '=' splits the line, so "a=b=c" has the key "a" and the value "b=c". Both results
  // are views into text and last no longer than it does.
  const size_t equals = t.find(L'=');
  if (equals == std::wstring_view::npos) return false;
  key = Trim(t.substr(0, equals));
  value = Trim(t.substr(equals + 1));
  return true;
}

// The lines of the first section of that name: [header, end).
struct SectionRange {
  size_t header;
  // One past the section's last line: the index of the next header, or lines.size() for the last
  // section. Inserting or erasing lines makes both indexes stale.
  size_t end;
};

size_t NextHeader(const ProfileDocument& document, size_t from) {
  std::wstring_view name;
  for (size_t i = from; i < document.lines.size(); ++i)
    if (SectionNameOf(document.lines[i].text, name)) return i;
  return document.lines.size();
}

// When a name occurs twice, the first section wins and the entries of the later one are not merged
// in.
std::optional<SectionRange> FindSection(const ProfileDocument& document,
                                        std::wstring_view section) {
  std::wstring_view name;
  for (size_t i = 0; i < document.lines.size(); ++i)
    if (SectionNameOf(document.lines[i].text, name) && EqualIgnoringCase(name, section))
      return SectionRange{i, NextHeader(document, i + 1)};
  return std::nullopt;
}

std::optional<size_t> FindEntry(const ProfileDocument& document, const SectionRange& range,
                                std::wstring_view key) {
  std::wstring_view k, v;
  // The first of several equal keys wins. The search stays within the range, so the same key in
  // another section is not found.
  for (size_t i = range.header + 1; i < range.end; ++i)
    if (EntryOf(document.lines[i].text, k, v) && EqualIgnoringCase(k, key)) return i;
  return std::nullopt;
}

// Sets no raw range, because a new line has no bytes in the file to copy.
ProfileLine NewLine(std::wstring text, LineEnd end) {
  ProfileLine line;
  line.text = std::move(text);
  line.end = end;
  return line;
}

std::wstring EntryText(std::wstring_view key, std::wstring_view value) {
  std::wstring text(key);
  text += L'=';
  text += value;
  return text;
}

// A line that gets a line end where it had none is not edited otherwise; its
// bytes stay as they were.
void EndLine(ProfileDocument& document, size_t index) {
  if (document.lines[index].end == LineEnd::kNone) document.lines[index].end = document.newLineEnd;
}

bool HasLineBreakOrZero(std::wstring_view s) {
  // The length is given because the literal contains a zero, where a view built from the pointer
  // alone would stop.
  return s.find_first_of(std::wstring_view(L"\r\n\0", 3)) != std::wstring_view::npos;
}

}  // namespace

ProfileDocument ParseProfile(std::span<const uint8_t> bytes) {
  ProfileDocument document;
  // The document keeps its own copy, and the reader runs over that copy, so raw ranges are offsets
  // into document.bytes with the mark included.
  document.bytes.assign(bytes.begin(), bytes.end());
  DetectEncoding(bytes, document.encoding, document.bomBytes);
  CodePointReader reader(document.bytes, document.bomBytes, document.encoding);
  while (!reader.AtEnd()) document.lines.push_back(ReadLine(reader));
  // Added lines follow the first line's ending. This default, CRLF for UTF-16 and LF otherwise,
  // remains for an empty file or a single unended line.
  document.newLineEnd = IsUtf16(document.encoding) ? LineEnd::kCrLf : LineEnd::kLf;
  if (!document.lines.empty() && document.lines.front().end != LineEnd::kNone)
    document.newLineEnd = document.lines.front().end;
  return document;
}

std::vector<uint8_t> SerializeProfile(const ProfileDocument& document) {
  std::vector<uint8_t> out;
  out.reserve(document.bytes.size() + 64);
  const size_t bom = std::min(document.bomBytes, document.bytes.size());
  out.insert(out.end(), document.bytes.begin(), document.bytes.begin() + bom);
  // Untouched lines are copied byte for byte, so malformed bytes that were decoded as replacement
  // characters survive an edit elsewhere. Line ends are encoded anew for every line.
  for (const ProfileLine& line : document.lines) {
    // A UTF-16 file cut after an odd byte: that byte cannot stay before a
    // line end, so the line is written from its text.
    const bool rawUsable = line.hasRaw && line.rawBegin <= line.rawEnd &&
                           line.rawEnd <= document.bytes.size() &&
                           !(IsUtf16(document.encoding) && line.end != LineEnd::kNone &&
                             (line.rawEnd - line.rawBegin) % 2 != 0);
    if (rawUsable)
      out.insert(out.end(), document.bytes.begin() + line.rawBegin,
                 document.bytes.begin() + line.rawEnd);
    else
      AppendEncoded(line.text, document.encoding, out);
    AppendEncoded(LineEndText(line.end), document.encoding, out);
  }
  return out;
}

std::optional<std::wstring> FindValue(const ProfileDocument& document, std::wstring_view section,
                                      std::wstring_view key) {
  const std::optional<SectionRange> range = FindSection(document, section);
  if (!range) return std::nullopt;
  const std::optional<size_t> entry = FindEntry(document, *range, key);
  if (!entry) return std::nullopt;
  std::wstring_view k, v;
  // FindEntry returns only the index, so the line is split again; it has already passed EntryOf,
  // so the result needs no check.
  EntryOf(document.lines[*entry].text, k, v);
  // Copied into a string of its own, because v points into the document.
  return std::wstring(v);
}

// Names come in file order and repeat when a section does.
std::vector<std::wstring> SectionNames(const ProfileDocument& document) {
  std::vector<std::wstring> names;
  std::wstring_view name;
  for (const ProfileLine& line : document.lines)
    if (SectionNameOf(line.text, name)) names.emplace_back(name);
  return names;
}

std::vector<std::wstring> KeyNames(const ProfileDocument& document, std::wstring_view section) {
  std::vector<std::wstring> names;
  const std::optional<SectionRange> range = FindSection(document, section);
  if (!range) return names;
  std::wstring_view k, v;
  for (size_t i = range->header + 1; i < range->end; ++i)
    if (EntryOf(document.lines[i].text, k, v)) names.emplace_back(k);
  return names;
}

bool SetValue(ProfileDocument& document, std::wstring_view section, std::wstring_view key,
              std::wstring_view value) {
  const std::optional<SectionRange> range = FindSection(document, section);
  if (!range) {
    if (!document.lines.empty()) {
      // Without this, an unended last line would run into the new header: "a=1" would become
      // "a=1[s]". With it, and the blank line below, the result is "a=1", an empty line, "[s]" and
      // the entry.
      EndLine(document, document.lines.size() - 1);
      if (!Trim(document.lines.back().text).empty())
        document.lines.push_back(NewLine(L"", document.newLineEnd));
    }
    document.lines.push_back(NewLine(L"[" + std::wstring(section) + L"]", document.newLineEnd));
    document.lines.push_back(NewLine(EntryText(key, value), document.newLineEnd));
    return true;
  }
  if (const std::optional<size_t> entry = FindEntry(document, *range, key)) {
    ProfileLine& line = document.lines[*entry];
    std::wstring_view k, v;
    EntryOf(line.text, k, v);
    // Spaces around '=' are not kept: setting 1 on "Key = 1" gives "Key=1" and counts as a change,
    // while "Key=1" is left alone.
    std::wstring text = EntryText(k, value);  // keeps the key as the file spells it
    if (text == line.text) return false;
    line.text = std::move(text);
    // Must go with the new text; otherwise SerializeProfile would copy the old bytes and lose the
    // edit.
    line.hasRaw = false;
    return true;
  }
  // After the section's last non-blank line, so blank lines that part it
  // from the next section stay where they are.
  size_t last = range->header;
  // For "[a]", "x=1", "", "[b]" the range is 0 to 3 and last becomes 1, so the entry is inserted
  // at 2, before the blank line. Comments count as non-blank. A section holding only blank lines
  // gets the entry right after its header.
  for (size_t i = range->header + 1; i < range->end; ++i)
    if (!Trim(document.lines[i].text).empty()) last = i;
  // The section may end the file without a line end, and the new entry would then join that line.
  EndLine(document, last);
  document.lines.insert(document.lines.begin() + static_cast<std::ptrdiff_t>(last + 1),
                        NewLine(EntryText(key, value), document.newLineEnd));
  return true;
}

bool DeleteKey(ProfileDocument& document, std::wstring_view section, std::wstring_view key) {
  const std::optional<SectionRange> range = FindSection(document, section);
  if (!range) return false;
  const std::optional<size_t> entry = FindEntry(document, *range, key);
  if (!entry) return false;
  // Only the first match goes; a later line with the same key is then the one lookups find. Raw
  // ranges of the other lines stay valid, since they index document.bytes and not lines.
  document.lines.erase(document.lines.begin() + static_cast<std::ptrdiff_t>(*entry));
  return true;
}

bool DeleteSection(ProfileDocument& document, std::wstring_view section) {
  const std::optional<SectionRange> range = FindSection(document, section);
  if (!range) return false;
  // Comments and blank lines up to the next header go with the section. A second section of the
  // same name stays and is found from then on.
  document.lines.erase(document.lines.begin() + static_cast<std::ptrdiff_t>(range->header),
                       document.lines.begin() + static_cast<std::ptrdiff_t>(range->end));
  return true;
}

bool IsWritableEntry(std::wstring_view section, std::wstring_view key, std::wstring_view value) {
  // A line break inside any part would add lines of its own: the value "1\n[b]" would open a
  // section.
  if (HasLineBreakOrZero(section) || HasLineBreakOrZero(key) || HasLineBreakOrZero(value))
    return false;
  if (section.find(L']') != std::wstring_view::npos) return false;
  // The key "a=b" would be read back as "a", because EntryOf splits at the first '='.
  if (key.find(L'=') != std::wstring_view::npos) return false;
  // "[..." would read as a header and ";..." as a comment.
  const std::wstring_view k = Trim(key);
  // An empty key must pass, since WritePrivateProfileStringW hands in empty text for a null key
  // when it deletes a section.
  return k.empty() || (k.front() != L'[' && k.front() != L';');
}

}  // namespace lumeno::platform::profile
