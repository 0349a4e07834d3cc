#include "wizard/save/restorable_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <functional>

#include "platform/paths.h"
#include "platform/test_support.h"
#include "platform/test_unprivileged.h"

namespace narvos::wizard {
namespace {

namespace fs = std::filesystem;
using narvos::testing::TempDir;
using narvos::testing::Tree;
using narvos::testing::WriteBytes;
using Strings = std::vector<std::string>;

// A file replaced as the save's writers replace one (through a temporary
// file renamed over it) or created with its folders, then the step undone:
// the tree is as it was, the older file with its mode; confirmed, the new
// file stays and nothing is left aside.
TEST(FileRipristinabileTest, PutsBackWhatStoodThereOrDropsItWhenConfirmed) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& dir)> prima;  // what stands there before
    const char* file;                                // the file the step writes
  };
  const Case cases[] = {
      {"a file replaced",
       [](const fs::path& d) {
         WriteBytes(d / "A.mdb", "vecchia");
         chmod((d / "A.mdb").c_str(), 0600);
       },
       "A.mdb"},
      {"a file created", [](const fs::path& d) { WriteBytes(d / "B.mdb", "altro"); }, "A.mdb"},
      {"a file created with its folders", nullptr, "uno/due/A.desktop"},
  };
  for (const Case& c : cases) {
    for (const bool annulla : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (annulla ? ", undone" : ", confirmed"));
      TempDir dir;
      if (c.prima) c.prima(dir.path());
      const Strings prima = Tree(dir.path());
      const fs::path file = dir.path() / c.file;
      FileRipristinabile f(file);
      ASSERT_FALSE(f.errore());
      fs::create_directories(file.parent_path());
      ASSERT_FALSE(paths::AtomicWriteFile(file, "nuova", 0644));
      if (annulla) {
        EXPECT_EQ(f.Ripristina(), Strings{});
        EXPECT_EQ(Tree(dir.path()), prima);
        struct stat st {};
        if (stat(file.c_str(), &st) == 0) {
          EXPECT_EQ(st.st_mode & 0777, 0600u);
        }
      } else {
        f.Conferma();
        const Strings albero = Tree(dir.path());
        EXPECT_NE(std::find(albero.begin(), albero.end(), std::string(c.file) + "=nuova"),
                  albero.end());
        for (const std::string& voce : albero) {
          EXPECT_EQ(voce.find(".ripristino"), std::string::npos) << voce;
        }
      }
    }
  }
}

// A step that ends without replacing the file (its write refused) and is
// undone or confirmed: the file stays as it was and nothing is left aside,
// a file or a symbolic link alike.
TEST(FileRipristinabileTest, AFileTheStepDidNotReplaceStaysAndNothingIsLeftAside) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& file)> prima;
  };
  const Case cases[] = {
      {"a file", [](const fs::path& f) { WriteBytes(f, "vecchia"); }},
      {"a symbolic link", [](const fs::path& f) { fs::create_symlink("altrove.desktop", f); }},
  };
  for (const Case& c : cases) {
    for (const bool annulla : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (annulla ? ", undone" : ", confirmed"));
      TempDir dir;
      const fs::path file = dir.path() / "A.desktop";
      c.prima(file);
      const Strings prima = Tree(dir.path());
      FileRipristinabile f(file);
      ASSERT_FALSE(f.errore());
      if (annulla) {
        EXPECT_EQ(f.Ripristina(), Strings{});
      } else {
        f.Conferma();
      }
      EXPECT_EQ(Tree(dir.path()), prima);
    }
  }
}

// What stood there could not be kept aside (another user's file this user
// may not link or read). A step that could not replace it either (the folder
// is not this user's to write) leaves it as it was: undone, nothing is
// missing. One that replaced it (the folder is) cannot be undone, and says
// so naming the file.
TEST(FileRipristinabileTest, AFileThatCouldNotBeKeptAsideIsNamedOnlyWhenReplaced) {
  if (!narvos::testing::RunningAsRoot()) {
    GTEST_SKIP() << "needs another user's file";
  }
  struct Case {
    const char* name;
    mode_t cartella;  // the folder's mode; the file is root's, 0600
    bool sostituito;
  };
  const Case cases[] = {
      {"a folder this user may not write", 0755, false},
      {"a folder this user may write", 0777, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path cartella = dir.path() / "autostart";
    fs::create_directories(cartella);
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    ASSERT_EQ(chmod(cartella.c_str(), c.cartella), 0);
    const fs::path file = cartella / "A.desktop";
    WriteBytes(file, "di root");
    ASSERT_EQ(chmod(file.c_str(), 0600), 0);
    const Strings prima = Tree(cartella);
    narvos::testing::AsUnprivilegedUser([&] {
      FileRipristinabile f(file);
      EXPECT_TRUE(f.errore());
      EXPECT_EQ(!paths::AtomicWriteFile(file, "nuova", 0644), c.sostituito);
      const Strings cause = f.Ripristina();
      if (c.sostituito) {
        ASSERT_EQ(cause.size(), 1u);
        EXPECT_NE(cause[0].find(file.string()), std::string::npos) << cause[0];
      } else {
        EXPECT_EQ(cause, Strings{});
      }
    });
    if (!c.sostituito) {
      EXPECT_EQ(Tree(cartella), prima);
    }
  }
}

// A folder the step made that something else was put in meanwhile stays,
// with what it holds.
TEST(FileRipristinabileTest, AFolderThatHoldsSomethingElseStays) {
  TempDir dir;
  const fs::path file = dir.path() / "autostart" / "A.desktop";
  FileRipristinabile f(file);
  fs::create_directories(file.parent_path());
  WriteBytes(file, "nuova");
  WriteBytes(dir.path() / "autostart" / "Altro.desktop", "di un altro programma");
  EXPECT_EQ(f.Ripristina(), Strings{});
  EXPECT_EQ(Tree(dir.path()),
            (Strings{"autostart/", "autostart/Altro.desktop=di un altro programma"}));
}

}  // namespace
}  // namespace narvos::wizard
