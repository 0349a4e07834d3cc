// Job codes (table `Commesse`): a code keyed with a call attributes the call
// to a person or a job. Filed under code "¦" site, or the code alone when
// extended job codes are on.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "engine/core/collezione.h"
#include "platform/db/db.h"

namespace narvos::engine {

class clsCommessa {
 public:
  int32_t Status = 0;  // a `Stato` value, set by the job-code lookup of a call
  std::string Sito;
  int16_t Privacy = 0;
  std::string Key;
  std::string Codice;
  std::string Descrizione;
};

// The key of a job code: code "¦" site, or the code alone when `estese`.
std::string ChiaveCommessa(std::string_view codice, std::string_view sito, bool estese);

class clsCommesse {
 public:
  clsCommesse() = default;
  clsCommesse(const clsCommesse&) = delete;
  clsCommesse& operator=(const clsCommesse&) = delete;

  ContestoMotore* Chiamate() const { return chiamate_; }
  void SetChiamate(ContestoMotore* c) { chiamate_ = c; }
  db::Connection* Connection() const { return connection_; }
  void SetConnection(db::Connection* c) { connection_ = c; }
  // Re-reads the extended-job-code switch, then loads the table when
  // `viCacheType` is ctPreload (2).
  void Cache(int32_t viCacheType);
  std::shared_ptr<clsCommessa> GetCommessa() const { return nullptr; }
  // Null until the first Cache(2).
  Collezione<clsCommessa>* Commesse() { return commesse_.get(); }
  void SetCommesse(std::unique_ptr<Collezione<clsCommessa>> c) { commesse_ = std::move(c); }

 private:
  std::unique_ptr<Collezione<clsCommessa>> commesse_;
  db::Connection* connection_ = nullptr;
  int32_t cache_type_ = 0;
  ContestoMotore* chiamate_ = nullptr;
};

}  // namespace narvos::engine
