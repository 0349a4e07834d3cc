#include "platform/paths.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>

#include "platform/file_reader.h"
#include "platform/test_support.h"

namespace narvos::paths {
namespace {

namespace fs = std::filesystem;
using narvos::testing::ReadBytes;
using narvos::testing::ScopedEnv;
using narvos::testing::TempDir;
using narvos::testing::WriteBytes;

class PathsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir_ / "NarvosRec1");
    fs::create_directories(dir_ / "International" / "Italia");
    WriteBytes(dir_ / "Narvos2000.ini", "");
    WriteBytes(dir_ / "NarvosRec1" / "Narvosrec.ini", "");
    WriteBytes(dir_ / "International" / "Italia" / "Prefissi.mdb", "");
    WriteBytes(dir_ / "Both.txt", "");
    WriteBytes(dir_ / "both.txt", "");
    WriteBytes(dir_ / "BOTH.TXT", "");
  }
  TempDir dir_;
};

struct ResolveCase {
  const char* name;
  const char* given;
  const char* want;  // relative to the temporary folder
};

TEST_F(PathsTest, ResolvesEachComponentIgnoringCase) {
  const ResolveCase cases[] = {
      {"exact", "Narvos2000.ini", "Narvos2000.ini"},
      {"lower case file", "narvos2000.ini", "Narvos2000.ini"},
      {"folder and file", "narvosrec1/NARVOSREC.INI", "NarvosRec1/Narvosrec.ini"},
      {"three levels", "INTERNATIONAL/italia/prefissi.MDB", "International/Italia/Prefissi.mdb"},
      {"exact spelling wins", "both.txt", "both.txt"},
      {"else first in name order", "Both.TXT", "BOTH.TXT"},
      {"missing file kept as given", "narvosrec1/Nuovo.ini", "NarvosRec1/Nuovo.ini"},
      {"rest kept after a missing folder", "nessuna/narvosrec1/x.ini", "nessuna/narvosrec1/x.ini"},
      {"dot dot kept", "narvosrec1/../narvos2000.ini", "NarvosRec1/../Narvos2000.ini"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ResolvePathNoCase(dir_.path() / c.given), dir_.path() / c.want);
  }
  EXPECT_EQ(ResolveNoCase(dir_.path(), "NARVOS2000.INI"), dir_.path() / "Narvos2000.ini");
  EXPECT_EQ(ResolveNoCase(dir_.path(), "none.ini"), dir_.path() / "none.ini");
  EXPECT_EQ(ResolveNoCase(dir_.path() / "no-such-folder", "x"), dir_.path() / "no-such-folder" / "x");
  EXPECT_TRUE(ExistsNoCase(dir_.path() / "international/ITALIA"));
  EXPECT_FALSE(ExistsNoCase(dir_.path() / "international/francia"));
}

TEST_F(PathsTest, RelativePathsResolveFromTheWorkingFolder) {
  const fs::path old = fs::current_path();
  fs::current_path(dir_.path());
  EXPECT_EQ(ResolvePathNoCase("narvosrec1/narvosrec.ini"), fs::path("NarvosRec1/Narvosrec.ini"));
  EXPECT_EQ(ResolvePathNoCase("./narvos2000.ini"), fs::path("./Narvos2000.ini"));
  fs::current_path(old);
}

TEST_F(PathsTest, ListsSortedWithoutCase) {
  WriteBytes(dir_ / "a.mdb", "");
  WriteBytes(dir_ / "Z.MDB", "");
  WriteBytes(dir_ / "b.MdB", "");
  std::vector<std::string> names;
  for (const auto& e : ListDirNoCase(dir_.path())) names.push_back(e.name);
  EXPECT_EQ(names, (std::vector<std::string>{"a.mdb", "b.MdB", "BOTH.TXT", "Both.txt", "both.txt",
                                             "International", "Narvos2000.ini", "NarvosRec1",
                                             "Z.MDB"}));
  const auto entries = ListDirNoCase(dir_.path());
  EXPECT_TRUE(entries[5].is_directory);
  EXPECT_TRUE(entries[6].is_regular);
  names.clear();
  for (const auto& e : ListMatching(dir_.path(), "*.mdb")) names.push_back(e.name);
  EXPECT_EQ(names, (std::vector<std::string>{"a.mdb", "b.MdB", "Z.MDB"}));
  std::error_code ec;
  EXPECT_TRUE(ListDirNoCase(dir_.path() / "none", &ec).empty());
  EXPECT_TRUE(ec);
}

