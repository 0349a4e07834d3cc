/*
 * Exercises the display check: CheckDisplay gets an environment built from a map and is pointed at
 * fake X servers that accept or refuse, a Unix socket standing for a Wayland compositor, and a
 * loopback display where nothing listens. RequireDisplay and EnsureRuntimeDir instead read the
 * process environment, set or unset through ScopedEnv. The fake servers' counts show that a check
 * really connected.
 */
#include "platform/gui/display.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <map>
#include <sstream>
#include <string>

#include "platform/causes.h"
#include "platform/gui/fake_x_server.h"
#include "platform/mailslot.h"
#include "platform/test_support.h"

namespace narvos::gui {
namespace {

using testing::FakeXServer;

// A listening Unix socket, as a Wayland compositor's.
class WaylandSocket {
 public:
  // When bind or listen fails, the descriptor is closed and fd_ is left at -1, which ok() reports.
  explicit WaylandSocket(const std::filesystem::path& path) {
    fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The address is zero-filled and at most sizeof(sun_path) - 1 bytes are copied, so a path cut
    // short stays terminated.
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    if (bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        listen(fd_, 4) != 0) {
      close(fd_);
      fd_ = -1;
    }
  }
  ~WaylandSocket() {
    if (fd_ >= 0) close(fd_);
  }
  bool ok() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// Lookup's function captures this, so the Environment must outlive every call to it; a missing
// name gives nullptr.
struct Environment {
  std::map<std::string, std::string> values;
  EnvLookup Lookup() const {
    return [this](const char* name) -> const char* {
      auto it = values.find(name);
      return it == values.end() ? nullptr : it->second.c_str();
    };
  }
};

class DisplayCheck : public ::testing::Test {
 protected:
  // A listener that failed to come up stops the test here, not later as a wrong verdict from
  // CheckDisplay.
  void SetUp() override {
    ASSERT_TRUE(accepting_.ok());
    ASSERT_TRUE(refusing_.ok());
    ASSERT_TRUE(wayland_.ok());
  }

