#include "platform/download/fake_downloader.h"

#include <fstream>

#include "platform/causes.h"
#include "platform/download/zip_unpack.h"

namespace narvos::download::testing {
namespace fs = std::filesystem;

std::string FakeDownloader::ListingAddress(std::string_view address, std::string_view folder) {
  std::string url(address);
  url += '/';
  if (!folder.empty()) url += std::string(folder) + "/";
  return url;
}

void FakeDownloader::Titolo(std::string_view title) {
  titolo_ = title;
  calls_.push_back("Titolo " + titolo_);
}

FakeDownloader::Answer FakeDownloader::Lookup(const std::string& address) {
  interrotto_ = false;
  errore_.clear();
  const auto it = answers_.find(address);
  Answer answer = it != answers_.end()
                      ? it->second
                      : Answer{Answer::Kind::kFail, "", JoinCause(HttpStatusCause(404), address, {})};
  if (answer.kind == Answer::Kind::kOk && listener_ != nullptr &&
      !listener_->Progress(titolo_, 0, answer.body.size())) {
    answer.kind = Answer::Kind::kInterrupt;
  }
  if (answer.kind == Answer::Kind::kInterrupt) interrotto_ = true;
  if (answer.kind == Answer::Kind::kFail) errore_ = answer.error;
  return answer;
}

bool FakeDownloader::ElencaCartella(std::string_view address, std::string_view folder) {
  calls_.push_back("ElencaCartella " + std::string(address) + "|" + std::string(folder));
  names_.clear();
  const Answer answer = Lookup(ListingAddress(address, folder));
  if (answer.kind == Answer::Kind::kOk) names_ = ParseListing(answer.body);
  return answer.kind != Answer::Kind::kFail;
}

std::string FakeDownloader::NomeFile(std::int32_t index) const {
  if (index < 1 || index > NumeroFile()) return {};
  return names_[static_cast<size_t>(index - 1)];
}

bool FakeDownloader::ScaricaFile(std::string_view remote_path, const fs::path& local_path) {
  calls_.push_back("ScaricaFile " + std::string(remote_path) + "|" + local_path.string());
  const Answer answer = Lookup(std::string(remote_path));
  if (answer.kind != Answer::Kind::kOk) return answer.kind == Answer::Kind::kInterrupt;
  const fs::path tmp = local_path.parent_path() / ("." + local_path.filename().string() + ".fake");
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out.write(answer.body.data(), static_cast<std::streamsize>(answer.body.size()));
    if (!out.flush()) {
      errore_ = JoinCause("impossibile scrivere il file", local_path.string(), {});
      return false;
    }
  }
  std::error_code ec;
  fs::rename(tmp, local_path, ec);
  if (ec) {
    fs::remove(tmp, ec);
    errore_ = DescribeError(ec, local_path.string());
    return false;
  }
  return true;
}

bool FakeDownloader::Decomprimi(const fs::path& archive, const fs::path& folder) {
  calls_.push_back("Decomprimi " + archive.string() + "|" + folder.string());
  interrotto_ = false;
  errore_.clear();
  if (!unpack_error_.empty()) {
    errore_ = unpack_error_;
    return false;
  }
  return UnpackZip(archive, folder, &errore_);
}

}  // namespace narvos::download::testing