struct PatternCase {
  const char* pattern;
  const char* name;
  bool want;
};

TEST(MatchPattern, StarAndQuestionMarkIgnoringCase) {
  const PatternCase cases[] = {
      {"*.mdb", "Prefissi.MDB", true},
      {"*.mdb", ".mdb", true},
      {"*.mdb", "Prefissi.mdb.bak", false},
      {"*", "", true},
      {"*", "anything", true},
      {"", "", true},
      {"", "x", false},
      {"NarvosRec*", "narvosrec1", true},
      {"NarvosRec*", "Narvos", false},
      {"?.drv", "a.DRV", true},
      {"?.drv", "ab.drv", false},
      {"?.drv", "\xC3\xA0.drv", true},
      {"a*b*c", "aXbYbZc", true},
      {"a*b*c", "aXbYbZ", false},
      {"**x", "abx", true},
      {"*a?", "banana", false},
      {"*A?", "bananas", true},
      {"[ab]", "[AB]", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " ~ " + c.name);
    EXPECT_EQ(MatchPattern(c.pattern, c.name), c.want);
  }
}

mode_t ModeOf(const fs::path& p) {
  struct stat st {};
  stat(p.c_str(), &st);
  return st.st_mode & 0777;
}

TEST(AtomicWrite, ReplacesWholeFileAndKeepsItsMode) {
  TempDir dir;
  const auto file = dir / "f.txt";
  const mode_t mask = umask(022);
  ASSERT_FALSE(AtomicWriteFile(file, "one"));
  EXPECT_EQ(ReadBytes(file), "one");
  EXPECT_EQ(ModeOf(file), 0644u);
  chmod(file.c_str(), 0640);
  ASSERT_FALSE(AtomicWriteFile(file, "two"));
  EXPECT_EQ(ReadBytes(file), "two");
  EXPECT_EQ(ModeOf(file), 0640u);
  ASSERT_FALSE(AtomicWriteFile(file, "three", kOwnerOnly));
  EXPECT_EQ(ModeOf(file), 0600u);
  // The mode kept is the permission bits alone: a set-user-ID, set-group-ID
  // or sticky bit of the file replaced is never passed on, followed or not.
  for (const Existing existing : {Existing::kFollow, Existing::kReplace}) {
    ASSERT_EQ(chmod(file.c_str(), 07755), 0);
    ASSERT_FALSE(AtomicWriteFile(file, "four", kKeepMode, existing));
    struct stat st;
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
  }
  umask(mask);
  // Nothing but the file is left in the folder.
  EXPECT_EQ(ListDirNoCase(dir.path()).size(), 1u);
}

// A file made from another gets that file's permission bits, never its
// set-user-ID, set-group-ID or sticky bit, and never more than the umask
// allows.
TEST(OwnMode, ThePermissionBitsWithinTheUmask) {
  struct Case {
    mode_t source, mask, want;
  };
  const Case cases[] = {
      {06777, 022, 0755}, {01777, 0, 0777},  {0755, 022, 0755},
      {0600, 022, 0600},  {0666, 077, 0600}, {0, 022, 0},
  };
  const mode_t before = umask(022);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.source) + " " + std::to_string(c.mask));
    umask(c.mask);
    EXPECT_EQ(OwnMode(c.source), c.want);
  }
  umask(before);
}

TEST(AtomicWrite, FailureLeavesOldFileAndNoTemporary) {
  TempDir dir;
  EXPECT_TRUE(AtomicWriteFile(dir / "missing" / "f.txt", "x"));
  // Renaming over a folder fails: the folder stays and no temporary is left.
  fs::create_directory(dir / "taken");
  WriteBytes(dir / "taken" / "inside", "");
  EXPECT_TRUE(AtomicWriteFile(dir / "taken", "x"));
  EXPECT_TRUE(fs::is_directory(dir / "taken"));
  EXPECT_EQ(ListDirNoCase(dir.path()).size(), 1u);
}

