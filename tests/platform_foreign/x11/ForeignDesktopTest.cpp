// The desktop as the program sees it, against a real second X client: the
// test's own connection to a private Xvfb makes, names, maps and destroys
// windows, and receives what the program posts.
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "FreshProcess.h"
#include "HangGuard.h"
#include "ScopedEnv.h"
#include "SuiteXvfb.h"
#include "platform/foreign.h"

// Last: Xlib's macros (None, Bool, Status) would break the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace platform = lumeno::platform;
using lumeno::test::ScopedEnv;
using lumeno::test::SuiteXvfb;
using lumeno::test::XvfbServer;
using platform::ForeignDesktop;
using platform::ForeignWindow;

namespace {

// A change the test client made reaches the program's connection as events
// soon after the server has handled it; lookups are repeated until they
// give the expected answer or this guard runs out (a fault, not a timing).
const auto kGuard = lumeno::test::Scaled(std::chrono::seconds(60));

// T comes from expected alone and the lookup's result is converted to it. The last value is
// returned even when the guard runs out, so the caller's EXPECT prints what was really found. A
// value that already matches returns at once, without proof that an event has arrived; a test that
// expects "nothing" must therefore first wait for something the same change makes visible.
template <typename T, typename Lookup>
T Eventually(T expected, Lookup lookup) {
  const auto end = std::chrono::steady_clock::now() + kGuard;
  T value = lookup();
  while (value != expected && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    value = lookup();
  }
  return value;
}

// Two connections meet here: client_ plays the other programs and desktop_ is the code under test.
// X keeps no order between connections, so each helper below ends in XSync: the server has handled
// the request before the program is asked. The events it causes may still be on their way, which
// is what the Eventually helpers are for.
class ForeignDesktopTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { xvfb_.Start(); }
  static void TearDownTestSuite() { xvfb_.Stop(); }

  void SetUp() override {
    // Has to come before ForeignDesktop::Open, which takes no display name and finds its server
    // through the environment.
    LUMENO_USE_SUITE_XVFB(xvfb_, env_);
    client_ = XOpenDisplay(xvfb_.display().c_str());
    ASSERT_NE(client_, nullptr);
    root_ = DefaultRootWindow(client_);
    netWmName_ = XInternAtom(client_, "_NET_WM_NAME", False);
    utf8String_ = XInternAtom(client_, "UTF8_STRING", False);
    netClientList_ = XInternAtom(client_, "_NET_CLIENT_LIST", False);
    desktop_ = ForeignDesktop::Open();
    ASSERT_TRUE(desktop_);
  }

  void TearDown() override {
    // Runs after a failed SetUp too, so both pointers may still be null here.
    desktop_.reset();
    if (client_ != nullptr) {
      // The server outlives the test and a property on the root outlives the client that set it.
      // Left in place, the list would hide the root's children from the next test.
      XDeleteProperty(client_, root_, netClientList_);
      XCloseDisplay(client_);  // its windows go with it
    }
  }

  // Parent 0 means the root. The window starts unmapped and without a title, and a new window is
  // stacked above its siblings.
  Window Create(Window parent = 0) {
    const Window w =
        XCreateSimpleWindow(client_, parent != 0 ? parent : root_, 10, 10, 64, 48, 0, 0, 0);
    XSync(client_, False);
    return w;
  }
  void SetNetWmName(Window w, const std::string& utf8) {
    XChangeProperty(client_, w, netWmName_, utf8String_, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(utf8.data()),
                    static_cast<int>(utf8.size()));
    XSync(client_, False);
  }
  // With XA_STRING the bytes are Latin-1, so "\xe9" is one character here and two bytes in the
  // UTF-8 title that is looked up.
  void SetWmName(Window w, const std::string& bytes, Atom type = XA_STRING) {
    XChangeProperty(client_, w, XA_WM_NAME, type, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(bytes.data()),
                    static_cast<int>(bytes.size()));
    XSync(client_, False);
  }
  void DeleteProperty(Window w, Atom property) {
    XDeleteProperty(client_, w, property);
    XSync(client_, False);
  }
  void Map(Window w) {
    XMapWindow(client_, w);
    XSync(client_, False);
  }
  void Unmap(Window w) {
    XUnmapWindow(client_, w);
    XSync(client_, False);
  }
  void Destroy(Window w) {
    XDestroyWindow(client_, w);
    XSync(client_, False);
  }
  // As a window manager keeps it.
  void SetClientList(const std::vector<Window>& clients) {
    // Xlib takes format 32 data as an array of long, even where long has 64 bits; an array of
    // 32-bit integers would be misread. An empty vector still leaves a property of length zero on
    // the root, which is not the same as having none.
    std::vector<unsigned long> items(clients.begin(), clients.end());
    XChangeProperty(client_, root_, netClientList_, XA_WINDOW, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(items.data()),
                    static_cast<int>(items.size()));
    XSync(client_, False);
  }

