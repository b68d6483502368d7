/*
 * Shows an address as a clickable label, opens it, and turns a failure into a message. A click
 * runs Open, which calls the opener, OpenAddress unless replaced. That asks the desktop first and,
 * if refused, finds the text/html handler, reads its desktop entry and starts the command found
 * there. The steps share one scale of result codes, with success above 32. The label's colour is
 * worked out afresh whenever the hover or visited state changes.
 */
#include "HyperlinkStatic.h"

#include <QApplication>
#include <QDesktopServices>
#include <QEnterEvent>
#include <QFileInfo>
#include <QMouseEvent>
#include <QProcess>
#include <QStandardPaths>
#include <QUrl>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string_view>

#include "DesktopEntry.h"
#include "StringMap.h"
#include "platform/datafile.h"
#include "platform/messagebox.h"

namespace lumeno::window {

namespace {

struct ErrorText {
  int code;
  const char* text;
};

// Exit statuses of xdg-mime are looked up here too: 2 gives the text for a missing file, while 4
// has no entry and becomes "Unknown Error (4) occurred."
constexpr ErrorText kErrorTexts[] = {
    {0, "The operating system is out\nof memory or resources."},
    {2, "The specified file was not found."},
    {3, "The specified path was not found."},
    {5, "The operating system denied\naccess to the specified file."},
    {8, "There was not enough memory to complete the operation."},
    {11, "The .EXE file is invalid\n(non-Win32 .EXE or error in .EXE image)."},
    {26, "A sharing violation occurred."},
    {27, "The filename association is\nincomplete or invalid."},
    {28, "The DDE transaction could not\nbe completed because the request timed out."},
    {29, "The DDE transaction failed."},
    {30,
     "The DDE transaction could not\nbe completed because other DDE transactions\nwere being "
     "processed."},
    {31, "There is no application associated\nwith the given filename extension."},
    {32, "The specified dynamic-link library was not found."},
};

// xdg-mime answers at once; this only keeps a hung one from freezing the UI.
constexpr int kQueryTimeoutMs = 10000;
// A desktop entry is a few kilobytes; anything far larger is not one.
constexpr size_t kMaxDesktopEntryBytes = 1 << 20;
// xdg-utils' exit status for "a required tool could not be found".
constexpr int kXdgToolMissing = 3;

// Unset and empty values both take the fallback. Empty and relative parts are dropped: "/a::b:/c"
// gives "/a" and "/c".
std::vector<std::string> SplitFolders(const char* value, const char* fallback) {
  std::string_view rest = value != nullptr && *value != '\0' ? value : fallback;
  std::vector<std::string> folders;
  while (!rest.empty()) {
    const size_t colon = rest.find(':');
    const std::string_view folder = rest.substr(0, colon);
    if (!folder.empty() && folder.front() == '/') folders.emplace_back(folder);
    // Without the npos case, npos + 1 would wrap to 0 and the last folder would be read again
    // forever.
    rest = colon == rest.npos ? std::string_view() : rest.substr(colon + 1);
  }
  return folders;
}

// $XDG_DATA_HOME (else ~/.local/share) first, then $XDG_DATA_DIRS.
std::vector<std::string> DataFolders() {
  std::vector<std::string> folders;
  const char* dataHome = std::getenv("XDG_DATA_HOME");
  const char* home = std::getenv("HOME");
  // A relative XDG_DATA_HOME counts as unset. If HOME is not absolute either, the list starts with
  // the system folders. The order matters, since FindApplicationEntry takes the first match.
  if (dataHome != nullptr && dataHome[0] == '/') {
    folders.emplace_back(dataHome);
  } else if (home != nullptr && home[0] == '/') {
    folders.push_back(std::string(home) + "/.local/share");
  }
  for (std::string& folder :
       SplitFolders(std::getenv("XDG_DATA_DIRS"), "/usr/local/share:/usr/share"))
    folders.push_back(std::move(folder));
  return folders;
}

// The id is text printed by another program and is joined to a folder path. A slash or ".." could
// lead out of the applications folder, and a NUL would cut the path short in system calls.
bool IsPlainFileName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

struct HandlerQuery {
  std::string desktopId;  // empty on failure
  // Stands for each failure except a non-zero exit status other than kXdgToolMissing.
  int error = kOpenNoAssociation;
};

// The desktop-file id xdg-mime names for text/html.
HandlerQuery QueryHtmlHandler() {
  HandlerQuery answer;
  const QString tool = QStandardPaths::findExecutable(QStringLiteral("xdg-mime"));
  if (tool.isEmpty()) return answer;
  QProcess query;
  query.start(tool,
              {QStringLiteral("query"), QStringLiteral("default"), QStringLiteral("text/html")});
  // False covers a tool that failed to start as well as one that ran too long. The wait after kill
  // lets the process end before query is destroyed.
  if (!query.waitForFinished(kQueryTimeoutMs)) {
    query.kill();
    query.waitForFinished();
    return answer;
  }
  if (query.exitStatus() != QProcess::NormalExit) return answer;
  if (query.exitCode() != 0) {
    // Status 3 keeps kOpenNoAssociation; passed on, it would show the table's text about a path
    // not found.
    if (query.exitCode() != kXdgToolMissing) answer.error = query.exitCode();
    return answer;
  }
  const QString firstLine = QString::fromUtf8(query.readAllStandardOutput()).section(u'\n', 0, 0);
  // A normal exit without output gives an empty id, which the caller treats as no handler.
  answer.desktopId = firstLine.trimmed().toStdString();
  return answer;
}

QStringList ToQStringList(const std::vector<std::string>& values) {
  QStringList list;
  for (const std::string& value : values) list << QString::fromStdString(value);
  return list;
}

}  // namespace

std::string HyperlinkErrorText(int code) {
  for (const ErrorText& entry : kErrorTexts) {
    if (entry.code == code) return entry.text;
  }
  char text[64];
  // The longest result, for the lowest 32-bit int, has 37 characters and fits the buffer.
  std::snprintf(text, sizeof text, "Unknown Error (%d) occurred.", code);
  return text;
}

std::optional<std::string> FindApplicationEntry(const std::string& desktopId) {
  if (!IsPlainFileName(desktopId)) return std::nullopt;
  for (const std::string& folder : DataFolders()) {
    const std::string path = folder + "/applications/" + desktopId;
    std::error_code ec;
    // The error_code overload makes a missing or unreadable folder count as no match instead of
    // throwing, so the search goes on.
    if (std::filesystem::is_regular_file(path, ec)) return path;
  }
  return std::nullopt;
}

BrowserCommand HtmlBrowserCommand(const std::string& address) {
  const HandlerQuery handler = QueryHtmlHandler();
  BrowserCommand command;
  // After a successful query this is still kOpenNoAssociation, so each early return below reports
  // that code without setting it.
  command.error = handler.error;
  if (handler.desktopId.empty()) return command;
  const std::optional<std::string> entry = FindApplicationEntry(handler.desktopId);
  if (!entry) return command;
  const platform::DataFileContent file = platform::ReadDataFile(*entry, kMaxDesktopEntryBytes);
  if (file.result != platform::DataFileResult::kRead) return command;
  const std::optional<std::string> exec = app::DesktopEntryValue(
      std::string_view(reinterpret_cast<const char*>(file.bytes.data()), file.bytes.size()),
      "Exec");
  if (!exec) return command;
  const auto arguments = app::SplitExecArguments(*exec);
  if (!arguments || arguments->empty()) return command;
  command.argv = app::ExpandExecFieldCodes(*arguments, address);
  return command;
}

int OpenWithHtmlBrowser(const std::string& address) {
  const BrowserCommand command = HtmlBrowserCommand(address);
  if (command.argv.empty()) return command.error;
  QStringList arguments = ToQStringList(command.argv);
  // takeFirst needs a non-empty list, which the argv check above ensures.
  const QString program = arguments.takeFirst();
  return QProcess::startDetached(program, arguments) ? kOpened : kOpenNoAssociation;
}

int OpenAddress(const QString& address) {
  // fromUserInput accepts what a user would type: a bare host name gets a scheme, and an absolute
  // path becomes a file URL.
  const QUrl url = QUrl::fromUserInput(address);
  if (!url.isValid()) return kOpenNoAssociation;
  // openUrl returns only a bool, so a missing file has to be found here to get its own message.
  if (url.isLocalFile() && !QFileInfo::exists(url.toLocalFile())) return kOpenFileNotFound;
  if (QDesktopServices::openUrl(url)) return kOpened;
  return OpenWithHtmlBrowser(url.toString().toStdString());
}

HyperlinkStatic::HyperlinkStatic(const QString& address, QWidget* parent)
    : QLabel(parent), opener_(OpenAddress) {
  QFont underlined = font();
  underlined.setUnderline(true);
  setFont(underlined);
  setCursor(Qt::PointingHandCursor);
  // QLabel otherwise guesses the format, and an address that looks like markup would be drawn as
  // rich text.
  setTextFormat(Qt::PlainText);
  setAddress(address);
}

void HyperlinkStatic::setAddress(const QString& address) {
  address_ = address;
  setText(address);
  UpdateColour();
}

QColor HyperlinkStatic::linkColour() const {
  // Hover outranks visited, so a visited link is also red under the pointer and turns purple again
  // when it leaves.
  if (hovered_) return QColor(kHoveredLinkColour);
  return QColor(visited_ ? kVisitedLinkColour : kLinkColour);
}

void HyperlinkStatic::UpdateColour() {
  QPalette colours = palette();
  colours.setColor(QPalette::WindowText, linkColour());
  setPalette(colours);
  update();
}

void HyperlinkStatic::Open() {
  // Calling an empty std::function would throw, so a link without an opener reports no association
  // instead.
  const int result = opener_ ? opener_(address_) : kOpenNoAssociation;
  // kOpened is 33 and passes; 31 and 2 go on to the box and leave visited_ as it was.
  if (result > kOpenFailedLimit) {
    visited_ = true;
    UpdateColour();
    return;
  }
  QApplication::beep();
  const std::string text = "Unable to open hyperlink:\n\n" + HyperlinkErrorText(result);
  ::MessageBox(nullptr, text, app::LookupString(kHyperlinkCaptionStringId).toStdString(),
               MB_OK | MB_ICONEXCLAMATION);
}

void HyperlinkStatic::mouseReleaseEvent(QMouseEvent* event) {
  QLabel::mouseReleaseEvent(event);
  // Qt sends the release to the widget that took the press, even when the pointer has moved off
  // it. The rect check therefore lets the user cancel a click by dragging away.
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) Open();
}

void HyperlinkStatic::enterEvent(QEnterEvent* event) {
  QLabel::enterEvent(event);
  hovered_ = true;
  UpdateColour();
}

void HyperlinkStatic::leaveEvent(QEvent* event) {
  QLabel::leaveEvent(event);
  hovered_ = false;
  UpdateColour();
}

}  // namespace lumeno::window
