// The About box's hyperlink: its colours, its click, and the real ways of
// opening an address through programs found on PATH.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QEnterEvent>
#include <QTest>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "DesktopUiTest.h"
#include "FreshProcess.h"
#include "HangGuard.h"
#include "HyperlinkStatic.h"
#include "ResourceModule.h"
#include "ScopedEnv.h"
#include "StringMap.h"
#include "TempDir.h"
#include "TextFiles.h"
#include "XvfbServer.h"
#include "platform/messagebox.h"

namespace lumeno::window {
namespace {

namespace fs = std::filesystem;

constexpr char kAddress[] = "http://www.example.com/a b?x=1&y=%41";

// Shell text that writes what command prints to path, renamed into place.
std::string WriteAtomically(const std::string& command, const fs::path& path) {
  const std::string tmp = "\"" + path.string() + ".tmp\"";
  return command + " > " + tmp + " && /bin/mv " + tmp + " \"" + path.string() + "\"\n";
}

void WriteScript(const fs::path& path, const std::string& body) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << "#!/bin/sh\n" << body;
  fs::permissions(path, fs::perms::owner_all);
}

// Waits for a detached program to leave its file; its text, "" when it never did.
std::string WaitForFile(const fs::path& path) {
  const auto limit =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(test::HangGuardMs());
  while (std::chrono::steady_clock::now() < limit) {
    // The writer renames its file into place, so a file seen is complete.
    if (fs::exists(path)) return test::ReadAllText(path);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return std::string();
}

class Hyperlink : public ::testing::Test {
 protected:
  void SetUp() override {
    test::DesktopUiApp();
    app::LoadStringMap(app::ResourceModule());
    ASSERT_TRUE(tmp_.valid());
    env_.Set("PATH", bin().c_str())
        .Set("HOME", (tmp_.path() / "home").c_str())
        .Set("XDG_DATA_HOME", (tmp_.path() / "data").c_str())
        .Set("XDG_DATA_DIRS", (tmp_.path() / "shared").c_str())
        .Set("BROWSER", nullptr)
        .Set("DEFAULT_BROWSER", nullptr)
        .Set("XDG_CURRENT_DESKTOP", nullptr);
    fs::create_directories(bin());
  }

  fs::path bin() const { return tmp_.path() / "bin"; }
  fs::path out() const { return tmp_.path() / "out.txt"; }

  test::TempDir tmp_;
  test::ScopedEnv env_;
};

TEST_F(Hyperlink, coloursFollowVisitAndHover) {
  HyperlinkStatic link(kAddress);
  EXPECT_TRUE(link.font().underline());
  EXPECT_EQ(link.cursor().shape(), Qt::PointingHandCursor);
  EXPECT_EQ(link.text(), kAddress);
  EXPECT_EQ(link.linkColour(), QColor(kLinkColour));
  EXPECT_EQ(link.palette().color(QPalette::WindowText), QColor(kLinkColour));

  QEnterEvent enter(QPointF(1, 1), QPointF(1, 1), QPointF(1, 1));
  QApplication::sendEvent(&link, &enter);
  EXPECT_EQ(link.palette().color(QPalette::WindowText), QColor(kHoveredLinkColour));
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(&link, &leave);
  EXPECT_EQ(link.palette().color(QPalette::WindowText), QColor(kLinkColour));

  link.setOpener([](const QString&) { return kOpened; });
  link.Open();
  EXPECT_TRUE(link.visited());
  EXPECT_EQ(link.palette().color(QPalette::WindowText), QColor(kVisitedLinkColour));
}

TEST_F(Hyperlink, aClickOpensTheAddressOnce) {
  HyperlinkStatic link(kAddress);
  link.resize(link.sizeHint());
  std::vector<QString> opened;
  link.setOpener([&opened](const QString& address) {
    opened.push_back(address);
    return kOpened;
  });
  platform::MessageBoxResponder responder;
  QTest::mouseClick(&link, Qt::LeftButton, {}, link.rect().center());
  QTest::mouseClick(&link, Qt::RightButton, {}, link.rect().center());
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0], kAddress);
  EXPECT_TRUE(link.visited());
  EXPECT_TRUE(responder.Records().empty());
}

TEST_F(Hyperlink, failuresAreExplainedInABox) {
  struct Case {
    int code;
    std::string message;
  } cases[] = {
      {0, "The operating system is out\nof memory or resources."},
      {2, "The specified file was not found."},
      {11, "The .EXE file is invalid\n(non-Win32 .EXE or error in .EXE image)."},
      {30,
       "The DDE transaction could not\nbe completed because other DDE transactions\nwere being "
       "processed."},
      {31, "There is no application associated\nwith the given filename extension."},
      {32, "The specified dynamic-link library was not found."},
      {4, "Unknown Error (4) occurred."},
      {-7, "Unknown Error (-7) occurred."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    HyperlinkStatic link(kAddress);
    link.setOpener([&c](const QString&) { return c.code; });
    platform::MessageBoxResponder responder;
    link.Open();
    EXPECT_FALSE(link.visited());
    const auto records = responder.Records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].text, "Unable to open hyperlink:\n\n" + c.message);
    EXPECT_EQ(records[0].caption, "Error!");
  }
}

