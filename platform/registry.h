// A file-backed key store in place of the Windows registry's
// HKEY_LOCAL_MACHINE tree: keys under paths such as
// `software\Ombrik\Narvo's 2000\Processor`, each holding typed values.
//
// - Key paths compare without regard to case (ASCII letters only, the folding
//   rule of values.h); '\' and '/' both separate components, and separators at
//   either end or doubled are ignored. A key keeps the spelling it was created
//   with. Value names compare the same way; the empty name is the key's
//   default value.
// - Types as the registry numbers them: text (kSz 1), expandable text
//   (kExpandSz 2), binary (kBinary 3), 32-bit number (kDword 4). Texts are
//   UTF-8 and may hold NUL characters.
// - The store file: $NARVOS_REGISTRY when set and not empty; else
//   $NARVOS_HOME/registry.txt when NARVOS_HOME is set and not empty; else
//   /etc/narvos/registry.txt. A missing file is an empty store (every key
//   missing); a file that exists but cannot be read or parsed, or holds more
//   than a settings file may (ini::kMaxFileSize, left unread), is
//   "unreadable" (Status::kUnreadable), which callers can tell from a missing
//   key.
// - Nothing is cached: every call reads the file afresh, so a change takes
//   effect at the next call. A write reads the file, changes it and replaces
//   it through a temporary file and a rename; writers are not locked against
//   each other (the system's programs write the store only at set-up).
//
// File format (UTF-8 text, made to be read and edited by hand):
//   # comment lines and blank lines are ignored
//   [software\Ombrik\oem]
//   Name=sz:Quillmarsh
//   Path=expand_sz:%NARVOS_HOME%\\driver
//   Intervallo=dword:45
//   Blob=binary:01 ff 3a
//   @=sz:the key's default value
// One "[path]" line per key (every key, parents included, has its line),
// followed by its values as name=type:data. Path components are separated by
// '\' and may not hold control characters. In names and text data "\\",
// "\n", "\r", "\t", "\0" and "\xHH" escape, as do "\=", "\[", "\@" and
// "\#" for those characters; "\" before any other character stays as
// written (still, write "\\" for every backslash of a text). The writer escapes
// '=' in names and '#', '[', '@' or a blank at a name's start. A dword is
// written in decimal (0 to 4294967295) and read in decimal or 0x hexadecimal;
// binary data as hexadecimal byte pairs. The default value's name is "@".
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace narvos::reg {

enum class ValueType : std::uint32_t {
  kNone = 0,
  kSz = 1,
  kExpandSz = 2,
  kBinary = 3,
  kDword = 4,
};

enum class Status {
  kOk,
  kNotFound,     // the key or the value does not exist (or the store file is missing)
  kMoreData,     // the value does not fit the caller's buffer
  kUnreadable,   // the store file exists but cannot be read or parsed
  kWriteFailed,  // the store file could not be replaced
  kWrongType,    // a typed read found a value of another type
  kInvalidArg,   // an empty key path where a key is required
};
const char* StatusName(Status s);

// What a read of a value into a buffer gives, as RegQueryValueEx does.
struct RawValue {
  ValueType type = ValueType::kNone;
  // The value's bytes: a text as its UTF-8 bytes followed by one NUL (the
  // NUL-terminated string the registry gives), a number as 4 bytes in
  // little-endian order, binary data as stored. Empty when the value did not
  // fit (kMoreData).
  std::string data;
  // The length the registry reports: for a text, its characters (one byte per
  // character in the ANSI interface) plus the terminating NUL; for other types
  // the byte count. With kMoreData: the size the buffer would need.
  std::uint32_t size = 0;
};

// One store file. Copies are cheap (a path).
class KeyStore {
 public:
  explicit KeyStore(std::filesystem::path file);
  // The store named by the environment (see above), resolved at this call.
  static KeyStore FromEnvironment();
  static std::filesystem::path DefaultPath();

  const std::filesystem::path& file() const { return file_; }

  // kOk when the key exists, kNotFound, or kUnreadable.
  Status KeyExists(std::string_view key) const;

  // Reads a value into a buffer of `buffer_size` units (characters for texts,
  // bytes for the other types). kOk: `out` holds type, data and size.
  // kMoreData: `out` holds the type and the size needed, no data (as the
  // registry's ERROR_MORE_DATA). kNotFound: the key or the value is missing.
  // kUnreadable: the store cannot be read.
  Status QueryValue(std::string_view key, std::string_view name, std::size_t buffer_size,
                    RawValue* out) const;
  // The value's type and size without its data (a query with no buffer).
  Status QueryInfo(std::string_view key, std::string_view name, RawValue* out) const;

  // Typed reads of the whole value. A text read accepts kSz and kExpandSz and
  // gives the whole stored text (NULs included); kWrongType for other types.
  Status ReadString(std::string_view key, std::string_view name, std::string* out) const;
  Status ReadDword(std::string_view key, std::string_view name, std::uint32_t* out) const;

  // Writes create the key and its parents as needed and replace a value of the
  // same name whatever its type.
  Status CreateKey(std::string_view key) const;
  Status SetString(std::string_view key, std::string_view name, std::string_view text,
                   ValueType type = ValueType::kSz) const;
  Status SetDword(std::string_view key, std::string_view name, std::uint32_t value) const;
  Status SetBinary(std::string_view key, std::string_view name, std::string_view bytes) const;
  // kNotFound when the value (or key) does not exist.
  Status DeleteValue(std::string_view key, std::string_view name) const;
  // Deletes the key with all its subkeys and values; kNotFound when missing.
  Status DeleteKey(std::string_view key) const;

  // Direct subkey names (as spelt at creation), sorted without regard to case;
  // value names in the order of creation.
  Status EnumSubkeys(std::string_view key, std::vector<std::string>* out) const;
  Status EnumValues(std::string_view key, std::vector<std::string>* out) const;

 private:
  std::filesystem::path file_;
};

// Splits a key path into its components ('\' or '/', empty parts dropped).
std::vector<std::string> SplitKeyPath(std::string_view key);

}  // namespace narvos::reg