  // Pass expected 0 to wait until no window has the title.
  ForeignWindow FindEventually(const std::string& title, Window expected) {
    return Eventually(static_cast<ForeignWindow>(expected),
                      [&] { return desktop_->FindWindowByTitle(title); });
  }
  // Gives the state last seen, not whether it matched: after waiting for false, success is false,
  // hence EXPECT_FALSE around such calls.
  bool VisibleEventually(Window w, bool expected) {
    return Eventually(expected, [&] { return desktop_->IsWindowVisible(w); });
  }

  // The next ClientMessage the test client receives; type 0 when none came.
  XClientMessageEvent NextClientMessage() {
    const auto end = std::chrono::steady_clock::now() + kGuard;
    while (std::chrono::steady_clock::now() < end) {
      // Empty Xlib's own queue before polling: events it has already read no longer make the
      // socket readable, so poll would sleep on them. Other event types are dropped. The client
      // selects no events, so a message gets here only if it was sent with an empty mask, which
      // the server delivers to the window's creator.
      while (XPending(client_) > 0) {
        XEvent e;
        XNextEvent(client_, &e);
        if (e.type == ClientMessage) return e.xclient;
      }
      pollfd p{ConnectionNumber(client_), POLLIN, 0};
      ::poll(&p, 1, 50);
    }
    return XClientMessageEvent{};
  }

  // One object for all the fixtures derived from this class. Each derived suite runs
  // SetUpTestSuite and TearDownTestSuite again, so it is started and stopped once per suite.
  inline static SuiteXvfb xvfb_;

  ScopedEnv env_;
  Display* client_ = nullptr;
  Window root_ = 0;
  Atom netWmName_ = None;
  Atom utf8String_ = None;
  Atom netClientList_ = None;
  std::unique_ptr<ForeignDesktop> desktop_;
};

// These add nothing but a suite name; each suite gets a freshly started server, so windows and
// atoms do not carry over between them.
class ForeignDesktop_Find : public ForeignDesktopTest {};
class ForeignDesktop_Visible : public ForeignDesktopTest {};
class ForeignDesktop_Post : public ForeignDesktopTest {};
class ForeignDesktop_Register : public ForeignDesktopTest {};
class ForeignDesktop_ClientList : public ForeignDesktopTest {};
class ForeignDesktop_Errors : public ForeignDesktopTest {};

// Compared by content, as the fields are std::string. An empty string would not do as the mark,
// since a property can be set and empty.
constexpr char kNone[] = "\x01";  // a property the case leaves unset