// Qt opens addresses through xdg-open on X11 (not on the offscreen
// platform), so this runs in a fresh process with an application on Xvfb.
TEST(Hyperlink_OnX11, opensThroughXdgOpen) {
  std::string whyNot;
  bool missing = false;
  const auto xvfb = test::XvfbServer::Start(&whyNot, &missing);
  if (missing) GTEST_SKIP() << whyNot;
  ASSERT_NE(xvfb, nullptr) << whyNot;
  test::TempDir tmp;
  const fs::path bin = tmp.path() / "bin";
  const fs::path out = tmp.path() / "out.txt";
  WriteScript(bin / "xdg-open", WriteAtomically("printf '%s' \"$1\"", out));
  const std::string display = xvfb->display();
  EXPECT_IN_FRESH_PROCESS([&]() -> std::string {
    test::ScopedEnv env;
    env.Set("PATH", bin.c_str())
        .Set("DISPLAY", display.c_str())
        .Set("QT_QPA_PLATFORM", "xcb")
        .Set("BROWSER", nullptr)
        .Set("DEFAULT_BROWSER", nullptr)
        .Set("XDG_CURRENT_DESKTOP", nullptr);
    int argc = 1;
    char name[] = "test_app_desktop";
    char* argv[] = {name, nullptr};
    QApplication app(argc, argv);
    HyperlinkStatic link(kAddress);
    platform::MessageBoxResponder responder;
    link.Open();
    if (!responder.Records().empty()) return "box: " + responder.Records()[0].text;
    if (!link.visited()) return "not visited";
    const std::string opened = WaitForFile(out);
    const std::string expected = QUrl::fromUserInput(kAddress).toEncoded().toStdString();
    if (opened != expected) return "xdg-open got \"" + opened + "\", not " + expected;
    return "";
  });
}

TEST_F(Hyperlink, withNoOpenerAndNoBrowserSaysNoApplication) {
  HyperlinkStatic link(kAddress);
  platform::MessageBoxResponder responder;
  link.Open();
  EXPECT_FALSE(link.visited());
  const auto records = responder.Records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].text,
            "Unable to open hyperlink:\n\nThere is no application associated\nwith the given "
            "filename extension.");
}

TEST_F(Hyperlink, aMissingLocalFileIsNotFound) {
  EXPECT_EQ(
      OpenAddress(QString::fromStdString("file://" + (tmp_.path() / "missing.html").string())),
      kOpenFileNotFound);
}

// The registered browser when xdg-open is missing: the entry xdg-mime names,
// its Exec run without a shell and with the address as its %U.
TEST_F(Hyperlink, fallsBackToTheRegisteredHtmlBrowser) {
  WriteScript(bin() / "xdg-mime", "[ \"$*\" = 'query default text/html' ] && echo web.desktop\n");
  const fs::path browser = tmp_.path() / "my browser" / "web$1";
  WriteScript(browser, WriteAtomically("for a in \"$@\"; do printf '[%s]' \"$a\"; done", out()));
  fs::create_directories(tmp_.path() / "shared" / "applications");
  std::ofstream(tmp_.path() / "shared" / "applications" / "web.desktop")
      << "[Desktop Entry]\nType=Application\nName=Web\n"
      << "Exec=\"" << tmp_.path().string() << "/my browser/web\\\\$1\" --new %U %i\n";

  const BrowserCommand command = HtmlBrowserCommand("http://x/;rm -rf");
  ASSERT_EQ(command.argv.size(), 3u);
  EXPECT_EQ(command.argv[0], browser.string());
  EXPECT_EQ(command.argv[1], "--new");
  EXPECT_EQ(command.argv[2], "http://x/;rm -rf");

  HyperlinkStatic link(kAddress);
  platform::MessageBoxResponder responder;
  link.Open();
  EXPECT_TRUE(link.visited());
  EXPECT_TRUE(responder.Records().empty());
  EXPECT_EQ(WaitForFile(out()),
            "[--new][" + QUrl::fromUserInput(kAddress).toString().toStdString() + "]");
}

TEST_F(Hyperlink, registeredEntriesAreLookedUpAsPlainNamesOnly) {
  fs::create_directories(tmp_.path() / "data" / "applications");
  std::ofstream(tmp_.path() / "data" / "applications" / "web.desktop") << "[Desktop Entry]\n";
  std::ofstream(tmp_.path() / "outside.desktop") << "[Desktop Entry]\n";
  EXPECT_EQ(FindApplicationEntry("web.desktop"),
            (tmp_.path() / "data" / "applications" / "web.desktop").string());
  for (const char* id : {"../../outside.desktop", "..", ".", "", "missing.desktop"}) {
    SCOPED_TRACE(id);
    EXPECT_FALSE(FindApplicationEntry(id).has_value());
  }
}

}  // namespace
}  // namespace lumeno::window
