// The download component over libcurl's multi interface, so that the
// listener is called between short waits on the connection.
#include <curl/curl.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <mutex>

#include "platform/causes.h"
#include "platform/download/downloader.h"
#include "platform/download/zip_unpack.h"

namespace narvos::download {
namespace fs = std::filesystem;
namespace {

// How long one wait on the connection lasts between two listener calls.
constexpr int kPollMs = 50;
// A listing is a list of names; a longer answer is no listing.
constexpr size_t kMaxListing = 4 << 20;

// The cause of a transfer libcurl gave up, in Italian.
std::string CurlCause(CURLcode code) {
  // Maps the libcurl codes this downloader expects to a cause in Italian; any other code keeps its
  // number in the text.
  switch (code) {
    case CURLE_UNSUPPORTED_PROTOCOL: return "protocollo non ammesso per l'indirizzo";
    case CURLE_URL_MALFORMAT: return "indirizzo non valido";
    case CURLE_COULDNT_RESOLVE_PROXY: return "nome del proxy sconosciuto";
    case CURLE_COULDNT_RESOLVE_HOST: return "nome del sito sconosciuto";
    case CURLE_COULDNT_CONNECT: return "impossibile connettersi al sito";
    case CURLE_OPERATION_TIMEDOUT: return "tempo scaduto: il sito non risponde o i dati non arrivano";
    case CURLE_SSL_CONNECT_ERROR: return "connessione sicura con il sito non riuscita";
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE: return "certificato del sito non verificato";
    case CURLE_GOT_NOTHING: return "il sito ha chiuso la connessione senza rispondere";
    case CURLE_SEND_ERROR: return "invio dei dati al sito non riuscito";
    case CURLE_RECV_ERROR: return "ricezione dei dati dal sito non riuscita";
    case CURLE_PARTIAL_FILE: return "file ricevuto incompleto";
    case CURLE_TOO_MANY_REDIRECTS: return "troppi rinvii da un indirizzo all'altro";
    case CURLE_REMOTE_ACCESS_DENIED:
    case CURLE_LOGIN_DENIED: return "accesso negato dal sito";
    case CURLE_OUT_OF_MEMORY: return "memoria esaurita";
    case CURLE_WRITE_ERROR: return "i dati ricevuti non si possono scrivere";
    case CURLE_ABORTED_BY_CALLBACK: return "operazione interrotta";
    case CURLE_FILESIZE_EXCEEDED: return "file troppo grande";
    case CURLE_BAD_CONTENT_ENCODING: return "dati ricevuti in una codifica sconosciuta";
    default: return "trasferimento non riuscito (codice " + std::to_string(code) + ")";
  }
}

// A system call's failure about the local file `path`.
std::string ErroreLocale(const fs::path& path, int error) {
  // errno is wrapped as a generic-category error_code and described together with the file's path.
  return DescribeError(std::error_code(error, std::generic_category()), path.string());
}

bool StartsWithNoCase(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    const char a = s[i] >= 'A' && s[i] <= 'Z' ? static_cast<char>(s[i] - 'A' + 'a') : s[i];
    if (a != prefix[i]) return false;
  }
  return true;
}

// Reuses one easy handle, driven through one multi handle, for every transfer, and owns both. Each
// public operation starts with Begin, so Interrotto and UltimoErrore describe only the last one.
class CurlDownloader : public Downloader {
 public:
  CurlDownloader(CURL* easy, CURLM* multi, const Timeouts& timeouts)
      : easy_(easy), multi_(multi), timeouts_(timeouts) {}
  ~CurlDownloader() override {
    curl_multi_cleanup(multi_);
    curl_easy_cleanup(easy_);
  }

  std::int32_t NumeroFile() const override { return static_cast<std::int32_t>(names_.size()); }
  bool Interrotto() const override { return interrotto_; }
  void Titolo(std::string_view title) override { titolo_ = title; }
  std::string Titolo() const override { return titolo_; }
  std::string UltimoErrore() const override { return errore_; }
  void SetListener(TransferListener* listener) override { listener_ = listener; }

  // Indexes from 1: with three names, 3 gives names_[2] and 0 or 4 give an empty text.
  std::string NomeFile(std::int32_t index) const override {
    if (index < 1 || index > NumeroFile()) return {};
    return names_[static_cast<size_t>(index - 1)];
  }