TEST_F(ForeignDesktop_Find, matchesTheUtf8NameElseTheClassicName) {
  // In the table, the literal ending in \x9f is split before "e" because a hex escape swallows
  // every hex digit that follows and would be read as \x9fe.
  struct Case {
    const char* what;
    std::string netWmName;
    std::string wmName;
    Atom wmNameType;
    std::string lookFor;
    bool found;
  } cases[] = {
      {"_NET_WM_NAME only", "Marvex", kNone, XA_STRING, "Marvex", true},
      {"WM_NAME only", kNone, "Marvex", XA_STRING, "Marvex", true},
      {"_NET_WM_NAME wins", "Marvex", "Other", XA_STRING, "Marvex", true},
      {"WM_NAME hidden by _NET_WM_NAME", "Marvex", "Other", XA_STRING, "Other", false},
      {"Latin-1 WM_NAME", kNone, "Caf\xe9", XA_STRING, "Caf\xc3\xa9", true},
      {"UTF-8 _NET_WM_NAME",
       "Gr\xc3\xbc\xc3\x9f"
       "e",
       kNone, XA_STRING,
       "Gr\xc3\xbc\xc3\x9f"
       "e",
       true},
      {"exact, not a prefix", "Marvex - board", kNone, XA_STRING, "Marvex", false},
      {"trailing space", "Marvex ", kNone, XA_STRING, "Marvex", false},
      {"case matters", "marvex", kNone, XA_STRING, "Marvex", false},
      {"no title at all", kNone, kNone, XA_STRING, "Marvex", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Window w = Create();
    if (c.netWmName != kNone) SetNetWmName(w, c.netWmName);
    if (c.wmName != kNone) SetWmName(w, c.wmName, c.wmNameType);
    Map(w);
    if (c.found) {
      EXPECT_EQ(FindEventually(c.lookFor, w), w);
    } else {
      // The window is seen (its other name finds it) yet this title does not.
      if (c.netWmName != kNone) {
        // Waiting on the name that does count makes the single lookup below meaningful. For
        // "WM_NAME hidden by _NET_WM_NAME", "Marvex" is awaited first, and only then must "Other"
        // give 0.
        ASSERT_EQ(FindEventually(c.netWmName, w), w);
      } else if (c.wmName != kNone) {
        ASSERT_EQ(FindEventually(c.wmName, w), w);
      }
      EXPECT_EQ(desktop_->FindWindowByTitle(c.lookFor), 0u);
    }
    Destroy(w);
    // Most cases look for "Marvex", so a window still known from this one could answer for the
    // next.
    ASSERT_EQ(FindEventually(c.lookFor, 0), 0u);
  }
}

TEST_F(ForeignDesktop_Find, givesZeroAmongManyOtherWindows) {
  for (int i = 0; i < 30; ++i) {
    const Window w = Create();
    SetNetWmName(w, "Window " + std::to_string(i));
    Map(w);
  }
  // Made after the other thirty on the same connection, so once it is found the earlier windows
  // have been seen as well and the lookups below need no waiting. It is never mapped: finding does
  // not depend on visibility.
  const Window last = Create();
  SetNetWmName(last, "Last");
  ASSERT_NE(FindEventually("Last", last), 0u);
  for (int frame = 0; frame < 5; ++frame) EXPECT_EQ(desktop_->FindWindowByTitle("Marvex"), 0u);
  EXPECT_EQ(desktop_->FindWindowByTitle("Window 17"), desktop_->FindWindowByTitle("Window 17"));
  EXPECT_NE(desktop_->FindWindowByTitle("Window 17"), 0u);
}

TEST_F(ForeignDesktop_Find, seesWindowsMadeAndNamedAfterTheFirstLook) {
  EXPECT_EQ(desktop_->FindWindowByTitle("Marvex"), 0u);
  const Window named = Create();
  SetNetWmName(named, "Marvex");
  EXPECT_EQ(FindEventually("Marvex", named), named);
  Destroy(named);
  ASSERT_EQ(FindEventually("Marvex", 0), 0u);

  const Window later = Create();
  EXPECT_EQ(FindEventually("Marvex", 0), 0u);  // seen while it has no title yet
  // The window was there for a lookup while untitled, so a remembered "no title" must give way to
  // the new property.
  SetWmName(later, "Marvex");
  EXPECT_EQ(FindEventually("Marvex", later), later);
}

TEST_F(ForeignDesktop_Find, followsRenamesAndDestruction) {
  const Window w = Create();
  SetWmName(w, "Classic");
  SetNetWmName(w, "Marvex");
  Map(w);
  ASSERT_EQ(FindEventually("Marvex", w), w);

  SetNetWmName(w, "Renamed");
  EXPECT_EQ(FindEventually("Renamed", w), w);
  // No wait needed: one property change brought the new name and removed the old one.
  EXPECT_EQ(desktop_->FindWindowByTitle("Marvex"), 0u);

  DeleteProperty(w, netWmName_);  // back to the classic name
  EXPECT_EQ(FindEventually("Classic", w), w);
  EXPECT_EQ(desktop_->FindWindowByTitle("Renamed"), 0u);

  SetWmName(w, "Marvex");
  EXPECT_EQ(FindEventually("Marvex", w), w);
  Destroy(w);
  EXPECT_EQ(FindEventually("Marvex", 0), 0u);
  EXPECT_FALSE(desktop_->IsWindowVisible(w));
}

TEST_F(ForeignDesktop_Find, findsTheFirstOfTwoWithTheSameTitleAndThenTheOther) {
  // Creation order decides the answer: second is stacked above first.
  const Window first = Create();
  const Window second = Create();
  SetNetWmName(first, "Marvex");
  SetNetWmName(second, "Marvex");
  ASSERT_EQ(FindEventually("Marvex", first), first);  // the lower in stacking order
  Destroy(first);
  EXPECT_EQ(FindEventually("Marvex", second), second);
}

TEST_F(ForeignDesktop_Visible, followsMapAndUnmap) {
  const Window w = Create();
  SetNetWmName(w, "Marvex");
  // Finding it first makes this a window the desktop follows, so the changes below have to reach
  // it through events.
  ASSERT_EQ(FindEventually("Marvex", w), w);
  EXPECT_FALSE(desktop_->IsWindowVisible(w));
  Map(w);
  EXPECT_TRUE(VisibleEventually(w, true));
  Unmap(w);
  EXPECT_FALSE(VisibleEventually(w, false));
  Map(w);
  EXPECT_TRUE(VisibleEventually(w, true));
  Destroy(w);
  EXPECT_FALSE(VisibleEventually(w, false));
  EXPECT_FALSE(desktop_->IsWindowVisible(0));
}

// A window the desktop was never asked to find is looked up directly.
TEST_F(ForeignDesktop_Visible, answersForWindowsItDoesNotWatch) {
  const Window frame = Create();
  const Window inner = Create(frame);
  Map(inner);
  // X calls a window viewable only when it and all its ancestors are mapped. These checks do not
  // wait, because a direct lookup asks the server, which has finished each Map by the time it
  // returns.
  EXPECT_FALSE(desktop_->IsWindowVisible(inner));  // mapped, its parent is not
  Map(frame);
  EXPECT_TRUE(desktop_->IsWindowVisible(inner));
  EXPECT_TRUE(desktop_->IsWindowVisible(frame));
}

TEST_F(ForeignDesktop_Post, arrivesAsAClientMessageWithTheMessageAtom) {
  // The values try the limits of 32 bits: 0x80000000 | (9 << 24) is 0x89000000, and
  // MAKELPARAM(0xFFFF, 0x8000) is 0x8000FFFF, low word first. Both have the top bit set.
  struct Case {
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
  } cases[] = {
      {22, 512, 384}, {1025, 1, 0},
      {1026, 13, 13}, {1027 + 3 * 9, 1023, 767},
      {1059, 0, 0},   {0xC123, 0x80000000u | (9u << 24), MAKELPARAM(0xFFFF, 0x8000)},
  };
  const Window w = Create();
  // With False the atom is created if it is missing, so it does not matter whether the program or
  // the test interns it first.
  const Atom messageAtom = XInternAtom(client_, platform::kForeignMessageAtom, False);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    ASSERT_TRUE(
        desktop_->PostMessage(static_cast<ForeignWindow>(w), c.message, c.wParam, c.lParam));
    const XClientMessageEvent e = NextClientMessage();
    // Stops on the zeroed event that stands for a timeout, before its fields are compared.
    ASSERT_EQ(e.type, ClientMessage);
    EXPECT_EQ(e.window, w);
    EXPECT_EQ(e.message_type, messageAtom);
    EXPECT_EQ(e.format, 32);
    EXPECT_EQ(static_cast<uint32_t>(e.data.l[0]), c.message);
    // The event carries 32-bit items in longs. Where long has 64 bits, 0x89000000 comes back
    // sign-extended as 0xFFFFFFFF89000000, so both sides are cut to 32 bits.
    EXPECT_EQ(static_cast<uint32_t>(e.data.l[1]), static_cast<uint32_t>(c.wParam));
    EXPECT_EQ(static_cast<uint32_t>(e.data.l[2]), static_cast<uint32_t>(c.lParam));
  }
  EXPECT_FALSE(desktop_->PostMessage(0, 22, 0, 0));
}