TEST(AtomicWrite, WriterInPiecesReplacesOnlyOnCommit) {
  TempDir dir;
  const auto file = dir / "out.txt";
  WriteBytes(file, "old");
  const std::string piece(70000, 'x');  // beyond the writer's buffer
  {
    AtomicFileWriter w(file);
    ASSERT_FALSE(w.Open());
    ASSERT_FALSE(w.Write(piece));
    ASSERT_FALSE(w.Write("y"));
    EXPECT_EQ(ReadBytes(file), "old");
    // Dropped without Commit: the old file stays, the temporary goes.
  }
  EXPECT_EQ(ReadBytes(file), "old");
  EXPECT_EQ(ListDirNoCase(dir.path()).size(), 1u);
  AtomicFileWriter w(file);
  ASSERT_FALSE(w.Open());
  ASSERT_FALSE(w.Write(piece));
  ASSERT_FALSE(w.Write("y"));
  ASSERT_FALSE(w.Commit());
  EXPECT_EQ(ReadBytes(file), piece + "y");
  EXPECT_EQ(ListDirNoCase(dir.path()).size(), 1u);
}

// A writer told the file it may replace renames over that file only: one
// removed or replaced after the writer opened is left as it stands (no file
// made again) and the cause given; the temporary goes either way.
TEST(AtomicWrite, AWriterRestrictedToOneFileReplacesThatOneOnly) {
  TempDir dir;
  const auto file = dir / "out.txt";
  struct Case {
    const char* name;
    std::function<void()> meanwhile;
    std::error_code cause;             // none: replaced
    std::optional<std::string> after;  // nullopt: no file at the name
  };
  const Case cases[] = {
      {"the file still there", [] {}, {}, "new"},
      {"removed", [&] { fs::remove(file); },
       std::make_error_code(std::errc::no_such_file_or_directory), std::nullopt},
      {"another renamed over it",
       [&] {
         WriteBytes(dir / "other", "other");
         fs::rename(dir / "other", file);
       },
       WriteRefusal::kReplaced, "other"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteBytes(file, "old");
    const std::optional<FileIdentity> read = IdentityOf(file);
    ASSERT_TRUE(read);
    AtomicFileWriter w(file);
    ASSERT_FALSE(w.Open());
    ASSERT_FALSE(w.Write("new"));
    c.meanwhile();
    EXPECT_EQ(w.Commit(read), c.cause);
    if (c.after) {
      EXPECT_EQ(ReadBytes(file), *c.after);
    } else {
      EXPECT_FALSE(fs::exists(file));
    }
    EXPECT_EQ(ListDirNoCase(dir.path()).size(), c.after ? 1u : 0u);
  }
}

// A character device that discards what is written to it, as /dev/null
// does: a node of its own made in `dir` where this user may make one (root,
// on a file system that allows devices), else the system's own where this
// user cannot replace it. nullopt, with the reason, where neither holds.
std::optional<fs::path> NullDevice(const fs::path& dir, std::string* why) {
  const fs::path node = dir / "nullo";
  if (mknod(node.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0) {
    const int fd = open(node.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd >= 0) {
      close(fd);
      return node;
    }
    *why = "a device node made here cannot be opened (a file system mounted nodev)";
    fs::remove(node);
  } else {
    *why = std::string("mknod: ") + std::strerror(errno);
  }
  if (access("/dev", W_OK) != 0) return fs::path("/dev/null");
  return std::nullopt;
}

// A Unix socket bound at `path`; closed with the fixture.
struct BoundSocket {
  explicit BoundSocket(const fs::path& path) {
    fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
    bound = bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  ~BoundSocket() { close(fd); }
  int fd = -1;
  bool bound = false;
};

// The kind of file a path names, its links followed.
mode_t KindOf(const fs::path& p) {
  struct stat st {};
  if (stat(p.c_str(), &st) != 0) return 0;
  return st.st_mode & S_IFMT;
}

ino_t InodeOf(const fs::path& p) {
  struct stat st {};
  stat(p.c_str(), &st);
  return st.st_ino;
}

// What the writers do with what they find where they are told to write: a
// file is replaced whole through a new one (or appended to, by a log); a
// FIFO or a character device is written in place and stays what it is (a
// FIFO nobody reads is refused at once, never waited on); a folder or a
// socket is refused with its reason. Nothing but what was there is left in
// the folder.
TEST(AtomicWrite, WhatIsThereDecidesBetweenReplacingWritingInPlaceAndRefusing) {
  TempDir dir;
  std::string no_device;
  const std::optional<fs::path> device = NullDevice(dir.path(), &no_device);
  const fs::path fifo = dir / "coda";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  fs::create_symlink(fifo, dir / "verso-la-coda");
  fs::create_directory(dir / "altrove");
  fs::create_symlink(dir / "altrove" / "vero.txt", dir / "collegato.txt");
  fs::create_symlink(fs::path("altrove") / "futuro.txt", dir / "verso-il-futuro.txt");
  fs::create_directory(dir / "cartella");
  BoundSocket socket(dir / "presa");
  ASSERT_TRUE(socket.bound);

  struct Case {
    const char* name;
    fs::path path;
    bool read_end;                 // a reader holds the FIFO open meanwhile
    std::error_code want;          // the writer's answer
    mode_t kind;                   // what the path names afterwards
    const char* before = nullptr;  // a file there already
  };
  std::vector<Case> cases = {
      {"a new file", dir / "nuovo.txt", false, {}, S_IFREG},
      {"a file", dir / "vecchio.txt", false, {}, S_IFREG, "vecchio;"},
      {"a link to a file", dir / "collegato.txt", false, {}, S_IFREG, "vecchio;"},
      {"a link to a file not there yet", dir / "verso-il-futuro.txt", false, {}, S_IFREG},
      {"a FIFO a program reads", fifo, true, {}, S_IFIFO},
      {"a link to a FIFO a program reads", dir / "verso-la-coda", true, {}, S_IFIFO},
      {"a FIFO nobody reads", fifo, false, WriteRefusal::kNoReader, S_IFIFO},
      {"a folder", dir / "cartella", false, WriteRefusal::kDirectory, S_IFDIR},
      {"a socket", dir / "presa", false, WriteRefusal::kSocket, S_IFSOCK},
  };
  if (device) cases.push_back({"a character device", *device, false, {}, S_IFCHR});
  struct Writer {
    const char* name;
    std::function<std::error_code(const fs::path&, std::string_view)> write;
    bool replaces;  // a file is replaced (else appended to)
  };
  const Writer writers[] = {
      {"AtomicWriteFile",
       [](const fs::path& p, std::string_view d) { return AtomicWriteFile(p, d); }, true},
      {"AppendToFile",
       [](const fs::path& p, std::string_view d) { return AppendToFile(p, d, 0644); }, false},
      {"AppendingFile",
       [](const fs::path& p, std::string_view d) {
         AppendingFile log(p, 0644);
         return log.Append(d);
       },
       false},
  };
  const std::string data = "Sede;Milano\r\n";
  for (const Writer& w : writers) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(w.name) + ": " + c.name);
      if (c.before) WriteBytes(c.path, c.before);
      const bool link = fs::is_symlink(c.path);
      const fs::path link_to = link ? fs::read_symlink(c.path) : fs::path();
      // No file there: a link's target is removed, the link kept.
      if (c.kind == S_IFREG && !c.before) {
        fs::remove(link ? c.path.parent_path() / link_to : c.path);
      }
      const int reader = c.read_end ? open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC) : -1;
      const ino_t before = InodeOf(c.path);
      const std::error_code got = w.write(c.path, data);
      EXPECT_EQ(got, c.want) << got.message();
      if (c.want) {
        EXPECT_FALSE(got.message().empty());
      }
      EXPECT_EQ(KindOf(c.path), c.kind);
      if (c.kind == S_IFREG) {
        const bool appended = c.before && !w.replaces;
        EXPECT_EQ(ReadBytes(c.path), (appended ? std::string(c.before) : "") + data);
        if (c.before) {
          EXPECT_EQ(InodeOf(c.path) != before, w.replaces);
        }
        // A link stays a link to the file it led to.
        if (link) {
          EXPECT_TRUE(fs::is_symlink(c.path));
          EXPECT_EQ(fs::read_symlink(c.path), link_to);
        }
        if (fs::is_symlink(dir / "collegato.txt")) {
          EXPECT_EQ(fs::read_symlink(dir / "collegato.txt"), dir / "altrove" / "vero.txt");
        } else {
          ADD_FAILURE() << "the link was replaced";
        }
      }
      if (reader >= 0) {
        char buf[64] = {};
        EXPECT_EQ(read(reader, buf, sizeof buf), static_cast<ssize_t>(data.size()));
        EXPECT_EQ(std::string(buf, data.size()), data);
        close(reader);
      }
      for (const auto& e : ListDirNoCase(dir.path())) {
        EXPECT_FALSE(e.name.starts_with(".")) << e.name;
      }
    }
  }
  if (!device) GTEST_SKIP() << "no character device to write to: " << no_device;
}

