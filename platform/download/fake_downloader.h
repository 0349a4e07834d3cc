// A scripted download component for tests of the pages that use one: answers
// come from a table keyed by address, what was asked is recorded, and
// archives are unpacked for real (UnpackZip) unless a failure is scripted.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "platform/download/downloader.h"

namespace narvos::download::testing {

class FakeDownloader : public Downloader {
 public:
  struct Answer {
    enum class Kind { kOk, kFail, kInterrupt };
    Kind kind = Kind::kOk;
    std::string body;   // a listing's text (read as ParseListing reads it) or a file's bytes
    std::string error;  // UltimoErrore of kFail

    static Answer Ok(std::string body) { return {Kind::kOk, std::move(body), {}}; }
    static Answer Fail(std::string error) { return {Kind::kFail, {}, std::move(error)}; }
    static Answer Interrupt() { return {Kind::kInterrupt, {}, {}}; }
  };

  // The answer for a listing of "<address>/<folder>/" (ListingAddress) or a
  // download of a remote path. An address without an answer fails as a 404.
  void SetAnswer(const std::string& address, Answer answer) {
    answers_[address] = std::move(answer);
  }
  static std::string ListingAddress(std::string_view address, std::string_view folder);
  // Makes every later Decomprimi fail with `error`.
  void FailUnpack(std::string error) { unpack_error_ = std::move(error); }

  // What was asked, in order: "Titolo <text>", "ElencaCartella <address>|<folder>",
  // "ScaricaFile <remote>|<local>", "Decomprimi <archive>|<folder>".
  const std::vector<std::string>& calls() const { return calls_; }

  std::int32_t NumeroFile() const override { return static_cast<std::int32_t>(names_.size()); }
  bool Interrotto() const override { return interrotto_; }
  void Titolo(std::string_view title) override;
  std::string Titolo() const override { return titolo_; }
  std::string UltimoErrore() const override { return errore_; }
  bool ElencaCartella(std::string_view address, std::string_view folder) override;
  std::string NomeFile(std::int32_t index) const override;
  bool ScaricaFile(std::string_view remote_path, const std::filesystem::path& local_path) override;
  bool Decomprimi(const std::filesystem::path& archive,
                  const std::filesystem::path& folder) override;
  // The listener is called once per listing or download, before its answer;
  // returning false interrupts the operation as the real one does.
  void SetListener(TransferListener* listener) override { listener_ = listener; }

 private:
  // The scripted answer for `address`, with Kind::kInterrupt when the listener
  // interrupts.
  Answer Lookup(const std::string& address);

  std::map<std::string, Answer> answers_;
  std::string unpack_error_;
  std::vector<std::string> calls_;
  std::vector<std::string> names_;
  std::string titolo_;
  std::string errore_;
  bool interrotto_ = false;
  TransferListener* listener_ = nullptr;
};

}  // namespace narvos::download::testing
