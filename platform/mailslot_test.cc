/*
 * Tests the mailslot layer with real sockets in a temporary folder. It covers the choice and
 * checks of the folder, message order and sizes, reads that wait, full queues, name clashes, stale
 * and foreign files, cleanup on close, and name rules. MailslotTest gives each test a fresh
 * UnixMailslots over a "slots" subfolder, which the first Create or Open prepares. Several tests
 * fork a child, so that a second process can hold or lose a socket file.
 */
#include "platform/mailslot.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/test_support.h"

namespace narvos::mailslot {
namespace {

namespace fs = std::filesystem;
using narvos::testing::ScopedEnv;
using narvos::testing::TempDir;
using namespace std::chrono_literals;

// Expected codes use the same generic category as the library's, so EXPECT_EQ compares both value
// and category.
std::error_code Err(int e) { return std::error_code(e, std::generic_category()); }

// Keeps the setuid, setgid and sticky bits with the permissions. It returns 0 when lstat fails, so
// a missing path never matches 0700.
mode_t ModeOf(const fs::path& p) {
  struct stat st;
  return lstat(p.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// Runs `body` in a child process and returns its exit status; the child ends
// with _exit, so no destructor of the parent's objects runs twice.
template <typename F>
int InChild(F body) {
  // The child's result passes through its exit status, so only values 0 to 255 survive. A child
  // ended by a signal gives -1.
  const pid_t pid = fork();
  if (pid == 0) _exit(body());
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class MailslotTest : public ::testing::Test {
 protected:
  // A failure is recorded without stopping the test, and the reader returned is then null. The
  // default time-out of 0 makes Read return at once.
  std::unique_ptr<MailslotReader> MustCreate(std::string_view name,
                                             std::chrono::milliseconds timeout = 0ms) {
    std::unique_ptr<MailslotReader> r;
    EXPECT_EQ(slots_.Create(name, timeout, &r), std::error_code());
    return r;
  }
  std::unique_ptr<MailslotWriter> MustOpen(std::string_view name) {
    std::unique_ptr<MailslotWriter> w;
    EXPECT_EQ(slots_.Open(name, &w), std::error_code());
    return w;
  }

  TempDir dir_;
  // The member order makes dir_ exist before slots_ is built from it. The folder itself is only
  // made on first use.
  UnixMailslots slots_{dir_ / "slots"};
};

TEST(MailslotFolder, ComesFromTheEnvironment) {
  const std::string tmp_default = "/tmp/narvos-mailslots-" + std::to_string(geteuid());
  struct Case {
    const char* name;
    std::optional<std::string> own, runtime;
    std::string want;
  };
  // "own folder wins" holds even with XDG_RUNTIME_DIR set, and an empty NARVOS_MAILSLOTS falls
  // through exactly as an unset one does.
  const Case cases[] = {
      {"own folder wins", "/x/slots", "/run/user/7", "/x/slots"},
      {"runtime folder", std::nullopt, "/run/user/7", "/run/user/7/narvos-mailslots"},
      {"empty own folder is unset", "", "/run/user/7", "/run/user/7/narvos-mailslots"},
      {"neither", std::nullopt, std::nullopt, tmp_default},
      {"both empty", "", "", tmp_default},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnv own("NARVOS_MAILSLOTS", c.own);
    ScopedEnv runtime("XDG_RUNTIME_DIR", c.runtime);
    EXPECT_EQ(FolderFromEnvironment(), fs::path(c.want));
    EXPECT_EQ(UnixMailslots::FromEnvironment().folder(), fs::path(c.want));
  }
}

TEST(MailslotFolder, IsCreatedPrivateAndCheckedWhenItExists) {
  TempDir dir;
  const fs::path folder = dir / "slots";
  ASSERT_EQ(PrepareFolder(folder), std::error_code());
  EXPECT_EQ(ModeOf(folder), 0700u);
  EXPECT_EQ(PrepareFolder(folder), std::error_code()) << "an existing private folder is fine";

  struct Case {
    const char* name;
    mode_t mode;
    std::error_code want;
  };
  // 0740 & 077 = 040 and 0701 & 077 = 01 both fail. The last case makes the folder private again.
  const Case modes[] = {
      {"group may read", 0740, Err(EACCES)},
      {"others may enter", 0701, Err(EACCES)},
      {"open to all", 0777, Err(EACCES)},
      {"owner only", 0700, {}},
  };
  for (const auto& c : modes) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(chmod(folder.c_str(), c.mode), 0);
    EXPECT_EQ(PrepareFolder(folder), c.want);
  }

  const fs::path file = dir / "file";
  narvos::testing::WriteBytes(file, "x");
  EXPECT_EQ(PrepareFolder(file), Err(ENOTDIR));
  const fs::path link = dir / "link";
  fs::create_directory_symlink(folder, link);
  EXPECT_EQ(PrepareFolder(link), Err(ENOTDIR));
  // mkdir fails with ENOENT because the parent is missing.
  EXPECT_EQ(PrepareFolder(dir / "missing" / "slots"), Err(ENOENT));
  std::unique_ptr<MailslotReader> r;
  // The folder error stops Create before any socket is made, and the output stays null.
  EXPECT_EQ(UnixMailslots(dir / "file").Create("VWidzard", 0ms, &r), Err(ENOTDIR));
  EXPECT_EQ(r, nullptr);
}

TEST(MailslotFolder, OfAnotherUserIsRefused) {
  // Handing the folder to another uid needs root.
  if (geteuid() != 0) GTEST_SKIP() << "giving a folder away needs root";
  TempDir dir;
  const fs::path folder = dir / "slots";
  ASSERT_EQ(PrepareFolder(folder), std::error_code());
  ASSERT_EQ(chown(folder.c_str(), 4242, 4242), 0);
  EXPECT_EQ(PrepareFolder(folder), Err(EPERM));
  std::unique_ptr<MailslotWriter> w;
  // Open prepares the folder too, so it fails with EPERM before any connect.
  EXPECT_EQ(UnixMailslots(folder).Open("VMiner", &w), Err(EPERM));
}

TEST_F(MailslotTest, MessagesArriveWholeAndInOrder) {
  auto reader = MustCreate("VWidzard");
  EXPECT_TRUE(fs::is_socket(dir_ / "slots" / "VWidzard"));
  auto writer = MustOpen("VWidzard");
  MailslotInfo info;
  ASSERT_EQ(reader->Info(&info), std::error_code());
  EXPECT_EQ(info.message_count, 0u);
  EXPECT_EQ(info.next_size, 0u);

  // 7 + 393 = 400 bytes, the next_size expected below.
  const std::string record = "10;2;5;" + std::string(393, ' ');
  ASSERT_EQ(writer->Write(record), std::error_code());
  ASSERT_EQ(writer->Write("fine"), std::error_code());
  // An empty write is still one datagram and one message, which is why count 1 and next_size 0
  // appear together further down.
  ASSERT_EQ(writer->Write(""), std::error_code());
  ASSERT_EQ(reader->Info(&info), std::error_code());
  EXPECT_EQ(info.message_count, 3u);
  EXPECT_EQ(info.next_size, 400u);

  std::string got;
  ASSERT_EQ(reader->Read(400, &got), std::error_code());
  EXPECT_EQ(got, record);
  ASSERT_EQ(reader->Read(400, &got), std::error_code());
  EXPECT_EQ(got, "fine");
  ASSERT_EQ(reader->Info(&info), std::error_code());
  EXPECT_EQ(info.message_count, 1u);
  EXPECT_EQ(info.next_size, 0u);
  ASSERT_EQ(reader->Read(400, &got), std::error_code());
  EXPECT_EQ(got, "");
  EXPECT_EQ(reader->Read(400, &got), Err(ETIMEDOUT)) << "nothing waits and the time-out is 0";
}

TEST_F(MailslotTest, MessageLongerThanTheBufferFailsAndStaysWaiting) {
  auto reader = MustCreate("VWidzard");
  auto writer = MustOpen("VWidzard");
  // 6 + 395 = 401 bytes, one more than the buffer passed first.
  const std::string report = "1;2;3;" + std::string(395, 'x');  // 401 bytes
  ASSERT_EQ(writer->Write(report), std::error_code());
  std::string got = "untouched";
  // Read fails before moving anything, so the output string keeps its old text.
  EXPECT_EQ(reader->Read(400, &got), Err(EMSGSIZE));
  EXPECT_EQ(got, "untouched");
  MailslotInfo info;
  ASSERT_EQ(reader->Info(&info), std::error_code());
  EXPECT_EQ(info.message_count, 1u);
  EXPECT_EQ(info.next_size, 401u);
  ASSERT_EQ(reader->Read(1000, &got), std::error_code());
  EXPECT_EQ(got, report);
}

TEST_F(MailslotTest, ReadWaitsForAMessageFromAnotherProcess) {
  // The 60 s time-out lets the read wait for the child.
  auto reader = MustCreate("VWidzard", 60s);
  const pid_t pid = fork();
  if (pid == 0) {
    std::unique_ptr<MailslotWriter> w;
    UnixMailslots slots(dir_ / "slots");
    // The child uses its own UnixMailslots. error_code is true on error, so the child exits 1 if
    // Open or Write fails, and || skips the Write when Open already failed.
    _exit(slots.Open("VWidzard", &w) || w->Write("8;4;3;") ? 1 : 0);
  }
  std::string got;
  EXPECT_EQ(reader->Read(400, &got), std::error_code());
  EXPECT_EQ(got, "8;4;3;");
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_EQ(status, 0);
}

TEST_F(MailslotTest, WritesNeverBlockOnAFullQueue) {
  auto reader = MustCreate("VWidzard");
  auto writer = MustOpen("VWidzard");
  int sent = 0;
  std::error_code last;
  // 400-byte writes go on until the first error, which should be the kernel's full buffer. The
  // 5000 bound only keeps the loop finite.
  for (int i = 0; i < 5000 && !last; ++i) {
    last = writer->Write(std::string(400, 'a'));
    if (!last) ++sent;
  }
  EXPECT_EQ(last, Err(EAGAIN));
  MailslotInfo info;
  // Info drains the kernel buffer into the reader's queue. That makes every accepted write
  // countable and frees room for the next write.
  ASSERT_EQ(reader->Info(&info), std::error_code());
  EXPECT_EQ(info.message_count, static_cast<size_t>(sent));
  EXPECT_EQ(writer->Write("next"), std::error_code()) << "room again once the reader looked";
}

TEST_F(MailslotTest, CreateFailsWhileALiveProcessHoldsTheName) {
  auto first = MustCreate("VWidzard");
  std::unique_ptr<MailslotReader> second;
  EXPECT_EQ(slots_.Create("VWidzard", 0ms, &second), Err(EADDRINUSE));
  EXPECT_EQ(second, nullptr);
  // The child returns the error's value as its exit status, and another process meets the same
  // liveness probe.
  EXPECT_EQ(InChild([&] {
              std::unique_ptr<MailslotReader> r;
              return UnixMailslots(dir_ / "slots").Create("VWidzard", 0ms, &r).value();
            }),
            EADDRINUSE);
  // The holder still gets its messages.
  auto writer = MustOpen("VWidzard");
  // The failed Create calls did not unlink the holder's socket file.
  ASSERT_EQ(writer->Write("x"), std::error_code());
  std::string got;
  EXPECT_EQ(first->Read(10, &got), std::error_code());
}

TEST_F(MailslotTest, StaleSocketFileOfAnEndedProcessIsReplaced) {
  // The child creates the mailslot and ends without closing it.
  ASSERT_EQ(InChild([&] {
              std::unique_ptr<MailslotReader> r;
              auto ec = UnixMailslots(dir_ / "slots").Create("VMiner", 0ms, &r);
              // Releasing leaks the reader, so its destructor never unlinks. _exit then closes the
              // socket with the process, leaving a socket file nobody holds.
              if (!ec) r.release();
              return ec.value();
            }),
            0);
  const fs::path file = dir_ / "slots" / "VMiner";
  ASSERT_TRUE(fs::is_socket(file));
  std::unique_ptr<MailslotWriter> w;
  EXPECT_EQ(slots_.Open("VMiner", &w), Err(ECONNREFUSED)) << "nobody reads a stale mailslot";

  // Create probes the stale file, unlinks it and binds anew.
  auto reader = MustCreate("VMiner");
  auto writer = MustOpen("VMiner");
  ASSERT_EQ(writer->Write("/C /w/driver/abc.drv"), std::error_code());
  std::string got;
  ASSERT_EQ(reader->Read(400, &got), std::error_code());
  EXPECT_EQ(got, "/C /w/driver/abc.drv");
}

TEST_F(MailslotTest, SomethingElseInTheWayIsNeverRemoved) {
  ASSERT_EQ(PrepareFolder(dir_ / "slots"), std::error_code());
  narvos::testing::WriteBytes(dir_ / "slots" / "VWidzard", "data");
  std::unique_ptr<MailslotReader> r;
  // A regular file in the way makes ProbeHolder return EEXIST, and the file keeps its contents.
  EXPECT_EQ(slots_.Create("VWidzard", 0ms, &r), Err(EEXIST));
  EXPECT_EQ(narvos::testing::ReadBytes(dir_ / "slots" / "VWidzard"), "data");
}

TEST_F(MailslotTest, ClosingRemovesOnlyItsOwnSocketFile) {
  const fs::path file = dir_ / "slots" / "VWidzard";
  auto reader = MustCreate("VWidzard");
  auto writer = MustOpen("VWidzard");
  reader.reset();
  // symlink_status makes even a dangling link count as existing.
  EXPECT_FALSE(fs::exists(fs::symlink_status(file)));
  // The writer's connected peer has closed, so its send fails.
  EXPECT_EQ(writer->Write("late"), Err(ECONNREFUSED)) << "the reader is gone";
  std::unique_ptr<MailslotWriter> w;
  EXPECT_EQ(slots_.Open("VWidzard", &w), Err(ENOENT));

  // A reader whose file was taken over by a newer one leaves the new file alone.
  auto old_reader = MustCreate("VWidzard");
  // Removing the file lets the next Create bind without a probe. The old reader's recorded inode
  // then no longer matches, so its destructor leaves the new file.
  fs::remove(file);
  auto new_reader = MustCreate("VWidzard");
  old_reader.reset();
  EXPECT_TRUE(fs::is_socket(file));
  auto w2 = MustOpen("VWidzard");
  EXPECT_EQ(w2->Write("x"), std::error_code());
}

TEST_F(MailslotTest, NamesMustBeBare) {
  for (const char* name : {"", ".", "..", "a/b", "/VMiner"}) {
    SCOPED_TRACE(name);
    std::unique_ptr<MailslotReader> r;
    EXPECT_EQ(slots_.Create(name, 0ms, &r), Err(EINVAL));
    std::unique_ptr<MailslotWriter> w;
    EXPECT_EQ(slots_.Open(name, &w), Err(EINVAL));
  }
  std::unique_ptr<MailslotReader> r;
  // Two hundred characters pass ValidName, but the full path exceeds sun_path, so ToAddress fails.
  EXPECT_EQ(slots_.Create(std::string(200, 'n'), 0ms, &r), Err(ENAMETOOLONG));
}

}  // namespace
}  // namespace narvos::mailslot
