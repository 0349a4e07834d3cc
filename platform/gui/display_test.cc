#include "platform/gui/display.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <sstream>
#include <string>

#include "platform/gui/fake_x_server.h"
#include "platform/test_support.h"

namespace narvos::gui {
namespace {

using testing::FakeXServer;

// A listening Unix socket, as a Wayland compositor's.
class WaylandSocket {
 public:
  explicit WaylandSocket(const std::filesystem::path& path) {
    fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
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
  void SetUp() override {
    ASSERT_TRUE(accepting_.ok());
    ASSERT_TRUE(refusing_.ok());
    ASSERT_TRUE(wayland_.ok());
  }

  narvos::testing::TempDir dir_;
  FakeXServer accepting_{FakeXServer::Answer::kAccept};
  FakeXServer refusing_{FakeXServer::Answer::kRefuse};
  WaylandSocket wayland_{dir_ / "wayland-0"};
  const std::string stale_ = testing::UnreachableDisplay();
};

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
  EXPECT_GE(accepting_.answered(), 2);
}

TEST_F(DisplayCheck, NoDisplayOrOneThatCannotBeReachedIsRefusedWithItsReason) {
  const std::string runtime = dir_.path().string();
  const struct {
    const char* name;
    std::map<std::string, std::string> env;
    std::string reason;
  } cases[] = {
      {"nothing set", {}, "DISPLAY, WAYLAND_DISPLAY and QT_QPA_PLATFORM are not set"},
      {"empty values",
       {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}, {"QT_QPA_PLATFORM", ""}},
       "DISPLAY, WAYLAND_DISPLAY and QT_QPA_PLATFORM are not set"},
      {"stale X display (SSH)",
       {{"DISPLAY", stale_}},
       "cannot connect to the X display \"" + stale_ + "\""},
      {"X server refusing this client",
       {{"DISPLAY", refusing_.display()}},
       "cannot connect to the X display \"" + refusing_.display() + "\": No protocol specified"},
      {"xcb asked for without DISPLAY",
       {{"QT_QPA_PLATFORM", "xcb"}},
       "QT_QPA_PLATFORM=xcb: DISPLAY is not set"},
      {"xcb asked for with a stale DISPLAY",
       {{"QT_QPA_PLATFORM", "xcb"}, {"DISPLAY", stale_}},
       "QT_QPA_PLATFORM=xcb: cannot connect to the X display \"" + stale_ + "\""},
      {"Wayland socket gone",
       {{"WAYLAND_DISPLAY", "wayland-9"}, {"XDG_RUNTIME_DIR", runtime}},
       "cannot connect to the Wayland display \"" + runtime + "/wayland-9\""},
      {"both stale",
       {{"DISPLAY", stale_}, {"WAYLAND_DISPLAY", "wayland-9"}, {"XDG_RUNTIME_DIR", runtime}},
       "cannot connect to the X display \"" + stale_ +
           "\", cannot connect to the Wayland display \"" + runtime + "/wayland-9\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Environment env{c.env};
    const DisplayState state = CheckDisplay(env.Lookup());
    EXPECT_FALSE(state.usable);
    EXPECT_EQ(state.reason, c.reason);
  }
  EXPECT_GE(refusing_.answered(), 1);
}

TEST(NoDisplayLine, NamesTheProgramTheReasonAndWhatRunsWithoutOne) {
  const DisplayState state{false, "DISPLAY, WAYLAND_DISPLAY and QT_QPA_PLATFORM are not set"};
  EXPECT_EQ(NoDisplayLine("wizardcfg", state),
            "wizardcfg: needs a display and cannot reach one (DISPLAY, WAYLAND_DISPLAY and "
            "QT_QPA_PLATFORM are not set)");
  EXPECT_EQ(NoDisplayLine("callproc", state, "/U runs without one"),
            "callproc: needs a display and cannot reach one (DISPLAY, WAYLAND_DISPLAY and "
            "QT_QPA_PLATFORM are not set); /U runs without one");
}

TEST(RequireDisplay, WritesOneLineOnlyWhenThereIsNoDisplay) {
  {
    narvos::testing::ScopedEnv platform("QT_QPA_PLATFORM", std::nullopt);
    narvos::testing::ScopedEnv x("DISPLAY", std::nullopt);
    narvos::testing::ScopedEnv wayland("WAYLAND_DISPLAY", std::nullopt);
    std::ostringstream err;
    EXPECT_FALSE(RequireDisplay("dbupdate", {}, err));
    EXPECT_EQ(err.str(),
              "dbupdate: needs a display and cannot reach one (DISPLAY, WAYLAND_DISPLAY and "
              "QT_QPA_PLATFORM are not set)\n");
  }
  narvos::testing::ScopedEnv platform("QT_QPA_PLATFORM", "offscreen");
  std::ostringstream err;
  EXPECT_TRUE(RequireDisplay("dbupdate", {}, err));
  EXPECT_EQ(err.str(), "");
}

}  // namespace
}  // namespace narvos::gui
