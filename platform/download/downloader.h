// The download component: lists one folder of the maker's download site,
// downloads one file, unpacks a zip archive. Programs reach it only through
// `Downloader`, with the libcurl implementation in production and
// FakeDownloader (fake_downloader.h) in tests.
//
// Protocol of the download site:
// - A listing is a GET of "<address>/<folder>/", answered with plain text:
//   one file name per line, UTF-8 (a leading byte-order mark is ignored),
//   lines ended by CR LF or LF, blank lines skipped. Names are given in the
//   order the site lists them, exactly as written: a name from the network is
//   used only after IsBareFileName accepted it.
// - A download is a GET of the remote file path.
// - https addresses are checked against the system's certificates, always;
//   plain http is used only where the address says so. Redirects are followed
//   up to 5 times, never from https to http.
// - Bytes of a path outside the characters a URL may hold (blanks, '#', '?',
//   '"', non-ASCII letters, a '%' not followed by two hexadecimal digits) are
//   sent %-escaped.
//
// Every operation waits until its work is done. A listing or a download calls
// the listener (when set) as it starts and then several times a second until
// it ends, also while nothing arrives, so a window can keep its events flowing
// and offer a button that interrupts the transfer.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace narvos::download {

struct Timeouts {
  // Time allowed to connect.
  std::chrono::milliseconds connect{30000};
  // A transfer that moves fewer than `low_speed_bytes` bytes per second for
  // `low_speed_time` is abandoned.
  std::chrono::seconds low_speed_time{60};
  long low_speed_bytes = 1;
};

// Watches a running listing or download.
class TransferListener {
 public:
  virtual ~TransferListener() = default;
  // `title` is the text last given to Downloader::Titolo; `done` bytes have
  // arrived of `total` (0 while the size is unknown). Returning false
  // interrupts the operation.
  virtual bool Progress(std::string_view title, std::uint64_t done, std::uint64_t total) = 0;
};

class Downloader {
 public:
  virtual ~Downloader() = default;

  // Entries of the last successful listing (0 after a failed or interrupted one).
  virtual std::int32_t NumeroFile() const = 0;
  // True when the last listing or download was interrupted by the listener.
  virtual bool Interrotto() const = 0;
  // Title of the transfer, handed to the listener.
  virtual void Titolo(std::string_view title) = 0;
  virtual std::string Titolo() const = 0;
  // Text of the last failure: the cause in Italian, the address (without
  // any user or password in it) or the file concerned, then libcurl's or the
  // system's own text (platform/causes.h). Empty after a success.
  virtual std::string UltimoErrore() const = 0;

  // Lists "<address>/<folder>/". True on success, and true with Interrotto()
  // set when the listener interrupted it; false with UltimoErrore() on failure.
  virtual bool ElencaCartella(std::string_view address, std::string_view folder) = 0;
  // Name of entry `index` (from 1) of the last listing; "" outside the range.
  virtual std::string NomeFile(std::int32_t index) const = 0;
  // Downloads `remote_path` (an absolute http or https address) to
  // `local_path`, through a temporary file beside it that replaces it only once
  // the whole file has arrived: a failed, cut short or interrupted download
  // leaves `local_path` as it was. Results as ElencaCartella.
  virtual bool ScaricaFile(std::string_view remote_path,
                           const std::filesystem::path& local_path) = 0;
  // Unpacks the zip archive into `folder` (created when missing), whole or not
  // at all: see UnpackZip (zip_unpack.h). False with UltimoErrore() when the
  // archive was refused or could not be unpacked; nothing of it is then in
  // `folder`.
  virtual bool Decomprimi(const std::filesystem::path& archive,
                          const std::filesystem::path& folder) = 0;

  // The listener of later operations; null for none. Not owned.
  virtual void SetListener(TransferListener* listener) = 0;
};

// The libcurl implementation. Null when libcurl cannot be set up; `error`
// (when given) then says why.
std::unique_ptr<Downloader> CreateCurlDownloader(const Timeouts& timeouts = {},
                                                 std::string* error = nullptr);

// True when a name from the network can be used as a file name in a local
// folder: valid UTF-8, not empty, not "." or "..", and without '/', '\' or a
// control character.
bool IsBareFileName(std::string_view name);

// The names of a listing's body, as the protocol above reads them.
std::vector<std::string> ParseListing(std::string_view body);

// The address with the bytes of its path that a URL may not hold %-escaped.
std::string EscapeUrlPath(std::string_view url);
// The address as shown in messages: any "user:password@" left out.
std::string ShownUrl(std::string_view url);
// The cause of an HTTP status the site answered a request with, in Italian,
// the status in it.
std::string HttpStatusCause(long status);

// A file downloaded beside the one it is to replace: `path()` is a temporary
// name in the same folder; Commit renames it over the final path. Until then
// the final file is untouched, and a staged file that is not committed is
// removed at the end of the object's life.
//
// A caller that installs an archive only when it unpacks: download to
// path(), unpack it with Decomprimi, and Commit only when both succeeded.
class StagedFile {
 public:
  explicit StagedFile(std::filesystem::path final_path);
  ~StagedFile();
  StagedFile(const StagedFile&) = delete;
  StagedFile& operator=(const StagedFile&) = delete;

  const std::filesystem::path& path() const { return temp_; }
  const std::filesystem::path& final_path() const { return final_; }
  std::error_code Commit();

 private:
  std::filesystem::path final_;
  std::filesystem::path temp_;
  bool committed_ = false;
};

}  // namespace narvos::download
