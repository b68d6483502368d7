// The hyperlink of the About box: an underlined address that opens in the
// user's browser when clicked, blue until visited, purple after, red while
// the pointer is over it.
#pragma once

#include <QColor>
#include <QLabel>
#include <QString>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class QEnterEvent;

namespace lumeno::window {

inline constexpr QRgb kLinkColour = qRgb(0, 0, 0xEE);
inline constexpr QRgb kVisitedLinkColour = qRgb(0x55, 0x1A, 0x8B);
inline constexpr QRgb kHoveredLinkColour = qRgb(0xFF, 0, 0);

// What opening an address gives: above kOpenFailedLimit it opened, else the
// error code whose text HyperlinkErrorText gives.
inline constexpr int kOpenFailedLimit = 32;
inline constexpr int kOpened = 33;
inline constexpr int kOpenFileNotFound = 2;
inline constexpr int kOpenNoAssociation = 31;

// The caption of the failure box: this entry of the string map.
inline constexpr uint32_t kHyperlinkCaptionStringId = 408;

using HyperlinkOpener = std::function<int(const QString& address)>;

// The text for an error code ("Unknown Error (%d) occurred." for codes the
// table lacks).
std::string HyperlinkErrorText(int code);

// The program's way to open an address: a local file that does not exist is
// kOpenFileNotFound; else QDesktopServices::openUrl; when that fails the
// browser registered for text/html (OpenWithHtmlBrowser).
int OpenAddress(const QString& address);

// The command of the browser registered for text/html for address: the
// desktop entry "xdg-mime query default text/html" names, looked up in
// $XDG_DATA_HOME/applications and $XDG_DATA_DIRS/applications, its Exec
// line expanded (ExpandExecFieldCodes). On failure the error code:
// kOpenNoAssociation when xdg-mime is missing, names nothing, or the entry
// or its Exec is missing; xdg-mime's exit status otherwise.
struct BrowserCommand {
  std::vector<std::string> argv;  // empty on failure
  int error = kOpenNoAssociation;
};
BrowserCommand HtmlBrowserCommand(const std::string& address);

// Starts HtmlBrowserCommand(address) without a shell; kOpened, or its error
// (kOpenNoAssociation when the browser cannot be started).
int OpenWithHtmlBrowser(const std::string& address);

// The desktop entry file for a desktop-file id ("firefox.desktop") in the
// XDG data folders, first match; nothing for an id that is not a plain file
// name or is found nowhere.
std::optional<std::string> FindApplicationEntry(const std::string& desktopId);

class HyperlinkStatic final : public QLabel {
  Q_OBJECT

 public:
  // Shows address and opens it when clicked.
  explicit HyperlinkStatic(const QString& address, QWidget* parent = nullptr);

  const QString& address() const { return address_; }
  void setAddress(const QString& address);

  // Replaces OpenAddress (tests; another way to open).
  void setOpener(HyperlinkOpener opener) { opener_ = std::move(opener); }

  bool visited() const { return visited_; }
  bool hovered() const { return hovered_; }
  // The colour the text is drawn in now.
  QColor linkColour() const;

  // What a click does: opens the address; on success the link is visited
  // and repainted, on failure the program beeps and says why in a box.
  void Open();

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  void UpdateColour();

  QString address_;
  HyperlinkOpener opener_;
  bool visited_ = false;
  bool hovered_ = false;
};

}  // namespace lumeno::window
