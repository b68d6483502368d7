/*
 * Starts child processes that claim the program's single instance and checks which of them gets
 * it. XDG_RUNTIME_DIR gives each child a temporary folder, where the lock file appears. A child
 * answers with one line, "first" or "running"; a holder then keeps the instance until its input is
 * closed and exits with 10, while a refused one exits by itself with 11.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "ChildProcess.h"
#include "InstanceControl.h"
#include "TempDir.h"

namespace fs = std::filesystem;
using lumeno::test::ChildProcess;
using lumeno::test::TempDir;

namespace {

std::set<std::string> Listing(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

TEST(InstanceControl_Processes, onlyTheFirstOfTwoProgramStartsGetsTheInstance) {
  TempDir runtime;
  ASSERT_TRUE(runtime.valid());
  const std::vector<std::string> env = {"XDG_RUNTIME_DIR=" + runtime.path().string()};
  ChildProcess first;
  ASSERT_TRUE(first.Start("start-like-the-program", "", env));
  // Waiting for this answer before the second start makes sure that the instance is already taken.
  ASSERT_EQ(first.ReadLine(), "first");
  EXPECT_EQ(Listing(runtime.path()), std::set<std::string>{"Lumeno_201103.lock"});

  ChildProcess second;
  ASSERT_TRUE(second.Start("start-like-the-program", "", env));
  EXPECT_EQ(second.ReadLine(), "running");
  EXPECT_EQ(second.Wait(), 11);
  EXPECT_EQ(Listing(runtime.path()), std::set<std::string>{"Lumeno_201103.lock"});

  first.CloseInput();
  EXPECT_EQ(first.Wait(), 10);

  ChildProcess third;  // the instance is free again
  ASSERT_TRUE(third.Start("start-like-the-program", "", env));
  EXPECT_EQ(third.ReadLine(), "first");
  third.CloseInput();
  EXPECT_EQ(third.Wait(), 10);
}

TEST(InstanceControl_Processes, sessionsWithOtherRuntimeFoldersDoNotMeet) {
  TempDir a;
  TempDir b;
  ASSERT_TRUE(a.valid() && b.valid());
  ChildProcess first;
  ASSERT_TRUE(first.Start("start-like-the-program", "", {"XDG_RUNTIME_DIR=" + a.path().string()}));
  ASSERT_EQ(first.ReadLine(), "first");
  ChildProcess other;
  ASSERT_TRUE(other.Start("start-like-the-program", "", {"XDG_RUNTIME_DIR=" + b.path().string()}));
  // The first child still holds its own instance here, so only the different folder lets this one
  // through.
  EXPECT_EQ(other.ReadLine(), "first");
  other.CloseInput();
  first.CloseInput();
  EXPECT_EQ(other.Wait(), 10);
  EXPECT_EQ(first.Wait(), 10);
}

}  // namespace
