// The parts of the download component that do not touch the network: names,
// listings, addresses and staged files.
#include "platform/download/downloader.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <random>

namespace narvos::download {
namespace fs = std::filesystem;
namespace {

// Decodes one UTF-8 character at `s[*i]`, advancing `*i`; false for a
// malformed, overlong or surrogate sequence.
bool NextCodePoint(std::string_view s, size_t* i, char32_t* out) {
  const auto b0 = static_cast<unsigned char>(s[*i]);
  int extra;
  char32_t cp;
  if (b0 < 0x80) {
    extra = 0;
    cp = b0;
  } else if ((b0 & 0xE0) == 0xC0) {
    extra = 1;
    cp = b0 & 0x1F;
  } else if ((b0 & 0xF0) == 0xE0) {
    extra = 2;
    cp = b0 & 0x0F;
  } else if ((b0 & 0xF8) == 0xF0) {
    extra = 3;
    cp = b0 & 0x07;
  } else {
    return false;
  }
  if (*i + extra >= s.size()) return false;
  for (int k = 1; k <= extra; ++k) {
    const auto b = static_cast<unsigned char>(s[*i + k]);
    if ((b & 0xC0) != 0x80) return false;
    cp = (cp << 6) | (b & 0x3F);
  }
  static constexpr char32_t kMin[] = {0, 0x80, 0x800, 0x10000};
  if (cp < kMin[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
  *i += extra + 1;
  *out = cp;
  return true;
}

bool Unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

bool IsHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

// Where the path of an absolute address starts ("scheme://authority/path"),
// or npos when it has none.
size_t PathStart(std::string_view url) {
  const size_t scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return std::string_view::npos;
  return url.find('/', scheme_end + 3);
}

}  // namespace

bool IsBareFileName(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (size_t i = 0; i < name.size();) {
    char32_t cp;
    if (!NextCodePoint(name, &i, &cp)) return false;
    if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || cp == '/' || cp == '\\') return false;
  }
  return true;
}

std::vector<std::string> ParseListing(std::string_view body) {
  if (body.substr(0, 3) == "\xEF\xBB\xBF") body.remove_prefix(3);
  std::vector<std::string> names;
  while (!body.empty()) {
    const size_t end = body.find('\n');
    std::string_view line = body.substr(0, end);
    body.remove_prefix(end == std::string_view::npos ? body.size() : end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.find_first_not_of(" \t") == std::string_view::npos) continue;
    names.emplace_back(line);
  }
  return names;
}

std::string EscapeUrlPath(std::string_view url) {
  const size_t start = PathStart(url);
  if (start == std::string_view::npos) return std::string(url);
  static constexpr std::string_view kAllowed = "!$&'()*+,;=:@/";
  std::string out(url.substr(0, start));
  for (size_t i = start; i < url.size(); ++i) {
    const auto c = static_cast<unsigned char>(url[i]);
    const bool kept_escape =
        c == '%' && i + 2 < url.size() && IsHex(url[i + 1]) && IsHex(url[i + 2]);
    if (Unreserved(c) || kAllowed.find(static_cast<char>(c)) != std::string_view::npos ||
        kept_escape) {
      out += static_cast<char>(c);
    } else {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      out += hex;
    }
  }
  return out;
}

std::string ShownUrl(std::string_view url) {
  const size_t scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return std::string(url);
  const size_t host_start = scheme_end + 3;
  size_t authority_end = url.find_first_of("/?#", host_start);
  if (authority_end == std::string_view::npos) authority_end = url.size();
  const size_t at = url.rfind('@', authority_end);
  if (at == std::string_view::npos || at < host_start) return std::string(url);
  return std::string(url.substr(0, host_start)) + std::string(url.substr(at + 1));
}

std::string HttpStatusCause(long status) {
  const std::string stato = " (stato HTTP " + std::to_string(status) + ")";
  if (status == 404 || status == 410) return "file o cartella inesistente sul sito" + stato;
  if (status == 401 || status == 403) return "accesso negato dal sito" + stato;
  if (status >= 500) return "errore del sito" + stato;
  return "richiesta rifiutata dal sito" + stato;
}

StagedFile::StagedFile(fs::path final_path) : final_(std::move(final_path)) {
  static std::atomic<unsigned> counter{0};
  std::random_device rd;
  temp_ = final_.parent_path() /
          ("." + final_.filename().string() + ".download-" + std::to_string(getpid()) + "-" +
           std::to_string(counter++) + "-" + std::to_string(rd() % 100000));
}

StagedFile::~StagedFile() {
  if (!committed_) {
    std::error_code ec;
    fs::remove(temp_, ec);
  }
}

std::error_code StagedFile::Commit() {
  std::error_code ec;
  fs::rename(temp_, final_, ec);
  if (!ec) committed_ = true;
  return ec;
}

}  // namespace narvos::download