  narvos::testing::TempDir dir_;
  FakeXServer accepting_{FakeXServer::Answer::kAccept};
  FakeXServer refusing_{FakeXServer::Answer::kRefuse};
  // Members are built in declaration order, so dir_ exists before the socket is bound inside it.
  WaylandSocket wayland_{dir_ / "wayland-0"};
  // A loopback display whose port was free a moment ago, so connecting to it should fail.
  const std::string stale_ = testing::UnreachableDisplay();
};

// Each case must be usable with no reason. A stale DISPLAY does not spoil offscreen, the list
// xcb;offscreen or a reachable Wayland socket, and WAYLAND_DISPLAY may be a name under
// XDG_RUNTIME_DIR or a full path.
TEST_F(DisplayCheck, ADisplayThatAnswersOrAPlatformWithoutOneIsUsable) {
  const std::string runtime = dir_.path().string();
  const struct {
    const char* name;
    std::map<std::string, std::string> env;
  } cases[] = {
      {"X server", {{"DISPLAY", accepting_.display()}}},
      {"offscreen", {{"QT_QPA_PLATFORM", "offscreen"}}},
      {"offscreen beside a stale X display",
       {{"QT_QPA_PLATFORM", "offscreen"}, {"DISPLAY", stale_}}},
      {"xcb named with its server",
       {{"QT_QPA_PLATFORM", "xcb"}, {"DISPLAY", accepting_.display()}}},
      {"xcb failing over to offscreen",
       {{"QT_QPA_PLATFORM", "xcb;offscreen"}, {"DISPLAY", stale_}}},
      {"platform with options", {{"QT_QPA_PLATFORM", "vnc:size=800x600"}}},
      {"Wayland socket", {{"WAYLAND_DISPLAY", "wayland-0"}, {"XDG_RUNTIME_DIR", runtime}}},
      {"Wayland socket by path", {{"WAYLAND_DISPLAY", (dir_ / "wayland-0").string()}}},
      {"stale X display but Wayland",
       {{"DISPLAY", stale_}, {"WAYLAND_DISPLAY", "wayland-0"}, {"XDG_RUNTIME_DIR", runtime}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Environment env{c.env};
    const DisplayState state = CheckDisplay(env.Lookup());
    EXPECT_TRUE(state.usable) << state.reason;
    EXPECT_EQ(state.reason, "");
  }
  // Two cases name the accepting server, so at least two answers show the check connected rather
  // than trusting DISPLAY.
  EXPECT_GE(accepting_.answered(), 2);
}

// Empty values count as unset. A refusing server's text follows " — testo originale: " without the
// fake server's newline. With both displays unreachable, the X reason comes first, joined to the
// Wayland one by ", ".
TEST_F(DisplayCheck, NoDisplayOrOneThatCannotBeReachedIsRefusedWithItsReason) {
  const std::string runtime = dir_.path().string();
  const std::string no_x = "\": il server non risponde o ha rifiutato il collegamento";
  // wayland-9 is never made in the runtime folder, so its reason ends with the cause for ENOENT.
  const std::string gone = "\": " + ErrnoCause(ENOENT);
  const std::string none = "DISPLAY, WAYLAND_DISPLAY e QT_QPA_PLATFORM non sono impostate";
  const struct {
    const char* name;
    std::map<std::string, std::string> env;
    std::string reason;
  } cases[] = {
      {"nothing set", {}, none},
      {"empty values", {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}, {"QT_QPA_PLATFORM", ""}}, none},
      {"stale X display (SSH)",
       {{"DISPLAY", stale_}},
       "impossibile collegarsi al display X \"" + stale_ + no_x},
      {"X server refusing this client",
       {{"DISPLAY", refusing_.display()}},
       "impossibile collegarsi al display X \"" + refusing_.display() + no_x +
           " — testo originale: No protocol specified"},
      {"xcb asked for without DISPLAY",
       {{"QT_QPA_PLATFORM", "xcb"}},
       "QT_QPA_PLATFORM=xcb: DISPLAY non è impostata"},
      {"xcb asked for with a stale DISPLAY",
       {{"QT_QPA_PLATFORM", "xcb"}, {"DISPLAY", stale_}},
       "QT_QPA_PLATFORM=xcb: impossibile collegarsi al display X \"" + stale_ + no_x},
      {"Wayland socket gone",
       {{"WAYLAND_DISPLAY", "wayland-9"}, {"XDG_RUNTIME_DIR", runtime}},
       "impossibile collegarsi al display Wayland \"" + runtime + "/wayland-9" + gone},
      {"both stale",
       {{"DISPLAY", stale_}, {"WAYLAND_DISPLAY", "wayland-9"}, {"XDG_RUNTIME_DIR", runtime}},
       "impossibile collegarsi al display X \"" + stale_ + no_x +
           ", impossibile collegarsi al display Wayland \"" + runtime + "/wayland-9" + gone},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Environment env{c.env};
    const DisplayState state = CheckDisplay(env.Lookup());
    EXPECT_FALSE(state.usable);
    EXPECT_EQ(state.reason, c.reason);
  }
  // Only one case names refusing_, so a single answer shows its refusal was really read.
  EXPECT_GE(refusing_.answered(), 1);
}

TEST(NoDisplayLine, NamesTheProgramTheReasonAndWhatRunsWithoutOne) {
  const DisplayState state{false, "DISPLAY, WAYLAND_DISPLAY e QT_QPA_PLATFORM non sono impostate"};
  EXPECT_EQ(NoDisplayLine("wizardcfg", state),
            "wizardcfg: serve un display e nessuno è raggiungibile (DISPLAY, WAYLAND_DISPLAY e "
            "QT_QPA_PLATFORM non sono impostate)");
  // A hint, when given, follows the parenthesised reason after "; ".
  EXPECT_EQ(NoDisplayLine("callproc", state, "/U funziona senza display"),
            "callproc: serve un display e nessuno è raggiungibile (DISPLAY, WAYLAND_DISPLAY e "
            "QT_QPA_PLATFORM non sono impostate); /U funziona senza display");
}

TEST(RequireDisplay, WritesOneLineOnlyWhenThereIsNoDisplay) {
  {
    // With all three variables unset, RequireDisplay must fail and write exactly one newline-ended
    // line.
    narvos::testing::ScopedEnv platform("QT_QPA_PLATFORM", std::nullopt);
    narvos::testing::ScopedEnv x("DISPLAY", std::nullopt);
    narvos::testing::ScopedEnv wayland("WAYLAND_DISPLAY", std::nullopt);
    std::ostringstream err;
    EXPECT_FALSE(RequireDisplay("dbupdate", {}, err));
    EXPECT_EQ(err.str(),
              "dbupdate: serve un display e nessuno è raggiungibile (DISPLAY, WAYLAND_DISPLAY e "
              "QT_QPA_PLATFORM non sono impostate)\n");
  }
  // Offscreen suffices whatever DISPLAY and WAYLAND_DISPLAY the process had, and nothing is
  // written.
  narvos::testing::ScopedEnv platform("QT_QPA_PLATFORM", "offscreen");
  std::ostringstream err;
  EXPECT_TRUE(RequireDisplay("dbupdate", {}, err));
  EXPECT_EQ(err.str(), "");
}

// A window program keeps the connection its check made to the X server
// open: a server with no other client (Xvfb under xvfb-run) resets when the
// last one leaves and drops a connection Qt makes meanwhile. A check made
// after it, closed at once, is seen closed alone.
TEST(RequireDisplay, KeepsItsConnectionToTheXServerOpen) {
  // This server leaves each accepted connection open until its client closes it.
  FakeXServer server{FakeXServer::Answer::kAcceptAndKeep};
  ASSERT_TRUE(server.ok());
  narvos::testing::TempDir dir;
  narvos::testing::ScopedEnv platform("QT_QPA_PLATFORM", std::nullopt);
  narvos::testing::ScopedEnv x("DISPLAY", server.display());
  narvos::testing::ScopedEnv wayland("WAYLAND_DISPLAY", std::nullopt);
  narvos::testing::ScopedEnv runtime("XDG_RUNTIME_DIR", dir.path().string());
  std::ostringstream err;
  ASSERT_TRUE(RequireDisplay("recordercfg", {}, err));
  EXPECT_EQ(err.str(), "");
  // This check's connection is expected to be closed by its client as soon as the check returns.
  Environment env{{{"DISPLAY", server.display()}}};
  ASSERT_TRUE(CheckDisplay(env.Lookup()).usable);
  // Two answers but one close mean RequireDisplay's connection is still open while the later check
  // closed its own; two closes seen in one poll would read 2.
  EXPECT_TRUE(narvos::testing::WaitUntil([&] { return server.closed_by_clients() > 0; },
                                         std::chrono::seconds(60)));
  EXPECT_EQ(server.answered(), 2);
  EXPECT_EQ(server.closed_by_clients(), 1);
}

// Without XDG_RUNTIME_DIR a folder of this user's own, mode 0700, is set in
// its place; what already stands under that name and is not such a folder
// (a link, a folder open to others) is left as it is and a new one made.
TEST(EnsureRuntimeDir, SetsAPrivateFolderOnlyWhenTheVariableIsUnset) {
  namespace fs = std::filesystem;
  narvos::testing::TempDir dir;
  // For effective user id 1000 this is dir/narvos-runtime-1000.
  const fs::path own = dir / ("narvos-runtime-" + std::to_string(geteuid()));
  const fs::path elsewhere = dir / "altrove";
  // in_place holds only when nothing is there or an existing 0700 folder is; a link, even to a
  // 0700 folder, or a folder open to all makes EnsureRuntimeDir choose another name beside it.
  const struct {
    const char* name;
    std::function<void()> place;
    bool in_place;  // the folder of that name is the one set
  } cases[] = {
      {"nothing there", [] {}, true},
      {"the private folder of an earlier run", [&] { fs::create_directory(own); fs::permissions(own, fs::perms::owner_all); }, true},
      {"a link to another folder",
       [&] {
         fs::create_directory(elsewhere);
         fs::permissions(elsewhere, fs::perms::owner_all);
         fs::create_directory_symlink(elsewhere, own);
       },
       false},
      {"a folder open to others",
       [&] {
         fs::create_directory(own);
         fs::permissions(own, fs::perms::all);
       },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Empties the folder so one case's leftovers do not reach the next.
    for (const auto& entry : fs::directory_iterator(dir.path())) fs::remove_all(entry.path());
    c.place();
    // symlink_status does not follow links, so the link case records the link itself.
    const fs::file_status before = fs::symlink_status(own);
    narvos::testing::ScopedEnv tmp("TMPDIR", dir.path().string());
    narvos::testing::ScopedEnv runtime("XDG_RUNTIME_DIR", std::nullopt);
    narvos::testing::ScopedEnv mailslots("NARVOS_MAILSLOTS", std::nullopt);
    // Read before XDG_RUNTIME_DIR is set, so the check below shows that setting it leaves the
    // mailslot folder where it was.
    const fs::path mailslot_folder = mailslot::FolderFromEnvironment();
    const std::string set = EnsureRuntimeDir();
    // The mailslots are where they were.
    EXPECT_EQ(mailslot::FolderFromEnvironment(), mailslot_folder);
    ASSERT_NE(std::getenv("XDG_RUNTIME_DIR"), nullptr);
    EXPECT_EQ(set, std::getenv("XDG_RUNTIME_DIR"));
    EXPECT_EQ(set == own.string(), c.in_place) << set;
    EXPECT_EQ(fs::path(set).parent_path(), dir.path());
    const fs::file_status st = fs::symlink_status(set);
    EXPECT_EQ(st.type(), fs::file_type::directory);
    // Masking drops the set-id and sticky bits, so exactly owner rwx is required.
    EXPECT_EQ(st.permissions() & fs::perms::mask, fs::perms::owner_all);
    if (!c.in_place) {
      // What stood there is as it was.
      EXPECT_EQ(fs::symlink_status(own).type(), before.type());
      EXPECT_EQ(fs::symlink_status(own).permissions(), before.permissions());
    }
    // Set already: nothing changes.
    EXPECT_EQ(EnsureRuntimeDir(), "");
    EXPECT_EQ(std::getenv("XDG_RUNTIME_DIR"), set);
  }
}

}  // namespace
}  // namespace narvos::gui