// A reader that goes away while the writer writes: the write fails with
// EPIPE, and the process goes on (no SIGPIPE ends it).
TEST(AtomicWrite, AReaderThatGoesAwayFailsTheWriteOnly) {
  TempDir dir;
  const fs::path fifo = dir / "coda";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  AtomicFileWriter w(fifo);
  ASSERT_FALSE(w.Open());
  EXPECT_TRUE(w.in_place());
  close(reader);
  EXPECT_EQ(w.Write(std::string(70000, 'x')), std::errc::broken_pipe);
  EXPECT_EQ(w.Commit(), std::errc::broken_pipe);
  EXPECT_EQ(KindOf(fifo), static_cast<mode_t>(S_IFIFO));
}

// A reader that reads the first bytes and goes away while the writer is
// inside a write larger than the pipe holds: the kernel passes part of the
// data and raises SIGPIPE all the same; the writer takes the signal back,
// its next write fails with EPIPE, and the process goes on.
TEST(AtomicWrite, AReaderThatGoesAwayDuringAWriteFailsTheWriteOnly) {
  TempDir dir;
  const fs::path fifo = dir / "coda";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  narvos::testing::ReaderThatGoesAway reader(fifo);
  ASSERT_TRUE(reader.ready());
  AtomicFileWriter w(fifo);
  ASSERT_FALSE(w.Open());
  EXPECT_TRUE(w.in_place());
  // One write(2) of more than the writer's buffer and the pipe's.
  const std::error_code written = w.Write(std::string(200000, 'x'));
  reader.Join();
  EXPECT_EQ(written, std::errc::broken_pipe);
  EXPECT_EQ(w.Commit(), std::errc::broken_pipe);
  EXPECT_EQ(KindOf(fifo), static_cast<mode_t>(S_IFIFO));
}

