// The product database connection of the batch object (setting Database)
// and Init.
#include <memory>
#include <string>

#include "engine/callengine.h"
#include "engine/chiamata.h"
#include "engine/chiamate_interno.h"
#include "platform/db.h"

namespace narvos::engine {

// ---------------------------------------------------------------- connection

std::string clsChiamate::TestoConnessione() const {
  // Access databases get a file-based connection text; every other database type goes through a
  // DSN.
  if (tipo_db_ == dbAccess) return db::AccessConnectionText(database_);
  // "DSN=name;" and, with a login, "UID=login;PWD=password;".
  return db::DsnConnectionText(database_, user_, pwd_) + ";";
}

// Setting the database reopens the connection at once, and an empty name just closes it.
void clsChiamate::Database(std::string v) {
  database_ = std::move(v);
  ApriConnessione();
}

void clsChiamate::ApriConnessione() {
  if (database_.empty()) {
    conn_.reset();
    mb_conn_aperta_ = false;
    return;
  }
  // The old connection is dropped before the new one is opened, so a failed open leaves no
  // connection and mb_conn_aperta_ false, and the error is passed to ApplicaRegolaErrore instead
  // of the caught exception.
  conn_.reset();
  db::OpenOptions open;
  open.query_timeout_seconds = LeggiQueryTimeout();
  open.wal = true;
  if (options_.busy_timeout_ms) open.busy_timeout_ms = *options_.busy_timeout_ms;
  try {
    conn_ = db::Open(TestoConnessione(), open);
    // The optional filter may wrap or replace the opened connection before it counts as open.
    if (options_.connection_filter) conn_ = options_.connection_filter(std::move(conn_));
    mb_conn_aperta_ = true;
    return;
  } catch (const std::exception&) {
    conn_.reset();
    mb_conn_aperta_ = false;
  }
  ApplicaRegolaErrore(this, ErroreMotore(kErrAperturaDsn, "clsChiamate.Database",
                                         std::string(kTestoAperturaDsn) + database_));
}


void clsChiamate::Init(std::string vsDsn) {
  // Init reports failures through errore_ rather than throwing, so the old message is cleared
  // first and callers read errore_ afterwards.
  errore_.clear();
  try {
    Database(std::move(vsDsn));
    auto chiamata = std::make_shared<clsChiamata>();
    chiamata->Chiamate(this);
    // The call object is published only after it points back to this batch.
    mo_chiamata_ = std::move(chiamata);
    operation_ = std::string(kOperationLibreria);
    Cache();
  } catch (const ErroreMotore& e) {
    errore_ = e.Description();
  } catch (const std::exception& e) {
    errore_ = e.what();
  }
}

}  // namespace narvos::engine