TEST_F(ForeignDesktop_Register, givesEveryClientTheSameNumberForAName) {
  auto other = ForeignDesktop::Open();
  ASSERT_TRUE(other);
  const std::string names[] = {"LumenoVirtualPen_3F3311C0-0ABF-495a-8390-2B6A4E34AAB7",
                               "TaskbarCreated", "LumenoForeignTestName"};
  std::vector<UINT> numbers;
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    const UINT number = desktop_->RegisterWindowMessage(name);
    EXPECT_NE(number, 0u);
    EXPECT_EQ(other->RegisterWindowMessage(name), number);
    // With True the server only looks the name up and gives 0 for an unknown one, so this proves
    // that the program's number is the server's own atom.
    EXPECT_EQ(number, static_cast<UINT>(XInternAtom(client_, name.c_str(), True)));
    EXPECT_EQ(desktop_->RegisterWindowMessage(name), number);
    for (UINT earlier : numbers) EXPECT_NE(number, earlier);
    numbers.push_back(number);
  }
  EXPECT_EQ(desktop_->RegisterWindowMessage(""), 0u);
  // The length 3 keeps the embedded zero byte. As a C string the name would end there and register
  // "a", so it has to be refused.
  EXPECT_EQ(desktop_->RegisterWindowMessage(std::string("a\0b", 3)), 0u);
}

