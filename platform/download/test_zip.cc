/*
 * Builds zip archives with libzip from in-memory entries for tests. Each entry's Unix file type
 * and permissions go into its external attributes, so link and folder entries reach the unpacker
 * as real archives would.
 */
#include "platform/download/test_zip.h"

#include <sys/stat.h>
#include <zip.h>

#include <stdexcept>

namespace narvos::download::testing {

void WriteZip(const std::filesystem::path& file, const std::vector<ZipEntry>& entries,
              bool stored) {
  int code = 0;
  zip_t* z = zip_open(file.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
  if (z == nullptr) throw std::runtime_error("cannot create " + file.string());
  // Discards the archive without writing it, then throws with libzip's text for the last failure.
  auto fail = [&](const std::string& what) {
    const std::string why = zip_strerror(z);
    zip_discard(z);
    throw std::runtime_error(file.string() + ": " + what + ": " + why);
  };
  for (const auto& e : entries) {
    zip_int64_t index;
    if (e.kind == ZipEntry::Kind::kFolder) {
      index = zip_dir_add(z, e.name.c_str(), ZIP_FL_ENC_UTF_8);
    } else {
      // The buffer is referenced, not freed by libzip; its bytes are read at zip_close, while
      // entries is still alive.
      zip_source_t* src = zip_source_buffer(z, e.content.data(), e.content.size(), 0);
      if (src == nullptr) fail(e.name);
      index = zip_file_add(z, e.name.c_str(), src, ZIP_FL_ENC_GUESS);
      // A source that zip_file_add refused stays with the caller, so it is freed here.
      if (index < 0) zip_source_free(src);
    }
    if (index < 0) fail(e.name);
    const auto i = static_cast<zip_uint64_t>(index);
    if (stored && e.kind != ZipEntry::Kind::kFolder &&
        zip_set_file_compression(z, i, ZIP_CM_STORE, 0) != 0) {
      fail(e.name);
    }
    // The mode goes in the upper 16 bits of the attributes; a symlink's content bytes are stored
    // as its target.
    mode_t mode = S_IFREG | 0644;
    if (e.kind == ZipEntry::Kind::kFolder) mode = S_IFDIR | 0755;
    if (e.kind == ZipEntry::Kind::kSymlink) mode = S_IFLNK | 0777;
    if (zip_file_set_external_attributes(z, i, 0, ZIP_OPSYS_UNIX,
                                         static_cast<zip_uint32_t>(mode) << 16) != 0) {
      fail(e.name);
    }
  }
  if (zip_close(z) != 0) fail("close");
}

}  // namespace narvos::download::testing
