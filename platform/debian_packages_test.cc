/*
 * Builds a root holding a small dpkg database and real library files and links, then checks which
 * package OwnerOf names for files found directly, through merged /usr, through a link, and not at
 * all.
 */
#include "platform/debian_packages.h"

#include <gtest/gtest.h>

#include "platform/test_support.h"

namespace narvos::debian {
namespace {

namespace fs = std::filesystem;
using narvos::testing::TempDir;
using narvos::testing::WriteBytes;

// A root holding a package database: libc6 (multi-arch list name), libodbc2
// and a package that was removed but left its configuration.
class PackageDatabaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const fs::path admin = dir_ / "var/lib/dpkg";
    fs::create_directories(admin / "info");
    // libc6's Description has a continued line to skip, and vecchio's Status ends in config-files,
    // so it is left out although its list exists.
    WriteBytes(admin / "status",
               "Package: libc6\n"
               "Status: install ok installed\n"
               "Architecture: amd64\n"
               "Multi-Arch: same\n"
               "Version: 2.36-9+deb12u14\n"
               "Description: GNU C Library: Shared libraries\n"
               " Contains the standard libraries.\n"
               "\n"
               "Package: libodbc2\n"
               "Status: install ok installed\n"
               "Architecture: amd64\n"
               "Version: 2.3.11-2+deb12u1\n"
               "\n"
               "Package: vecchio\n"
               "Status: deinstall ok config-files\n"
               "Architecture: all\n"
               "Version: 1.0\n");
    // libc6 lists only /lib paths, so the /usr/lib lookup below succeeds only through the merged
    // /usr alias.
    WriteBytes(admin / "info/libc6:amd64.list",
               "/.\n/lib\n/lib/x86_64-linux-gnu\n/lib/x86_64-linux-gnu/libc.so.6\n");
    WriteBytes(
        admin / "info/libodbc2.list",
        "/usr/lib/x86_64-linux-gnu/libodbc.so.2.0.0\n/usr/lib/x86_64-linux-gnu/libodbc.so.2\n");
    WriteBytes(admin / "info/vecchio.list", "/usr/lib/vecchio.so\n");
    fs::create_directories(dir_ / "usr/lib/x86_64-linux-gnu");
    WriteBytes(dir_ / "usr/lib/x86_64-linux-gnu/libodbc.so.2.0.0", "lib");
    fs::create_symlink("libodbc.so.2.0.0", dir_ / "usr/lib/x86_64-linux-gnu/libodbc.so.2");
    // libodbc-link.so is in no list; it is found only through its canonical path, the listed
    // libodbc.so.2.0.0.
    fs::create_symlink("libodbc.so.2.0.0", dir_ / "usr/lib/x86_64-linux-gnu/libodbc-link.so");
  }

  TempDir dir_;
};

TEST_F(PackageDatabaseTest, FindsThePackageThatInstalledAFile) {
  PackageDatabase db(dir_.path());
  struct Case {
    const char* name;
    fs::path file;
    const char* package;
    const char* version;
  };
  // The last case names the system path, outside dir_, so both its lexical and canonical forms
  // fall outside the root and give no name.
  const Case cases[] = {
      {"listed as it is", dir_ / "usr/lib/x86_64-linux-gnu/libodbc.so.2", "libodbc2",
       "2.3.11-2+deb12u1"},
      {"listed under /lib, found under /usr/lib", dir_ / "usr/lib/x86_64-linux-gnu/libc.so.6",
       "libc6", "2.36-9+deb12u14"},
      {"through its link target", dir_ / "usr/lib/x86_64-linux-gnu/libodbc-link.so", "libodbc2",
       "2.3.11-2+deb12u1"},
      {"a removed package's file", dir_ / "usr/lib/vecchio.so", "", ""},
      {"listed by no package", dir_ / "usr/lib/altro.so", "", ""},
      {"outside the root", "/usr/lib/x86_64-linux-gnu/libodbc.so.2", "", ""},
  };
  // One database serves every case, so it is read once, at the first OwnerOf.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto owner = db.OwnerOf(c.file);
    EXPECT_EQ(owner.package, c.package);
    EXPECT_EQ(owner.version, c.version);
  }
}

// An empty root has no status file, so nothing is indexed and VersionOf gives an empty text.
TEST_F(PackageDatabaseTest, MissingDatabaseNamesNoFile) {
  TempDir empty;
  PackageDatabase db(empty.path());
  EXPECT_EQ(db.VersionOf(empty / "usr/lib/libc.so.6"), "");
}

}  // namespace
}  // namespace narvos::debian
