// The product database connection of the batch object (setting Database)
// and Init.
#include <memory>
#include <string>

#include "engine/callengine.h"
#include "engine/costing/chiamata.h"
#include "engine/costing/chiamate_interno.h"
#include "engine/core/modulo.h"
#include "platform/causes.h"
#include "platform/db/db.h"

namespace narvos::engine {

// ---------------------------------------------------------------- connection object

namespace {

// A key set of a collection: its writes open the row's savepoint first.
class KeySetMotore final : public db::ForwardingKeySet {
 public:
  KeySetMotore(std::unique_ptr<db::KeySet> inner, ConnessioneMotore& conn)
      : ForwardingKeySet(std::move(inner)), conn_(conn) {}
  void Update() override {
    conn_.PrimaDiScrivere();
    ForwardingKeySet::Update();
  }
  void Delete() override {
    conn_.PrimaDiScrivere();
    ForwardingKeySet::Delete();
  }

 private:
  ConnessioneMotore& conn_;
};

}  // namespace

db::Connection& ConnessioneMotore::I() const {
  if (!inner_) {
    throw db::DbError(db::ErrorCode::kLostConnection, CaricaStringa(kTestoNessunaConnessione));
  }
  return *inner_;
}

void ConnessioneMotore::PrimaDiScrivere() {
  if (chunk_ != nullptr) chunk_->PrimaDiScrivere();
}

void ConnessioneMotore::SalvaGruppo(const std::function<bool()>& salva,
                                    const std::function<void()>& ripristina) {
  db::Connection& c = I();
  if (!c.FailureAbortsTransaction() || !c.InTransaction()) {
    try {
      salva();
    } catch (const db::DbError& e) {
      // A statement after the save that ended the transaction (the
      // contacts' look at the phone book's version) is refused: the caller
      // finds the transaction ended, as after the save itself.
      if (e.error_class() == db::ErrorClass::kLostConnection || !c.TransactionAborted()) throw;
    }
    // A SQLite file's transaction the database ended in one of the saves
    // took the saves before it along.
    if (c.TransactionAborted()) ripristina();
    return;
  }
  {
    db::Savepoint gruppo(c, "nv_gruppo");
    in_gruppo_ = true;
    bool fatto = false;
    try {
      fatto = salva();
    } catch (const db::DbError& e) {
      // A statement after a failed save fails at once; one that is not a
      // save (a look-up) reaches here.
      in_gruppo_ = false;
      if (e.error_class() == db::ErrorClass::kLostConnection || !c.TransactionAborted()) throw;
    } catch (...) {
      in_gruppo_ = false;
      throw;
    }
    in_gruppo_ = false;
    if (fatto && !c.TransactionAborted()) {
      gruppo.Release();
      return;
    }
    gruppo.RollbackTo();
  }
  ripristina();
  salva();
}

int64_t ConnessioneMotore::Execute(std::string_view sql, std::span<const db::Value> params) {
  db::Connection& c = I();
  RifiutaSeAbbandonato();
  PrimaDiScrivere();
  return c.Execute(sql, params);
}

std::unique_ptr<db::KeySet> ConnessioneMotore::OpenKeySet(std::string_view sql,
                                                          const db::KeySetOptions& options,
                                                          std::span<const db::Value> params) {
  return std::make_unique<KeySetMotore>(I().OpenKeySet(sql, options, params), *this);
}

void ConnessioneMotore::Rifiutata() const {
  throw db::DbError(db::ErrorCode::kTimeout,
                    attese_->Abbandonata() == ControlloAttese::Abbandono::kFermo
                        ? "salvataggio interrotto dalla richiesta di fermare l'elaborazione "
                          "mentre attendeva un blocco tenuto da un altro programma"
                        : "tempo del tentativo di salvataggio esaurito in attesa di un blocco "
                          "tenuto da un altro programma");
}

// ---------------------------------------------------------------- waits

bool ControlloAttese::DaAbbandonare() {
  if (fermo_.load(std::memory_order_relaxed) || (fermo_esterno_ && fermo_esterno_())) {
    Segna(Abbandono::kFermo);
    return true;
  }
  const int64_t scadenza = scadenza_ns_.load(std::memory_order_relaxed);
  if (scadenza != 0 &&
      std::chrono::steady_clock::now().time_since_epoch().count() >= scadenza) {
    Segna(Abbandono::kTempo);
    return true;
  }
  return false;
}

void ControlloAttese::IniziaTentativo(int secondi) {
  if (livello_++ > 0) return;
  abbandono_.store(0, std::memory_order_relaxed);
  const auto fine = std::chrono::steady_clock::now() + std::chrono::seconds(secondi);
  scadenza_ns_.store(secondi > 0 ? fine.time_since_epoch().count() : 0,
                     std::memory_order_relaxed);
}

void ControlloAttese::FineTentativo() {
  if (--livello_ > 0) return;
  scadenza_ns_.store(0, std::memory_order_relaxed);
}

void ConnessioneMotore::CreateTable(std::string_view table,
                                    std::span<const db::ColumnInfo> columns) {
  db::Connection& c = I();
  PrimaDiScrivere();
  c.CreateTable(table, columns);
}
void ConnessioneMotore::RenameTable(std::string_view from, std::string_view to) {
  db::Connection& c = I();
  PrimaDiScrivere();
  c.RenameTable(from, to);
}
void ConnessioneMotore::DropTable(std::string_view table) {
  db::Connection& c = I();
  PrimaDiScrivere();
  c.DropTable(table);
}
void ConnessioneMotore::AddColumn(std::string_view table, const db::ColumnInfo& column) {
  db::Connection& c = I();
  PrimaDiScrivere();
  c.AddColumn(table, column);
}
int64_t ConnessioneMotore::MakeTable(std::string_view new_table, std::string_view select_sql,
                                     std::span<const db::Value> params) {
  db::Connection& c = I();
  PrimaDiScrivere();
  return c.MakeTable(new_table, select_sql, params);
}

// ---------------------------------------------------------------- connection

db::Connection* clsChiamate::Connection() const {
  return motore_->Aperta() ? conn_.get() : nullptr;
}

std::string clsChiamate::TestoConnessione() const {
  if (tipo_db_ == dbAccess) return db::AccessConnectionText(database_);
  // "DSN=name;" and, with a login, "UID=login;PWD=password;".
  return db::DsnConnectionText(database_, user_, pwd_) + ";";
}

void clsChiamate::Database(std::string v) {
  database_ = std::move(v);
  ApriConnessione();
}

void clsChiamate::ApriConnessione() {
  if (database_.empty()) {
    motore_->Rilascia();
    mb_conn_aperta_ = false;
    return;
  }
  motore_->Rilascia();
  db::OpenOptions open;
  open.query_timeout_seconds = LeggiQueryTimeout();
  open.wal = true;
  if (options_.busy_timeout_ms) open.busy_timeout_ms = *options_.busy_timeout_ms;
  std::string causa;
  try {
    std::unique_ptr<db::Connection> c = db::Open(TestoConnessione(), open);
    if (options_.connection_filter) c = options_.connection_filter(std::move(c));
    motore_->Sostituisci(std::move(c));
    mb_conn_aperta_ = true;
    return;
  } catch (const std::exception& e) {
    motore_->Rilascia();
    mb_conn_aperta_ = false;
    // The data layer's cause: what went wrong, the file or data source, and
    // the driver's own text (never the password).
    causa = DescribeError(e);
  }
  ApplicaRegolaErrore(this,
                      ErroreMotore(kErrAperturaDsn, "clsChiamate.Database",
                                   CaricaStringa(kTestoAperturaDsn) + database_ + ": " + causa));
}


void clsChiamate::Init(std::string vsDsn) {
  errore_.clear();
  try {
    Database(std::move(vsDsn));
    auto chiamata = std::make_shared<clsChiamata>();
    chiamata->Chiamate(this);
    mo_chiamata_ = std::move(chiamata);
    operation_ = std::string(kOperationLibreria);
    // The single call writes no totals: its load takes no lock on the
    // database, so it runs beside a costing run.
    cache_senza_blocco_ = true;
    Cache();
  } catch (const ErroreMotore& e) {
    errore_ = e.Description();
  } catch (const std::exception& e) {
    errore_ = e.what();
  }
  cache_senza_blocco_ = false;
}

}  // namespace narvos::engine