// A log kept open: a FIFO's reader gets every line, and end-of-file only
// once the log is done with; after a reader went away a line fails with
// EPIPE and the next one opens the FIFO afresh (refused: nobody reads it).
TEST(AppendingFile, AFifoReaderSeesEveryLineAndTheEndOnlyWhenTheLogGoes) {
  TempDir dir;
  const fs::path fifo = dir / "registro";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  auto log = std::make_unique<AppendingFile>(fifo, 0644);
  std::string got;
  char buf[64];
  for (const char* line : {"uno\r\n", "due\r\n", "tre\r\n"}) {
    ASSERT_FALSE(log->Append(line));
    const ssize_t n = read(reader, buf, sizeof buf);
    ASSERT_GT(n, 0);
    got.append(buf, static_cast<size_t>(n));
    // Between lines the writer is still there: no end-of-file, only no data.
    errno = 0;
    EXPECT_EQ(read(reader, buf, sizeof buf), -1);
    EXPECT_EQ(errno, EAGAIN);
  }
  EXPECT_EQ(got, "uno\r\ndue\r\ntre\r\n");
  log.reset();
  EXPECT_EQ(read(reader, buf, sizeof buf), 0);
  close(reader);

  const int second = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  AppendingFile again(fifo, 0644);
  ASSERT_FALSE(again.Append("quattro\r\n"));
  close(second);
  EXPECT_EQ(again.Append("cinque\r\n"), std::errc::broken_pipe);
  EXPECT_EQ(again.Append("sei\r\n"), WriteRefusal::kNoReader);
  EXPECT_EQ(KindOf(fifo), static_cast<mode_t>(S_IFIFO));
}

// A log removed or replaced while it is open: the next line goes to the
// file the name gives, made anew when missing.
TEST(AppendingFile, ALogRemovedOrReplacedMeanwhileIsOpenedAfresh) {
  TempDir dir;
  const fs::path file = dir / "registro.txt";
  AppendingFile log(file, 0644);
  ASSERT_FALSE(log.Append("uno\r\n"));
  ASSERT_FALSE(log.Append("due\r\n"));
  EXPECT_EQ(ReadBytes(file), "uno\r\ndue\r\n");
  fs::remove(file);
  ASSERT_FALSE(log.Append("tre\r\n"));
  EXPECT_EQ(ReadBytes(file), "tre\r\n");
  WriteBytes(dir / "nuovo.txt", "nuovo\r\n");
  fs::rename(dir / "nuovo.txt", file);
  ASSERT_FALSE(log.Append("quattro\r\n"));
  EXPECT_EQ(ReadBytes(file), "nuovo\r\nquattro\r\n");
}

