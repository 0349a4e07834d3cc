// The Debian package database, read to learn which installed package put a
// system file in place and that package's version: dpkg's status file
// (var/lib/dpkg/status) and its file lists (var/lib/dpkg/info/*.list). No
// program is run for it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <unordered_map>
#include <vector>

namespace narvos::debian {

class PackageDatabase {
 public:
  // `root`: the file system root the database lies under, "/" on a running
  // system; a test gives a folder of its own holding var/lib/dpkg and the
  // files the lists name.
  explicit PackageDatabase(std::filesystem::path root = "/");

  const std::filesystem::path& root() const { return root_; }

  // The installed package whose file list names `file`, and its version;
  // empty texts when none does. `file` is a path under the root; it is looked
  // up as given, as its canonical path and under the other name that merged
  // /usr gives it (/lib and /usr/lib, /bin and /usr/bin, ...). The database
  // is read at the first call; a missing or unreadable one names no file.
  struct Owner {
    std::string package;
    std::string version;
  };
  Owner OwnerOf(const std::filesystem::path& file);
  std::string VersionOf(const std::filesystem::path& file) { return OwnerOf(file).version; }

 private:
  void Load();
  // The names under which a file may be listed, as paths from the root.
  std::vector<std::string> Candidates(const std::filesystem::path& file) const;

  std::filesystem::path root_;
  bool loaded_ = false;
  std::vector<Owner> packages_;
  std::unordered_map<std::string, uint32_t> files_;  // listed path -> index in packages_
};

}  // namespace narvos::debian
