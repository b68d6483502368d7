// What the virtual camera pays to film the X screen: one GrabDesktop of a
// 1024x768 Xvfb screen with another program's window on it.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <memory>
#include <string>

#include "XvfbServer.h"
#include "platform/desktopgrab.h"

// Last: Xlib's macros would break the headers above.
#include <X11/Xlib.h>

namespace {

using lumeno::platform::GrabDesktop;
using lumeno::platform::ScreenImage;
using lumeno::test::XvfbServer;

// A private Xvfb that $DISPLAY names, with a painted window of a second client.
class GrabbedScreen {
 public:
  static GrabbedScreen& Get() {
    static GrabbedScreen screen;
    return screen;
  }
  ~GrabbedScreen() {
    if (client_ != nullptr) XCloseDisplay(client_);
  }
  const std::string& problem() const { return problem_; }
  bool ok() const { return client_ != nullptr; }

 private:
  GrabbedScreen() {
    bool missing = false;
    server_ = XvfbServer::Start(&problem_, &missing);
    if (server_ == nullptr) return;
    client_ = XOpenDisplay(server_->display().c_str());
    if (client_ == nullptr) {
      problem_ = "cannot connect to " + server_->display();
      return;
    }
    ::setenv("DISPLAY", server_->display().c_str(), 1);
    const Window window = XCreateSimpleWindow(client_, DefaultRootWindow(client_), 100, 100, 400,
                                              300, 0, 0, 0x3366CC);
    XMapWindow(client_, window);
    XSync(client_, False);
  }

  std::unique_ptr<XvfbServer> server_;
  Display* client_ = nullptr;
  std::string problem_;
};

void BM_GrabDesktop(benchmark::State& state) {
  GrabbedScreen& screen = GrabbedScreen::Get();
  if (!screen.ok()) {
    state.SkipWithError(("skipped: " + screen.problem()).c_str());
    return;
  }
  ScreenImage image;
  if (!GrabDesktop(image) || image.width != XvfbServer::kWidth) {
    state.SkipWithError("the grab failed");
    return;
  }
  for (auto _ : state) {
    GrabDesktop(image);
    benchmark::DoNotOptimize(image.pixels.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(image.pixels.size() * 4));
}
BENCHMARK(BM_GrabDesktop)->Unit(benchmark::kMillisecond);

}  // namespace