// Links that lead round in a loop, as the output a user names: refused
// with the cause of ELOOP before anything is written, both links kept.
TEST(AtomicWrite, ALinkLoopIsRefusedAndKept) {
  TempDir dir;
  fs::create_symlink("b", dir / "a");
  fs::create_symlink("a", dir / "b");
  for (const auto& write : std::vector<std::function<std::error_code()>>{
           [&] { return AtomicWriteFile(dir / "a", "x"); },
           [&] { return AppendToFile(dir / "a", "x", 0644); }}) {
    EXPECT_EQ(write(), std::errc::too_many_symbolic_link_levels);
    EXPECT_EQ(fs::read_symlink(dir / "a"), fs::path("b"));
    EXPECT_EQ(fs::read_symlink(dir / "b"), fs::path("a"));
    EXPECT_EQ(ListDirNoCase(dir.path()).size(), 2u);
  }
}

// A new file named before it is made: created exclusively (any entry of its
// name refused, a link included, and left as it is), written in place, and
// removed by a writer that does not commit.
TEST(AtomicWrite, ANewFileIsCreatedExclusivelyAndRemovedUnlessCommitted) {
  TempDir dir;
  const fs::path file = dir / "nuovo.tmp";
  {
    AtomicFileWriter out(file, 0640, Existing::kCreateNew);
    ASSERT_FALSE(out.Open());
    EXPECT_EQ(out.temporary(), file.string());
    ASSERT_FALSE(out.Write("contenuto"));
  }
  EXPECT_FALSE(fs::exists(file));
  ASSERT_FALSE(AtomicWriteFile(file, "contenuto", 0640, Existing::kCreateNew));
  EXPECT_EQ(ReadBytes(file), "contenuto");
  struct stat st {};
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(AtomicWriteFile(file, "altro", 0640, Existing::kCreateNew), std::errc::file_exists);
  EXPECT_EQ(ReadBytes(file), "contenuto");
  const fs::path link = dir / "link.tmp";
  fs::create_symlink(dir / "altrove", link);
  EXPECT_EQ(AtomicWriteFile(link, "altro", 0640, Existing::kCreateNew), std::errc::file_exists);
  EXPECT_FALSE(fs::exists(dir / "altrove"));
  EXPECT_EQ(
      narvos::testing::Tree(dir.path()),
      (std::vector<std::string>{"link.tmp->" + (dir / "altrove").string(), "nuovo.tmp=contenuto"}));
}

// A file made afresh (Existing::kReplace): whatever entry has its name is
// replaced by the new file, never written through, and what a link led to
// keeps its bytes; a folder refuses the write and stays. RemoveEntry, for
// a file another program makes, removes the same entries and refuses the
// same folder.
TEST(AtomicWrite, AFileMadeAfreshReplacesAnyEntryOfItsNameButAFolder) {
  TempDir dir;
  fs::create_directory(dir / "altrove");
  const fs::path target = dir / "altrove" / "database.mdb";
  const fs::path fifo = dir / "altrove" / "coda";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;
    std::error_code want{};         // the writer's answer
    std::error_code want_remove{};  // RemoveEntry's
  };
  const Case cases[] = {
      {"nothing", [](const fs::path&) {}},
      {"a file", [](const fs::path& p) { WriteBytes(p, "vecchio"); }},
      {"a link to a file", [&](const fs::path& p) { fs::create_symlink(target, p); }},
      {"a link to a file not there",
       [&](const fs::path& p) { fs::create_symlink(dir / "altrove" / "futuro", p); }},
      {"a link to a folder", [&](const fs::path& p) { fs::create_symlink(dir / "altrove", p); }},
      {"a link to a FIFO nobody reads", [&](const fs::path& p) { fs::create_symlink(fifo, p); }},
      {"a FIFO nobody reads", [](const fs::path& p) { mkfifo(p.c_str(), 0600); }},
      {"a socket", [](const fs::path& p) { BoundSocket s(p); }},
      {"a folder", [](const fs::path& p) { fs::create_directories(p / "dentro"); },
       WriteRefusal::kDirectory, std::make_error_code(std::errc::is_a_directory)},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteBytes(target, "il database");
    for (const bool remove_only : {false, true}) {
      const fs::path entry = dir / ("voce" + std::to_string(++n));
      c.make(entry);
      const std::error_code got =
          remove_only ? RemoveEntry(entry)
                      : AtomicWriteFile(entry, "nuovo", kKeepMode, Existing::kReplace);
      EXPECT_EQ(got, remove_only ? c.want_remove : c.want) << got.message();
      if (c.want) {
        EXPECT_TRUE(fs::is_directory(fs::symlink_status(entry)));
      } else if (remove_only) {
        EXPECT_FALSE(fs::exists(fs::symlink_status(entry)));
      } else {
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(entry)));
        EXPECT_EQ(ReadBytes(entry), "nuovo");
      }
      EXPECT_EQ(ReadBytes(target), "il database");
      EXPECT_TRUE(fs::is_fifo(fifo));
      EXPECT_FALSE(fs::exists(dir / "altrove" / "futuro"));
    }
  }
  for (const auto& e : ListDirNoCase(dir.path())) {
    EXPECT_FALSE(e.name.starts_with(".")) << e.name;
  }
}

