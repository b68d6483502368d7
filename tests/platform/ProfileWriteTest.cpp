// Writing profile files: only the line concerned changes, the file keeps its
// encoding and line ends, and a write replaces the file atomically or not at
// all.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "FileBytes.h"
#include "FreshProcess.h"
#include "TempDir.h"
#include "TextFiles.h"
#include "platform/profile.h"

namespace fs = std::filesystem;
using lumeno::test::Bytes;
using lumeno::test::ReadAllText;
using lumeno::test::ReadFileBytes;
using lumeno::test::TempDir;
using lumeno::test::Utf16Bytes;
using lumeno::test::WriteFileBytes;

namespace {

std::wstring ReadValue(const fs::path& file, const wchar_t* section, const wchar_t* key) {
  wchar_t buffer[256];
  const uint32_t n =
      GetPrivateProfileStringW(section, key, L"<none>", buffer, 256, file.wstring().c_str());
  return std::wstring(buffer, n);
}

// Counts the direct entries of folder. Names with a leading dot count too, which matters because
// the temporaries of a write have such names.
size_t EntriesIn(const fs::path& folder) {
  return static_cast<size_t>(
      std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

// Runs action as a user without the right to read or write everything: as
// ourselves, or, when the tests run as root, in a child process that owns
// paths as "nobody". Returns 1 or 0 for the action's result, -1 when it could
// not be run.
int AsUnprivilegedOwnerOf(const std::vector<fs::path>& paths, const std::function<bool()>& action) {
  // A user other than root is already bound by permission bits, so the action runs in this process
  // and paths stays unused.
  if (::geteuid() != 0) return action() ? 1 : 0;
  constexpr uid_t kNobody = 65534;
  // The owner is changed before the fork, while the process still has root's rights. The child
  // needs to own the paths, because its action calls chmod on them.
  for (const fs::path& p : paths)
    if (::chown(p.c_str(), kNobody, kNobody) != 0) return -1;
  const pid_t child = ::fork();
  if (child < 0) return -1;
  if (child == 0) {
    // The group has to go first: after setuid the process no longer has the right to change it.
    // Exit code 2 marks a failed change of user, apart from the results 0 and 1. _exit ends the
    // child without running the exit handlers or flushing the stream buffers it copied from the
    // test process.
    if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(2);
    ::_exit(action() ? 1 : 0);
  }
  int status = 0;
  // A child ended by a signal has no exit code, so it counts as "could not be run" and not as a
  // result of 0.
  if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  const int code = WEXITSTATUS(status);
  // Code 2 from the child becomes -1 here, so a failed change of user can't pass for a refused
  // write.
  return code <= 1 ? code : -1;
}

// One call of the writer with the file's bytes before and after it. Null and "" differ in before:
// null means that no file exists, "" that an empty one does.
struct EditCase {
  const char* name;
  const char* before;  // null: no file
  const wchar_t* section;
  const wchar_t* key;    // null: delete the section
  const wchar_t* value;  // null: delete the key
  const char* after;     // null: still no file
};

// Runs each case in a folder of its own and compares the whole file, so a change to any other line
// fails as well. In the first case section A and key K find the line "  k = old " although the
// case of the key differs; it becomes "k=new", with the file's own spelling of the key but without
// the blanks around key and value.
TEST(Profile_Write, changesOnlyTheLineConcerned) {
  // New lines take the line end the file uses, while a replaced line keeps its own: in the
  // byte-for-byte case "k=1" ends in CRLF among LF lines and "k=2" still does. The bytes there
  // that are not valid UTF-8 have to survive, so the file can't be decoded and encoded again as a
  // whole. Deleting section A also takes the blank line before [B].
  const EditCase cases[] = {
      {"value replaced in place, key keeps its spelling", "; top\n[A]\n  k = old \nz=1\n", L"A",
       L"K", L"new", "; top\n[A]\nk=new\nz=1\n"},
      {"new key after the section's last entry", "[A]\nx=1\n\n[B]\ny=2\n", L"a", L"k", L"v",
       "[A]\nx=1\nk=v\n\n[B]\ny=2\n"},
      {"new key into an empty section", "[A]\n[B]\n", L"A", L"k", L"v", "[A]\nk=v\n[B]\n"},
      {"new section at the end after a blank line", "[A]\nx=1\n", L"B", L"k", L"v",
       "[A]\nx=1\n\n[B]\nk=v\n"},
      {"new section after an existing blank line", "[A]\nx=1\n\n", L"B", L"k", L"v",
       "[A]\nx=1\n\n[B]\nk=v\n"},
      {"last line without line end", "[A]\nx=1", L"A", L"k", L"v", "[A]\nx=1\nk=v\n"},
      {"new file", nullptr, L"A", L"k", L"v", "[A]\nk=v\n"},
      {"empty file", "", L"A", L"k", L"v", "[A]\nk=v\n"},
      {"CRLF file gets CRLF lines", "[A]\r\nx=1\r\n", L"B", L"k", L"v",
       "[A]\r\nx=1\r\n\r\n[B]\r\nk=v\r\n"},
      {"lone-CR file gets CR lines", "[A]\rx=1\r", L"A", L"k", L"v", "[A]\rx=1\rk=v\r"},
      {"other lines kept byte for byte", "[A]\nname=\xC3(\xFF\t \n  ;\xFE\nk=1\r\n", L"A", L"k",
       L"2", "[A]\nname=\xC3(\xFF\t \n  ;\xFE\nk=2\r\n"},
      {"byte-order mark kept", "\xEF\xBB\xBF[A]\nk=1\n", L"A", L"k", L"2",
       "\xEF\xBB\xBF[A]\nk=2\n"},
      {"key deleted", "[A]\nx=1\nk=v\ny=2\n", L"A", L"k", nullptr, "[A]\nx=1\ny=2\n"},
      {"section deleted with its lines", "[A]\nx=1\n\n[B]\ny=2\n", L"a", nullptr, nullptr,
       "[B]\ny=2\n"},
      {"delete from a missing file creates none", nullptr, L"A", L"k", nullptr, nullptr},
      {"delete of a missing key changes nothing", "[A]\nx=1\n", L"A", L"k", nullptr, "[A]\nx=1\n"},
      {"duplicate section: the first one is written", "[A]\nx=1\n[A]\nk=2\n", L"A", L"k", L"3",
       "[A]\nx=1\nk=3\n[A]\nk=2\n"},
  };
  for (const EditCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    const fs::path file = tmp.path() / "Settings.ini";
    if (c.before) {
      ASSERT_TRUE(WriteFileBytes(file, Bytes(c.before)));
    }
    // Success is expected in every case, also where there is nothing to delete: a missing key or a
    // missing file is not an error.
    EXPECT_TRUE(WritePrivateProfileStringW(c.section, c.key, c.value, file.wstring().c_str()));
    if (c.after == nullptr) {
      EXPECT_FALSE(fs::exists(file));
    } else {
      EXPECT_EQ(ReadAllText(file), c.after);
    }
    // The folder was empty before the case, so the settings file is the one entry allowed, or none
    // where no file is expected.
    EXPECT_EQ(EntriesIn(tmp.path()), c.after ? 1u : 0u) << "a temporary file was left behind";
  }
}

// The first write changes a value in place, the second appends a section after a blank line, and
// both must come out as UTF-16 with CRLF. U+1D11E lies outside the 16-bit range: it is one wchar_t
// on Linux but a surrogate pair in the file, so writing has to split it and reading has to join it
// again.
TEST(Profile_Write, utf16FileStaysUtf16WithBomAndCrlf) {
  TempDir tmp;
  const fs::path file = tmp.path() / "Settings.ini";
  ASSERT_TRUE(WriteFileBytes(
      file,
      Utf16Bytes(
          u"[Device]\r\nFavoriteDevicePath=K\u00E4mera\r\n[Settings]\r\nY_Threshold=20\r\n")));
  ASSERT_TRUE(
      WritePrivateProfileStringW(L"Settings", L"Y_Threshold", L"210", file.wstring().c_str()));
  ASSERT_TRUE(WritePrivateProfileStringW(L"Calibrate", L"Name", L"\u20AC\U0001D11E",
                                         file.wstring().c_str()));
  EXPECT_EQ(
      ReadFileBytes(file),
      Utf16Bytes(u"[Device]\r\nFavoriteDevicePath=K\u00E4mera\r\n[Settings]\r\nY_Threshold=210"
                 u"\r\n\r\n[Calibrate]\r\nName=\u20AC\U0001D11E\r\n"));
  EXPECT_EQ(ReadValue(file, L"Calibrate", L"Name"), L"\u20AC\U0001D11E");
}

// Expected bytes are built with the same flag as the input, so a file rewritten in the other byte
// order fails even if its text is right.
TEST(Profile_Write, utf16BigEndianStaysBigEndian) {
  TempDir tmp;
  const fs::path file = tmp.path() / "Settings.ini";
  ASSERT_TRUE(WriteFileBytes(file, Utf16Bytes(u"[A]\r\nk=1\r\n", true)));
  ASSERT_TRUE(WritePrivateProfileStringW(L"A", L"k", L"2", file.wstring().c_str()));
  EXPECT_EQ(ReadFileBytes(file), Utf16Bytes(u"[A]\r\nk=2\r\n", true));
}

// A UTF-16 file cut after an odd byte: the new line must not be shifted by
// half a character.
TEST(Profile_Write, utf16FileWithOddTailStaysReadable) {
  TempDir tmp;
  const fs::path file = tmp.path() / "Settings.ini";
  std::vector<uint8_t> bytes = Utf16Bytes(u"[A]\r\nx=1");
  // This byte is half a character. A line appended directly behind it would pair each of its bytes
  // with the wrong neighbour and "k=v" would be unreadable.
  bytes.push_back(0x41);
  ASSERT_TRUE(WriteFileBytes(file, bytes));
  ASSERT_TRUE(WritePrivateProfileStringW(L"A", L"k", L"v", file.wstring().c_str()));
  EXPECT_EQ(ReadValue(file, L"A", L"k"), L"v");
  // The stray byte has turned into one replacement character at the end of x's value, which brings
  // the file back to an even size and leaves the line after it aligned.
  EXPECT_EQ(ReadValue(file, L"A", L"x"), L"1\uFFFD");
  EXPECT_EQ(ReadFileBytes(file).size() % 2, 0u);
}

// Uses the inode number to see whether the file was replaced: a write that puts a new file in
// place changes it, a write that is skipped does not.
TEST(Profile_Write, unchangedValueLeavesTheFileAlone) {
  TempDir tmp;
  const fs::path file = tmp.path() / "Settings.ini";
  ASSERT_TRUE(WriteFileBytes(file, Bytes("[A]\nk=v\n")));
  struct stat before {
  }, after{};
  ASSERT_EQ(::stat(file.c_str(), &before), 0);
  // The key differs in case from the one in the file, yet the value is the same, so this counts as
  // unchanged and still reports success.
  EXPECT_TRUE(WritePrivateProfileStringW(L"A", L"K", L"v", file.wstring().c_str()));
  ASSERT_EQ(::stat(file.c_str(), &after), 0);
  EXPECT_EQ(before.st_ino, after.st_ino);
  EXPECT_TRUE(WritePrivateProfileStringW(L"A", L"k", L"w", file.wstring().c_str()));
  ASSERT_EQ(::stat(file.c_str(), &after), 0);
  // The new file is made while the old one still exists, so the two can't share an inode number.
  EXPECT_NE(before.st_ino, after.st_ino) << "a changed file was not replaced";
}

// The old file is replaced, never rewritten in place: a reader that opened it
// before the write still sees all of the old content.
TEST(Profile_Write, replacesTheFileInsteadOfRewritingIt) {
  TempDir tmp;
  const fs::path file = tmp.path() / "Settings.ini";
  // The long comment line makes the file larger than a stream's usual buffer. Even if opening had
  // already read a first part, the rest would have to come from the file after the write.
  const std::string old = "[A]\nk=old\n" + std::string(10000, ';') + "\n";
  ASSERT_TRUE(WriteFileBytes(file, Bytes(old)));
  // The open stream stays tied to the old file's inode. A rename over the path leaves that inode
  // alone, whereas truncating and rewriting would change what this stream reads.
  std::ifstream earlier(file, std::ios::binary);
  ASSERT_TRUE(WritePrivateProfileStringW(L"A", L"k", L"new", file.wstring().c_str()));
  const std::string seen((std::istreambuf_iterator<char>(earlier)),
                         std::istreambuf_iterator<char>());
  EXPECT_EQ(seen, old);
  EXPECT_EQ(ReadValue(file, L"A", L"k"), L"new");
}

TEST(Profile_Write, keepsPermissionBits) {
  TempDir tmp;
  const fs::path file = tmp.path() / "Settings.ini";
  // Mode 0664 is the telling one: under the common umask 022 a newly created file would lose the
  // group's write bit and end as 0644, so the bits have to be copied from the old file.
  for (mode_t mode : {0640u, 0600u, 0664u}) {
    SCOPED_TRACE(mode);
    ASSERT_TRUE(WriteFileBytes(file, Bytes("[A]\nk=1\n")));
    // Set by chmod, which the umask does not affect, unlike the mode given when a file is created.
    ASSERT_EQ(::chmod(file.c_str(), mode), 0);
    ASSERT_TRUE(WritePrivateProfileStringW(L"A", L"k", L"2", file.wstring().c_str()));
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, mode);
  }
}

TEST(Profile_Write, newFileTakesTheUmask) {
  TempDir tmp;
  const fs::path file = tmp.path() / "Settings.ini";
  // The umask belongs to the whole process. It is put back before the first assertion, because a
  // failing ASSERT returns from the test at once and would leave it changed for later tests.
  const mode_t mask = ::umask(027);
  const bool written = WritePrivateProfileStringW(L"A", L"k", L"1", file.wstring().c_str());
  ::umask(mask);
  ASSERT_TRUE(written);
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  // 0666 without the bits of 027 gives 0640.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

// Renaming a temporary over the link's own path would turn the link into a regular file and leave
// the target at its old value. The link has to be resolved first and its target replaced.
TEST(Profile_Write, followsASymbolicLink) {
  TempDir tmp;
  const fs::path target = tmp.path() / "real.ini", link = tmp.path() / "Settings.ini";
  ASSERT_TRUE(WriteFileBytes(target, Bytes("[A]\nk=1\n")));
  fs::create_symlink(target, link);
  ASSERT_TRUE(WritePrivateProfileStringW(L"A", L"k", L"2", link.wstring().c_str()));
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(ReadAllText(target), "[A]\nk=2\n");
}

// Each refused entry would come back as something else. Key "k=x" with value "v" would give the
// line "k=x=v", which reads as key k with value "x=v"; a line break in a key would start a line of
// its own, here the header [B].
TEST(Profile_Write, refusesEntriesThatWouldNotReadBack) {
  struct Case {
    const char* name;
    const wchar_t* section;
    const wchar_t* key;
    const wchar_t* value;
  };
  const Case cases[] = {
      {"null section", nullptr, L"k", L"v"},
      {"line break in value", L"A", L"k", L"one\ntwo"},
      {"carriage return in value", L"A", L"k", L"one\rtwo"},
      {"line break in key", L"A", L"k\n[B]", L"v"},
      {"equals in key", L"A", L"k=x", L"v"},
      {"key that reads as a header", L"A", L" [k", L"v"},
      {"key that reads as a comment", L"A", L";k", L"v"},
      {"bracket in section", L"A]x", L"k", L"v"},
      {"line break in section", L"A\nB", L"k", L"v"},
  };
  TempDir tmp;
  const fs::path file = tmp.path() / "Settings.ini";
  ASSERT_TRUE(WriteFileBytes(file, Bytes("[A]\nk=1\n")));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(WritePrivateProfileStringW(c.section, c.key, c.value, file.wstring().c_str()));
    // The file is shared by all cases, so this check after each one also keeps the next case
    // starting from the same content.
    EXPECT_EQ(ReadAllText(file), "[A]\nk=1\n");
  }
  EXPECT_FALSE(WritePrivateProfileStringW(L"A", L"k", L"v", nullptr));
}

// A folder at the file's path is not replaced, and a missing parent folder is not created.
TEST(Profile_Write, failsWithoutTouchingWhatItCannotReplace) {
  TempDir tmp;
  const fs::path folderAtPath = tmp.path() / "folder.ini";
  fs::create_directory(folderAtPath);
  EXPECT_FALSE(WritePrivateProfileStringW(L"A", L"k", L"v", folderAtPath.wstring().c_str()));
  EXPECT_TRUE(fs::is_directory(folderAtPath));
  const fs::path noFolder = tmp.path() / "missing" / "Settings.ini";
  EXPECT_FALSE(WritePrivateProfileStringW(L"A", L"k", L"v", noFolder.wstring().c_str()));
  EXPECT_FALSE(fs::exists(noFolder.parent_path()));
  // The single entry is folder.ini, so the failed write onto it left no temporary beside it.
  EXPECT_EQ(EntriesIn(tmp.path()), 1u);
}

// Mode 0200 lets the owner write the file but not read it. Replacing it would need rights on the
// folder alone and would succeed, losing "other=keep", so the writer has to fail when it can't
// read the old content.
TEST(Profile_Write, failsOnAFileItCannotRead) {
  TempDir tmp;
  const fs::path file = tmp.path() / "Settings.ini";
  ASSERT_TRUE(WriteFileBytes(file, Bytes("[A]\nk=1\nother=keep\n")));
  const fs::path control = tmp.path() / "control.ini";
  // Refused exactly because of the unreadable file: the same user can write
  // another file in that folder.
  const int refused = AsUnprivilegedOwnerOf({tmp.path(), file}, [&] {
    return ::chmod(file.c_str(), 0200) == 0 &&
           WritePrivateProfileStringW(L"A", L"k", L"2", control.wstring().c_str()) &&
           !WritePrivateProfileStringW(L"A", L"k", L"2", file.wstring().c_str());
  });
  // -1 is checked apart from 0, so a failed setup is not reported as a replaced file.
  ASSERT_GE(refused, 0) << "could not run as an unprivileged user";
  EXPECT_EQ(refused, 1) << "a file that could not be read was replaced";
  // Gives the read right back, without which an ordinary user could not check the content.
  ASSERT_EQ(::chmod(file.c_str(), 0600), 0);
  EXPECT_EQ(ReadAllText(file), "[A]\nk=1\nother=keep\n");
  EXPECT_EQ(EntriesIn(tmp.path()), 2u);
}

// Mode 0500 allows reading and searching the folder but not creating entries in it. The file's own
// bits don't help: the writer has no place for its temporary. Reading k first shows that the file
// can be reached, so the failure belongs to the write.
TEST(Profile_Write, failsInAFolderItCannotWrite) {
  TempDir tmp;
  const fs::path folder = tmp.path() / "ro";
  fs::create_directory(folder);
  const fs::path file = folder / "Settings.ini";
  ASSERT_TRUE(WriteFileBytes(file, Bytes("[A]\nk=1\n")));
  const int refused = AsUnprivilegedOwnerOf({tmp.path(), folder, file}, [&] {
    return ::chmod(folder.c_str(), 0500) == 0 &&
           GetPrivateProfileIntW(L"A", L"k", 0, file.wstring().c_str()) == 1 &&
           !WritePrivateProfileStringW(L"A", L"k", L"2", file.wstring().c_str());
  });
  ASSERT_GE(refused, 0) << "could not run as an unprivileged user";
  EXPECT_EQ(refused, 1);
  // Restores the write right, without which an ordinary user could not remove the file from this
  // folder afterwards.
  ASSERT_EQ(::chmod(folder.c_str(), 0700), 0);
  EXPECT_EQ(ReadAllText(file), "[A]\nk=1\n");
}

// The file size limit cuts the write short as a full disk would: the write
// reports failure, the old file is whole and no temporary file is left.
TEST(Profile_Write, failedWriteKeepsTheOldFile) {
  // The size limit and the ignored signal hold for a whole process, so the case runs in a fresh
  // one. It returns "" for success, otherwise the text of what went wrong.
  EXPECT_IN_FRESH_PROCESS([]() -> std::string {
    TempDir tmp;
    const fs::path file = tmp.path() / "Settings.ini";
    const std::string old = "[A]\nk=1\n" + std::string(3000, ';') + "\n";
    if (!WriteFileBytes(file, Bytes(old))) return "setup failed";
    // By default SIGXFSZ ends the process. Ignored, it lets the write beyond the limit fail with
    // an error, which the writer can then handle.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit saved{};
    getrlimit(RLIMIT_FSIZE, &saved);
    rlimit low = saved;
    // The old file has 8 + 3000 + 1 = 3009 bytes, so the limit is 3109. The new one needs 508 more
    // for the blank line, the header and the 500-character value, 3517 in all, and is cut short.
    // Lowering the soft limit alone allows it to be raised again.
    low.rlim_cur = old.size() + 100;
    setrlimit(RLIMIT_FSIZE, &low);
    const std::wstring big(500, L'x');
    const bool written =
        WritePrivateProfileStringW(L"B", L"k", big.c_str(), file.wstring().c_str());
    setrlimit(RLIMIT_FSIZE, &saved);
    if (written) return "a cut write was reported as done";
    if (ReadAllText(file) != old) return "the old file changed";
    if (EntriesIn(tmp.path()) != 1) return "a temporary file was left behind";
    return "";
  });
}

// A save killed between creating its temporary and renaming it leaves the
// temporary behind; the next save of the same file removes it, but not one
// that a live writer may still be filling, nor anything that is not ours.
TEST(Profile_Write, removesTheTemporariesOfKilledSaves) {
  TempDir tmp;
  const fs::path file = tmp.path() / "Settings.ini";
  ASSERT_TRUE(WriteFileBytes(file, Bytes("[A]\nk=1\n")));
  // A child that ends at once supplies a process id that belonged to a real process. It has to be
  // waited for: until then it remains as a zombie and its id still counts as in use.
  const pid_t gone = ::fork();
  if (gone == 0) ::_exit(0);
  ASSERT_GT(gone, 0);
  ASSERT_EQ(::waitpid(gone, nullptr, 0), gone);
  // The test's own id stands for a writer that is still alive.
  const std::string dead = std::to_string(gone), live = std::to_string(::getpid());
  struct Case {
    const char* name;
    std::string entry;
    bool old;      // last written two hours ago
    bool foreign;  // owned by another user
    bool removed;
  };
  // A leftover's name holds the file's name, the writer's process id and a number. The id decides
  // first: a dead writer's file goes whatever its age, a live writer's stays unless it is old. The
  // "-0x" entry has a tail that is not a plain number and therefore stays.
  const Case cases[] = {
      {"writer gone", ".Settings.ini.tmp-" + dead + "-0", false, false, true},
      {"writer gone, many saves on", ".Settings.ini.tmp-" + dead + "-917", false, false, true},
      {"writer alive, fresh", ".Settings.ini.tmp-" + live + "-123456", false, false, false},
      {"writer alive but untouched for hours", ".Settings.ini.tmp-" + live + "-5", true, false,
       true},
      {"another file's temporary", ".Other.ini.tmp-" + dead + "-0", false, false, false},
      {"not a temporary's name", ".Settings.ini.tmp-" + dead + "-0x", false, false, false},
      {"another user's", ".Settings.ini.tmp-" + dead + "-1", false, true, false},
  };
  for (const Case& c : cases) {
    if (c.foreign && ::geteuid() != 0) continue;  // only root can give a file away
    const fs::path entry = tmp.path() / c.entry;
    ASSERT_TRUE(WriteFileBytes(entry, Bytes(std::string(5000, 'x'))));
    if (c.old) {
      // The two times are those of last access and last modification, 7200 seconds back.
      const timespec twoHoursAgo[2] = {{::time(nullptr) - 7200, 0}, {::time(nullptr) - 7200, 0}};
      ASSERT_EQ(::utimensat(AT_FDCWD, entry.c_str(), twoHoursAgo, 0), 0);
    }
    if (c.foreign) {
      ASSERT_EQ(::chown(entry.c_str(), 65534, 65534), 0);
    }
  }
  // One write has to sort out all entries together, so a kept entry must not end the search early.
  ASSERT_TRUE(WritePrivateProfileStringW(L"A", L"k", L"2", file.wstring().c_str()));
  for (const Case& c : cases) {
    if (c.foreign && ::geteuid() != 0) continue;
    SCOPED_TRACE(c.name);
    EXPECT_EQ(fs::exists(tmp.path() / c.entry), !c.removed);
  }
  EXPECT_EQ(ReadAllText(file), "[A]\nk=2\n");
}

// Writes are serialised within the process, so no thread's key is lost.
TEST(Profile_Write, concurrentWritersLoseNoKey) {
  TempDir tmp;
  const fs::path file = tmp.path() / "Settings.ini";
  const std::wstring path = file.wstring();
  constexpr int kRounds = 40;
  // Captures by reference, which is sound because both threads are joined before path goes out of
  // scope.
  auto writer = [&](const wchar_t* key) {
    for (int i = 1; i <= kRounds; ++i)
      WritePrivateProfileStringW(L"LightSpot", key, std::to_wstring(i).c_str(), path.c_str());
  };
  std::thread a(writer, L"MinimumWidth"), b(writer, L"MinimumHeight");
  // The test's own thread is the third writer and runs alongside the other two.
  writer(L"Other");
  a.join();
  b.join();
  // The default of -1 can't be mistaken for 40, so a lost key shows up as clearly as an outdated
  // value.
  for (const wchar_t* key : {L"MinimumWidth", L"MinimumHeight", L"Other"})
    EXPECT_EQ(GetPrivateProfileIntW(L"LightSpot", key, -1, path.c_str()), uint32_t{kRounds}) << key;
}

}  // namespace