// With a window manager the clients live inside frames; the manager's list
// names them, and the root's own children (frames) are no longer candidates.
TEST_F(ForeignDesktop_ClientList, isUsedWhileTheRootHasOne) {
  const Window frame = Create();
  SetNetWmName(frame, "Frame");
  const Window client = Create(frame);
  SetNetWmName(client, "Marvex");
  const Window loose = Create();
  SetNetWmName(loose, "Loose");
  Map(client);
  Map(frame);
  Map(loose);
  // Without a list the candidates are the root's direct children: frame and loose, but not client.
  ASSERT_EQ(FindEventually("Frame", frame), frame);
  EXPECT_EQ(desktop_->FindWindowByTitle("Marvex"), 0u);  // not a top-level window yet

  SetClientList({client});
  EXPECT_EQ(FindEventually("Marvex", client), client);
  EXPECT_EQ(desktop_->FindWindowByTitle("Frame"), 0u);
  EXPECT_EQ(desktop_->FindWindowByTitle("Loose"), 0u);
  EXPECT_TRUE(desktop_->IsWindowVisible(client));

  SetClientList({loose, client});
  EXPECT_EQ(FindEventually("Loose", loose), loose);
  EXPECT_EQ(desktop_->FindWindowByTitle("Marvex"), client);

  SetNetWmName(client, "Renamed");  // still followed in the list
  EXPECT_EQ(FindEventually("Renamed", client), client);

  // An empty list is still a list: no window is a candidate, and there is no falling back to the
  // root's children until the property is deleted.
  SetClientList({});
  EXPECT_EQ(FindEventually("Renamed", 0), 0u);
  EXPECT_EQ(desktop_->FindWindowByTitle("Loose"), 0u);

  DeleteProperty(root_, netClientList_);  // the manager went away
  EXPECT_EQ(FindEventually("Frame", frame), frame);
  EXPECT_EQ(desktop_->FindWindowByTitle("Loose"), loose);
  EXPECT_EQ(desktop_->FindWindowByTitle("Renamed"), 0u);
}

TEST_F(ForeignDesktop_ClientList, clientIsVisibleOnlyWhileItsFrameIsMapped) {
  const Window frame = Create();
  const Window otherFrame = Create();
  const Window client = Create(frame);
  SetNetWmName(client, "Marvex");
  Map(client);
  SetClientList({client});
  ASSERT_EQ(FindEventually("Marvex", client), client);
  // The client itself is mapped; only its frame is not.
  EXPECT_FALSE(desktop_->IsWindowVisible(client));

  Map(frame);
  EXPECT_TRUE(VisibleEventually(client, true));
  // The client's own map state does not change and it gets no unmap event, so the desktop has to
  // follow the frame.
  Unmap(frame);  // minimised by unmapping the frame only
  EXPECT_FALSE(VisibleEventually(client, false));
  Map(frame);
  EXPECT_TRUE(VisibleEventually(client, true));

  // The server maps the client again after moving it, and the old frame is still mapped. Watching
  // the old parent would wrongly keep it visible.
  XReparentWindow(client_, client, otherFrame, 0, 0);  // into a frame not shown
  XSync(client_, False);
  EXPECT_FALSE(VisibleEventually(client, false));
  Map(otherFrame);
  EXPECT_TRUE(VisibleEventually(client, true));
  // Destroying a frame destroys the client inside it.
  Destroy(otherFrame);
  EXPECT_FALSE(VisibleEventually(client, false));
}