  // Asks for address/folder/, or address/ when folder is empty; names_ is cleared first, so a
  // failed or interrupted listing leaves no names.
  bool ElencaCartella(std::string_view address, std::string_view folder) override {
    Begin();
    names_.clear();
    std::string url(address);
    url += '/';
    if (!folder.empty()) {
      url += folder;
      url += '/';
    }
    std::string body;
    std::string sink_error;
    const Outcome outcome = Get(
        url,
        [&](std::string_view data) {
          // Past kMaxListing (4 MiB) the sink refuses; OnData then returns 0, libcurl ends with
          // CURLE_WRITE_ERROR and Get reports sink_error.
          if (body.size() + data.size() > kMaxListing) {
            sink_error = JoinCause("risposta troppo lunga per un elenco di file", ShownUrl(url), {});
            return false;
          }
          body += data;
          return true;
        },
        &sink_error);
    if (outcome == Outcome::kFailed) return false;
    // An interruption is not a failure: it returns true with interrotto_ set.
    if (outcome == Outcome::kInterrupted) {
      interrotto_ = true;
      return true;
    }
    names_ = ParseListing(body);
    return true;
  }

  bool ScaricaFile(std::string_view remote_path, const fs::path& local_path) override {
    Begin();
    // The temporary file lies hidden in the target's own folder, so /d/a.zip downloads to
    // /d/.a.zip.part-XXXXXX with the Xs replaced; the final rename then stays on one file system
    // and replaces the target in one step.
    std::string tmp =
        (local_path.parent_path() / ("." + local_path.filename().string() + ".part-XXXXXX"))
            .string();
    const int fd = mkostemp(tmp.data(), O_CLOEXEC);
    if (fd < 0) {
      errore_ = ErroreLocale(local_path, errno);
      return false;
    }
    // mkostemp creates the file with mode 0600; the download gets 0644 instead.
    fchmod(fd, 0644);
    std::string sink_error;
    const Outcome outcome = Get(
        std::string(remote_path),
        [&](std::string_view data) {
          while (!data.empty()) {
            const ssize_t n = write(fd, data.data(), data.size());
            // A write cut by a signal is retried, and a short write loops on the rest.
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
              sink_error = ErroreLocale(local_path, errno);
              return false;
            }
            data.remove_prefix(static_cast<size_t>(n));
          }
          return true;
        },
        &sink_error);
    bool kept = outcome == Outcome::kDone;
    // Data reaches the disk before the file takes the target's name.
    if (kept && fsync(fd) != 0) {
      errore_ = ErroreLocale(local_path, errno);
      kept = false;
    }
    // The file is always closed; a close error counts only when nothing failed before, so an
    // earlier cause in errore_ is kept.
    if (close(fd) != 0 && kept) {
      errore_ = ErroreLocale(local_path, errno);
      kept = false;
    }
    if (kept && rename(tmp.c_str(), local_path.c_str()) != 0) {
      errore_ = ErroreLocale(local_path, errno);
      kept = false;
    }
    // Any failure or interruption removes the temporary file and leaves the target as it was.
    if (!kept) unlink(tmp.c_str());
    if (outcome == Outcome::kInterrupted) {
      interrotto_ = true;
      return true;
    }
    return kept;
  }

  bool Decomprimi(const fs::path& archive, const fs::path& folder) override {
    Begin();
    return UnpackZip(archive, folder, &errore_);
  }

 private:
  enum class Outcome { kDone, kFailed, kInterrupted };
  using Sink = std::function<bool(std::string_view)>;

  void Begin() {
    interrotto_ = false;
    errore_.clear();
  }

  // libcurl write callback: returning anything but the n bytes given, here 0 when the sink
  // refuses, makes libcurl stop with CURLE_WRITE_ERROR. sink_ is set only while Get runs.
  static size_t OnData(char* data, size_t size, size_t count, void* self) {
    auto* me = static_cast<CurlDownloader*>(self);
    const size_t n = size * count;
    return (*me->sink_)(std::string_view(data, n)) ? n : 0;
  }