// The names of this process's descriptors, directly or through links, and
// names that only look like one.
TEST(DescriptorNamed, TheDescriptorsOfThisProcessByAnyOfTheirNames) {
  TempDir dir;
  fs::create_symlink("/dev/stdout", dir / "uscita");
  fs::create_symlink("uscita", dir / "ancora");
  fs::create_symlink("/proc/self/fd/7", dir / "sette");
  WriteBytes(dir / "file.txt", "");
  struct Case {
    const char* name;
    fs::path path;
    std::optional<int> want;
  };
  const std::string own = "/proc/" + std::to_string(getpid()) + "/fd/4";
  const std::string other = "/proc/" + std::to_string(getppid()) + "/fd/4";
  const Case cases[] = {
      {"standard output", "/dev/stdout", 1},
      {"standard error", "/dev/stderr", 2},
      {"standard input", "/dev/stdin", 0},
      {"a numbered one", "/dev/fd/5", 5},
      {"this process's own, as itself", "/proc/self/fd/9", 9},
      {"this thread's", "/proc/thread-self/fd/3", 3},
      {"this process's, by its number", own, 4},
      {"spelt with dots", "/dev/../dev/./stdout", 1},
      {"through a link", dir / "uscita", 1},
      {"through two links, the second relative", dir / "ancora", 1},
      {"a link to one that is not open", dir / "sette", 7},
      {"another process's", other, std::nullopt},
      {"a file", dir / "file.txt", std::nullopt},
      {"no number", "/dev/fd/", std::nullopt},
      {"not a number", "/dev/fd/1a", std::nullopt},
      {"the folder of the descriptors", "/proc/self/fd", std::nullopt},
      {"a missing file", dir / "manca", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(DescriptorNamed(c.path), c.want);
  }
}

// A reader told not to follow a link at the name refuses one there, and
// tells the file it reads by its identity; a FIFO is refused without
// waiting either way.
TEST(FileReader, ALinkAtTheNameIsRefusedWhenAsked) {
  TempDir dir;
  WriteBytes(dir / "file.txt", "contenuto");
  fs::create_symlink("file.txt", dir / "collegamento.txt");
  ASSERT_EQ(mkfifo((dir / "coda").c_str(), 0600), 0);
  const FileReader seguito(dir / "collegamento.txt");
  ASSERT_FALSE(seguito.error());
  EXPECT_EQ(seguito.identity(), IdentityOf(dir / "file.txt"));
  EXPECT_EQ(FileReader(dir / "collegamento.txt", false).error(),
            std::errc::too_many_symbolic_link_levels);
  const FileReader diretto(dir / "file.txt", false);
  std::string letto;
  ASSERT_TRUE(diretto.ReadExact(0, diretto.size(), &letto));
  EXPECT_EQ(letto, "contenuto");
  for (const bool segue : {true, false}) {
    EXPECT_EQ(FileReader(dir / "coda", segue).error(), std::errc::invalid_argument);
  }
}

TEST(ProgramFolder, HomeElseExecutableFolder) {
  {
    ScopedEnv home("NARVOS_HOME", "/opt/narvos");
    EXPECT_EQ(ProgramFolder(), fs::path("/opt/narvos"));
  }
  {
    ScopedEnv home("NARVOS_HOME", "");
    EXPECT_EQ(ProgramFolder(), ExecutableFolder());
  }
  ScopedEnv home("NARVOS_HOME", std::nullopt);
  EXPECT_EQ(ProgramFolder(), fs::read_symlink("/proc/self/exe").parent_path());
}

// A regular file is read whole, also through a link; anything else is
// refused with its reason, a FIFO that no program writes included, at once
// (never waited on), and so is a device or a socket.
TEST(ReadFile, WholeFileOrReason) {
  TempDir dir;
  WriteBytes(dir / "a", std::string("x\0y", 3));
  fs::create_symlink(dir / "a", dir / "verso-a");
  ASSERT_EQ(mkfifo((dir / "coda").c_str(), 0600), 0);
  fs::create_symlink(dir / "coda", dir / "verso-la-coda");
  fs::create_directory(dir / "cartella");
  BoundSocket socket(dir / "presa");
  ASSERT_TRUE(socket.bound);
  struct Case {
    const char* name;
    fs::path path;
    std::error_code want;
  };
  const Case cases[] = {
      {"a file", dir / "a", {}},
      {"a link to a file", dir / "verso-a", {}},
      {"nothing", dir / "b", std::make_error_code(std::errc::no_such_file_or_directory)},
      {"a FIFO nobody writes", dir / "coda", ReadRefusal::kFifo},
      {"a link to a FIFO", dir / "verso-la-coda", ReadRefusal::kFifo},
      {"a character device", "/dev/null", ReadRefusal::kDevice},
      {"a socket", dir / "presa", ReadRefusal::kSocket},
      {"a folder", dir / "cartella", std::make_error_code(std::errc::is_a_directory)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string out = "prima";
    std::error_code ec;
    EXPECT_EQ(ReadFile(c.path, &out, &ec), !c.want);
    EXPECT_EQ(ec, c.want) << ec.message();
    if (c.want) {
      EXPECT_EQ(out, "prima");
      EXPECT_FALSE(ec.message().empty());
    } else {
      EXPECT_EQ(out, std::string("x\0y", 3));
    }
  }
}

// A file's identity through a link is the file's; the entry's identity is
// the link's own, also for a link that leads nowhere.
TEST(Identity, OfTheFileAndOfTheEntry) {
  TempDir dir;
  WriteBytes(dir / "a", "a");
  fs::create_symlink(dir / "a", dir / "verso-a");
  fs::create_symlink(dir / "manca", dir / "verso-nulla");
  struct stat file {}, link {}, dangling {};
  ASSERT_EQ(lstat((dir / "a").c_str(), &file), 0);
  ASSERT_EQ(lstat((dir / "verso-a").c_str(), &link), 0);
  ASSERT_EQ(lstat((dir / "verso-nulla").c_str(), &dangling), 0);
  const FileIdentity di_a{file.st_dev, file.st_ino};
  const FileIdentity del_link{link.st_dev, link.st_ino};
  const FileIdentity del_link_vuoto{dangling.st_dev, dangling.st_ino};
  const std::error_code manca = std::make_error_code(std::errc::no_such_file_or_directory);
  struct Case {
    const char* name;
    fs::path path;
    std::optional<FileIdentity> file, entry;
  };
  const Case cases[] = {
      {"a file", dir / "a", di_a, di_a},
      {"a link to it", dir / "verso-a", di_a, del_link},
      {"a link that leads nowhere", dir / "verso-nulla", std::nullopt, del_link_vuoto},
      {"nothing", dir / "b", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ec = std::make_error_code(std::errc::io_error);
    EXPECT_EQ(IdentityOf(c.path, &ec), c.file);
    EXPECT_EQ(ec, c.file ? std::error_code() : manca);
    ec = std::make_error_code(std::errc::io_error);
    EXPECT_EQ(EntryIdentityOf(c.path, &ec), c.entry);
    EXPECT_EQ(ec, c.entry ? std::error_code() : manca);
  }
  EXPECT_NE(di_a, del_link);
}

}  // namespace
}  // namespace narvos::paths