// Some managers wrap a client twice (frame, then an inner wrapper); the
// wrapper's map changes are not the root's business.
TEST_F(ForeignDesktop_ClientList, clientInsideANestedFrameFollowsTheInnerFrame) {
  const Window frame = Create();
  const Window wrapper = Create(frame);
  const Window client = Create(wrapper);
  SetNetWmName(client, "Marvex");
  Map(client);
  Map(wrapper);
  Map(frame);
  SetClientList({client});
  ASSERT_EQ(FindEventually("Marvex", client), client);
  EXPECT_TRUE(desktop_->IsWindowVisible(client));
  // The outer frame stays mapped, and the event goes to those listening on the wrapper or on its
  // parent, so watching the root and the outermost frame would miss it.
  Unmap(wrapper);
  EXPECT_FALSE(VisibleEventually(client, false));
  Map(wrapper);
  EXPECT_TRUE(VisibleEventually(client, true));
}

// Windows that vanish between two requests are routine; the errors the
// server sends for them must not end the process.
TEST_F(ForeignDesktop_Errors, vanishedWindowsDoNotEndTheProcess) {
  const Window w = Create();
  SetNetWmName(w, "Marvex");
  Map(w);
  ASSERT_EQ(FindEventually("Marvex", w), w);
  Destroy(w);
  const ForeignWindow never = 0x3FFFFFF;  // no client owns this id
  // True means the request was sent, not that it was delivered: the server's BadWindow error
  // arrives later. Xlib's default handler would exit the process on it.
  EXPECT_TRUE(desktop_->PostMessage(static_cast<ForeignWindow>(w), 22, 0, 0));
  EXPECT_TRUE(desktop_->PostMessage(never, 22, 0, 0));
  EXPECT_FALSE(desktop_->IsWindowVisible(never));
  EXPECT_FALSE(desktop_->IsWindowVisible(static_cast<ForeignWindow>(w)));
  EXPECT_EQ(FindEventually("Marvex", 0), 0u);

  const Window again = Create();
  SetNetWmName(again, "Marvex");
  EXPECT_EQ(FindEventually("Marvex", again), again);  // the connection still serves
}

// The trap is installed once for the process and keeps the handler it
// replaced for every other connection.
int gOtherErrors = 0;
// Replaces Xlib's default handler, which would exit. Xlib ignores the value returned.
int CountOtherError(Display*, XErrorEvent*) {
  ++gOtherErrors;
  return 0;
}

TEST(ForeignDesktop_ErrorTrap, otherConnectionsKeepTheirErrorHandler) {
  std::string problem;
  bool missing = false;
  auto server = XvfbServer::Start(&problem, &missing);
  // A missing server program skips the test; any other failure to start fails it.
  if (missing) GTEST_SKIP() << problem;
  ASSERT_TRUE(server) << problem;
  const std::string display = server->display();
  // In a new process, where nothing has set an error handler yet.
  EXPECT_IN_FRESH_PROCESS([&]() -> std::string {
    ScopedEnv env;
    env.Set("DISPLAY", display.c_str());
    Display* other = XOpenDisplay(display.c_str());
    if (other == nullptr) return "no second connection";
    // Xlib has one error handler for the whole process, not one per connection. It has to be set
    // before Open, so that the trap has a handler to replace and pass errors on to.
    XSetErrorHandler(&CountOtherError);
    auto desktop = ForeignDesktop::Open();
    if (!desktop) return "no desktop";
    // Asking about a missing window provokes an error on the desktop's own connection, which must
    // stop at the trap.
    if (desktop->IsWindowVisible(0x3FFFFFF)) return "a missing window is visible";
    if (gOtherErrors != 0) return "an error of the desktop's connection reached the other handler";
    XWindowAttributes attributes;
    // The same missing window, asked for on the other connection, must reach the counter. The
    // XSync after it makes sure the error has been handled before the count is read.
    XGetWindowAttributes(other, 0x3FFFFFF, &attributes);
    XSync(other, False);
    if (gOtherErrors == 0) return "the other connection's error was swallowed";
    desktop.reset();
    XCloseDisplay(other);
    return "";
  });
}

TEST(ForeignDesktop_Open, givesNullWithoutADisplay) {
  ScopedEnv env;
  env.Set("DISPLAY", ":4095");  // no server there
  EXPECT_FALSE(ForeignDesktop::Open());
  env.Set("DISPLAY", nullptr);
  EXPECT_FALSE(ForeignDesktop::Open());
}

}  // namespace
