// Zip archives made by tests: sound ones, and ones that try to leave the
// folder they are unpacked into.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace narvos::download::testing {

struct ZipEntry {
  enum class Kind { kFile, kFolder, kSymlink };
  std::string name;     // written as given: "../x.drv" and "/etc/x" too
  std::string content;  // a file's bytes; a link's target
  Kind kind = Kind::kFile;
};

// Writes `entries` to `file` (replacing it), deflated, or stored when
// `stored` is set (so a test can damage the bytes of an entry in place).
// Throws std::runtime_error on failure.
void WriteZip(const std::filesystem::path& file, const std::vector<ZipEntry>& entries,
              bool stored = false);

}  // namespace narvos::download::testing
