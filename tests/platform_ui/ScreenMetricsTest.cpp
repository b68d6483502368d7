/*
 * Compares the screen size reported by GetSystemMetrics with Qt's primary screen, on the calling
 * thread and on a worker, and checks that surfaces and screen grabs agree with it. Tests that need
 * a particular screen, or no application at all, run their body in a fresh process and return a
 * string in which empty means success. Mismatch builds the parts of that string, and they are
 * added together so that one run reports several differences at once.
 */
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QScreen>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "FreshProcess.h"
#include "TempDir.h"
#include "UiTestSupport.h"
#include "platform/messagebox.h"
#include "platform/surface.h"
#include "platform/ui.h"

using lumeno::platform::GrabScreen;
using lumeno::platform::ScreenImage;
using lumeno::platform::Surface;
using lumeno::test::UiApp;
using lumeno::test::UiTest;

namespace {

// Equal values give an empty string, so results can be joined with + and stay empty when all is
// well. Mismatch("width", 1024, 1280) gives "width: got 1024, want 1280".
std::string Mismatch(const char* what, long got, long want) {
  if (got == want) return "";
  std::ostringstream s;
  s << what << ": got " << got << ", want " << want;
  return s.str();
}

int MetricOnWorker(int index) {
  int value = 0;
  // The thread is joined before the return, so the captured local outlives the write to it and the
  // result is visible here.
  std::thread([&] { value = GetSystemMetrics(index); }).join();
  return value;
}

using Ui_GetSystemMetrics = UiTest;

TEST_F(Ui_GetSystemMetrics, isThePrimaryScreenOnEveryThread) {
  const QRect screen = QGuiApplication::primaryScreen()->geometry();
  EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), screen.width());
  EXPECT_EQ(GetSystemMetrics(SM_CYSCREEN), screen.height());
  EXPECT_EQ(GetSystemMetrics(SM_CMONITORS), 1);
  EXPECT_EQ(MetricOnWorker(SM_CXSCREEN), screen.width());
  EXPECT_EQ(MetricOnWorker(SM_CYSCREEN), screen.height());
  // An index that stands for no known metric gives 0.
  EXPECT_EQ(GetSystemMetrics(12345), 0);
}

// The offscreen platform takes its screen from a configuration file; each
// size needs its own application, so its own process.
TEST(Ui_ScreenSize, followsTheConfiguredScreen) {
  struct Case {
    int width, height;
  } cases[] = {{1280, 720}, {1024, 768}, {1920, 1080}, {640, 480}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height);
    EXPECT_IN_FRESH_PROCESS([c]() -> std::string {
      lumeno::test::TempDir dir;
      const std::filesystem::path config = dir.path() / "screen.json";
      // The stream is a temporary, so the file is flushed and closed at the end of this statement,
      // before the application reads it.
      std::ofstream(config) << "{\"screens\": [{\"name\": \"Test\", \"x\": 0, \"y\": 0, "
                            << "\"width\": " << c.width << ", \"height\": " << c.height
                            << ", \"logicalDpi\": 96, \"logicalBaseDpi\": 96, \"dpr\": 1}]}";
      // Qt chooses its platform plugin while the application is constructed, so the variable has
      // to be set before UiApp is called.
      qputenv("QT_QPA_PLATFORM", QByteArray("offscreen:configfile=") + config.c_str());
      UiApp();
      std::filesystem::remove_all(dir.path());  // the process leaves without destructors
      std::string problem =
          Mismatch("width", GetSystemMetrics(SM_CXSCREEN), c.width) +
          Mismatch("height", GetSystemMetrics(SM_CYSCREEN), c.height) +
          Mismatch("virtual width", GetSystemMetrics(SM_CXVIRTUALSCREEN), c.width) +
          Mismatch("worker width", MetricOnWorker(SM_CXSCREEN), c.width) +
          Mismatch("worker height", MetricOnWorker(SM_CYSCREEN), c.height);
      auto surface = Surface::Create(nullptr);
      if (!surface) return problem + "no surface";
      // A grab takes in visible surfaces, so the surface is shown before its colour is looked for
      // in the grab.
      surface->ShowFullScreen();
      surface->Fill(RGB(0, 255, 0));
      ScreenImage grab;
      GrabScreen(grab);
      // The last pixel, (1279, 719) for the first case, is green only if both the surface and the
      // grab reach the far corner.
      problem += Mismatch("surface width", surface->Width(), c.width) +
                 Mismatch("surface height", surface->Height(), c.height) +
                 Mismatch("grab width", grab.width, c.width) +
                 Mismatch("grab height", grab.height, c.height) +
                 Mismatch("grab corner", grab.At(c.width - 1, c.height - 1), RGB(0, 255, 0));
      return problem;
    });
  }
}

TEST(Ui_ScreenSize, fallsBackWithoutAScreen) {
  // Nothing in this body may start the application: the expected 1024 x 768 screen, the null
  // surface and the box result 0 are the answers given without one.
  EXPECT_IN_FRESH_PROCESS([]() -> std::string {
    // No application in this process: no screen, no widgets, no boxes.
    std::string problem = Mismatch("width", GetSystemMetrics(SM_CXSCREEN), 1024) +
                          Mismatch("height", GetSystemMetrics(SM_CYSCREEN), 768) +
                          Mismatch("monitors", GetSystemMetrics(SM_CMONITORS), 1) +
                          Mismatch("worker height", MetricOnWorker(SM_CYSCREEN), 768);
    if (Surface::Create(nullptr)) problem += "a surface without an application; ";
    problem += Mismatch("box", MessageBox(nullptr, "text", "caption", MB_OK), 0);
    ScreenImage grab;
    GrabScreen(grab);
    problem += Mismatch("grab width", grab.width, 1024) +
               Mismatch("grab height", grab.height, 768) +
               Mismatch("grab pixel", grab.At(512, 384), RGB(0, 0, 0));
    // Queues need no application: a window of this thread served by hand.
    LRESULT seen = 0;
    // The window belongs to the thread that creates it, so its messages wait in this thread's
    // queue until they are fetched below.
    const HWND w = CreateMessageWindow([&](HWND, UINT m, WPARAM wp, LPARAM) -> LRESULT {
      if (m == WM_USER + 5) seen = static_cast<LRESULT>(wp);
      return 0;
    });
    // Joining first means the message is already queued when GetMessage is called, so that call
    // has something to return.
    std::thread([w] { PostMessage(w, WM_USER + 5, 31, 0); }).join();
    MSG msg;
    // GetMessage returns false for a quit request, which would mean that the posted message never
    // came out.
    if (!GetMessage(&msg)) return problem + "quit instead of the message";
    // Dispatching runs the handler on this thread, so seen can be read right after it without a
    // lock.
    DispatchMessage(&msg);
    problem += Mismatch("posted wParam", seen, 31);
    return problem;
  });
}

}  // namespace