  // GETs `url`, handing the body to `sink` as it arrives. kFailed leaves the
  // cause in errore_ (`sink_error`, a whole text, when the sink refused the
  // data).
  Outcome Get(const std::string& url, const Sink& sink, const std::string* sink_error) {
    const std::string shown = ShownUrl(url);
    const std::string escaped = EscapeUrlPath(url);
    // libcurl writes a detailed message here; it is read only before Get returns.
    char error_buffer[CURL_ERROR_SIZE] = "";
    // Clears options left by the previous transfer, so each Get sets all of its own.
    curl_easy_reset(easy_);
    curl_easy_setopt(easy_, CURLOPT_URL, escaped.c_str());
    curl_easy_setopt(easy_, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy_, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(easy_, CURLOPT_MAXREDIRS, 5L);
    // From an https address redirects may lead only to https; an http address may be redirected to
    // either.
    curl_easy_setopt(easy_, CURLOPT_REDIR_PROTOCOLS_STR,
                     StartsWithNoCase(url, "https:") ? "https" : "http,https");
    curl_easy_setopt(easy_, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(timeouts_.connect.count()));
    curl_easy_setopt(easy_, CURLOPT_LOW_SPEED_LIMIT, timeouts_.low_speed_bytes);
    curl_easy_setopt(easy_, CURLOPT_LOW_SPEED_TIME,
                     static_cast<long>(timeouts_.low_speed_time.count()));
    // HTTP statuses from 400 up become CURLE_HTTP_RETURNED_ERROR, turned into a cause by
    // HttpStatusCause below.
    curl_easy_setopt(easy_, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(easy_, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy_, CURLOPT_ERRORBUFFER, error_buffer);
    curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, &CurlDownloader::OnData);
    curl_easy_setopt(easy_, CURLOPT_WRITEDATA, this);
    sink_ = &sink;

    CURLMcode mc = curl_multi_add_handle(multi_, easy_);
    bool interrupted = false;
    // The listener is asked before each perform and a false answer interrupts; each poll waits at
    // most kPollMs, so no more than that much waiting passes between two listener calls.
    while (mc == CURLM_OK) {
      if (listener_ != nullptr) {
        curl_off_t done = 0, total = 0;
        curl_easy_getinfo(easy_, CURLINFO_SIZE_DOWNLOAD_T, &done);
        curl_easy_getinfo(easy_, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &total);
        // libcurl gives -1 for an unknown length; negatives are reported as 0.
        if (!listener_->Progress(titolo_, static_cast<std::uint64_t>(done < 0 ? 0 : done),
                                 static_cast<std::uint64_t>(total < 0 ? 0 : total))) {
          interrupted = true;
          break;
        }
      }
      int running = 0;
      mc = curl_multi_perform(multi_, &running);
      // running 0 means the transfer ended, successfully or not; its result comes from the DONE
      // message read below.
      if (mc != CURLM_OK || running == 0) break;
      mc = curl_multi_poll(multi_, nullptr, 0, kPollMs, nullptr);
    }
    CURLcode result = CURLE_OK;
    if (mc == CURLM_OK && !interrupted) {
      int left = 0;
      while (CURLMsg* msg = curl_multi_info_read(multi_, &left)) {
        if (msg->msg == CURLMSG_DONE) result = msg->data.result;
      }
    }
    // Removed on every path, so the easy handle can be reset and added again by the next Get.
    curl_multi_remove_handle(multi_, easy_);
    sink_ = nullptr;

    if (interrupted) return Outcome::kInterrupted;
    if (mc != CURLM_OK) {
      errore_ = JoinCause("errore interno della libreria di trasferimento", shown,
                          curl_multi_strerror(mc));
      return Outcome::kFailed;
    }
    // A write error with sink_error filled means the sink refused the data; its text is used as it
    // stands. Both callers pass a non-null sink_error.
    if (result == CURLE_WRITE_ERROR && !sink_error->empty()) {
      errore_ = *sink_error;
      return Outcome::kFailed;
    }
    long status = 0;
    curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &status);
    if (result != CURLE_OK) {
      const std::string causa =
          result == CURLE_HTTP_RETURNED_ERROR ? HttpStatusCause(status) : CurlCause(result);
      // Detail comes from the error buffer when libcurl filled it, else from curl_easy_strerror.
      errore_ = JoinCause(causa, shown,
                          error_buffer[0] != '\0' ? error_buffer : curl_easy_strerror(result));
      return Outcome::kFailed;
    }
    // A transfer that ends without error but with a status outside 200-299, such as 304, still
    // fails.
    if (status < 200 || status > 299) {
      errore_ = JoinCause(HttpStatusCause(status), shown, {});
      return Outcome::kFailed;
    }
    return Outcome::kDone;
  }

  CURL* easy_;
  CURLM* multi_;
  Timeouts timeouts_;
  TransferListener* listener_ = nullptr;
  const Sink* sink_ = nullptr;
  std::string titolo_;
  std::string errore_;
  std::vector<std::string> names_;
  bool interrotto_ = false;
};

}  // namespace

std::unique_ptr<Downloader> CreateCurlDownloader(const Timeouts& timeouts, std::string* error) {
  // curl_global_init runs once per process and its result is kept, so a failed init fails this and
  // every later call.
  static std::once_flag once;
  static CURLcode init = CURLE_OK;
  std::call_once(once, [] { init = curl_global_init(CURL_GLOBAL_DEFAULT); });
  auto fail = [&](std::string why) -> std::unique_ptr<Downloader> {
    if (error != nullptr) *error = std::move(why);
    return nullptr;
  };
  constexpr std::string_view kNonPreparata = "impossibile preparare la libreria di trasferimento";
  if (init != CURLE_OK) return fail(JoinCause(kNonPreparata, {}, curl_easy_strerror(init)));
  CURL* easy = curl_easy_init();
  if (easy == nullptr) return fail(std::string(kNonPreparata));
  CURLM* multi = curl_multi_init();
  // On failure the easy handle already made is freed; `error` is filled only when non-null.
  if (multi == nullptr) {
    curl_easy_cleanup(easy);
    return fail(std::string(kNonPreparata));
  }
  return std::make_unique<CurlDownloader>(easy, multi, timeouts);
}

}  // namespace narvos::download
