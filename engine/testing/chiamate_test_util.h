// Test support for the batch run: a temporary product database with the call
// table, rows inserted by column name, and a listener that records events.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/callengine.h"
#include "platform/db/db.h"
#include "platform/db/forwarding_connection.h"
#include "platform/test_support.h"

namespace narvos::engine::testing {

// A temporary folder removed with the object.
using CartellaTemp = ::narvos::testing::TempDir;

// The call table as the engine reads and writes it.
inline std::vector<db::ColumnInfo> ColonneChiamate() {
  using T = db::ColumnType;
  auto col = [](const char* n, T t, int size = 0) {
    db::ColumnInfo c;
    c.name = n;
    c.type = t;
    c.size = size;
    c.primary_key = t == T::kCounter;
    c.nullable = t != T::kCounter;
    return c;
  };
  return {
      col("lPKId", T::kCounter),           col("dData", T::kDateTime),
      col("sGiorno_c", T::kText, 3),       col("dOra", T::kDateTime),
      col("sFasciaOraria_c", T::kText, 8), col("dRisposta", T::kDateTime),
      col("dDurata", T::kDateTime),        col("dTempoComp", T::kDateTime),
      col("cTariffa_c", T::kCurrency),     col("lScatti", T::kLong),
      col("cCosto1_c", T::kCurrency),      col("cCosto2_c", T::kCurrency),
      col("cDifferenza_c", T::kCurrency),  col("rDifferenzaPerc_c", T::kSingle),
      col("sCarrier1_c", T::kText, 50),    col("sCarrier2_c", T::kText, 50),
      col("sCommessa", T::kText, 50),      col("sSito", T::kText, 10),
      col("sReparto_c", T::kText, 50),     col("sCentroDiCosto_c", T::kText, 50),
      col("sDerivato", T::kText, 20),      col("sNomeDerivato_c", T::kText, 50),
      col("sTipo", T::kText, 1),           col("sLinea", T::kText, 10),
      col("iStato", T::kShort),            col("sTipoDestinazione_c", T::kText, 6),
      col("sNumero", T::kText, 30),        col("sNome_c", T::kText, 50),
      col("sNazione_c", T::kText, 6),      col("sArea_c", T::kText, 6),
      col("sEsitoChiamata_c", T::kText, 20), col("sCampo1", T::kText, 50),
      col("sCampo2", T::kText, 50),        col("sCampo3", T::kText, 50),
      col("sCampo4", T::kText, 50),        col("cCostoAccesso_c", T::kCurrency),
  };
}

// Creates a product database file with the call table and returns its path.
inline std::string CreaDatabase(const CartellaTemp& dir, const std::string& name = "Narvos2000.mdb") {
  std::string path = (dir / name).string();
  db::OpenOptions o;
  o.wal = true;
  auto conn = db::CreateSqliteFile(path, o);
  auto cols = ColonneChiamate();
  conn->CreateTable("Chiamate", cols);
  conn->Close();
  return path;
}

using Riga = std::map<std::string, db::Value>;

// Inserts one call row (columns by name) and returns its key.
inline int64_t InserisciRiga(db::Connection& conn, const Riga& riga) {
  std::string cols, marks;
  std::vector<db::Value> params;
  for (const auto& [name, value] : riga) {
    if (!cols.empty()) {
      cols += ", ";
      marks += ", ";
    }
    cols += name;
    marks += "?";
    params.push_back(value);
  }
  std::string sql = riga.empty() ? "INSERT INTO Chiamate DEFAULT VALUES"
                                 : "INSERT INTO Chiamate (" + cols + ") VALUES (" + marks + ")";
  conn.Execute(sql, params);
  return conn.LastInsertId();
}

// Reads one column of the row with key `id`.
inline db::Value LeggiColonna(db::Connection& conn, int64_t id, const std::string& col) {
  db::Value key(id);
  auto v = conn.QueryScalar("SELECT " + col + " FROM Chiamate WHERE lPKId = ?",
                            std::span<const db::Value>(&key, 1));
  return v ? *v : db::Value();
}

inline std::unique_ptr<db::Connection> Apri(const std::string& path) {
  db::OpenOptions o;
  o.wal = true;
  o.busy_timeout_ms = 50;
  return db::OpenSqliteFile(path, o);
}

// Rows costed with no write lock held: a chunk trace that, at the start of
// each row, asks `altro` for the write lock (at once, or not at all within
// its busy time-out) and counts the rows and those that found it free.
struct RigheSenzaLock {
  int righe = 0, libere = 0;
  std::function<void(std::string_view)> Traccia(db::Connection& altro) {
    return [this, &altro](std::string_view passo) {
      if (passo != "InizioRiga") return;
      ++righe;
      try {
        altro.Begin();
        altro.Rollback();
        ++libere;
      } catch (const db::DbError&) {
      }
    };
  }
};

// Records every event in order as text.
class Registratore : public ChiamateListener {
 public:
  std::vector<std::string> eventi;
  std::vector<std::pair<int32_t, int32_t>> progressi;
  std::vector<int16_t> tentativi;
  int done = 0;
  std::function<void(int32_t)> on_progress;
  std::function<void(int16_t)> on_save_error;

  // Whether the handler says it reads the call (a run keeps a copy of each
  // call for its event only then).
  bool legge_la_chiamata = true;
  bool LeggeLaChiamata() const override { return legge_la_chiamata; }

  void ProgressChange(int32_t& fatte, int32_t& totale) override {
    progressi.emplace_back(fatte, totale);
    eventi.push_back("ProgressChange " + std::to_string(fatte) + "/" + std::to_string(totale));
    if (on_progress) on_progress(fatte);
  }
  void Done() override {
    ++done;
    eventi.push_back("Done");
  }
  void SaveDataError(int16_t& t, std::string& d, int16_t& c) override {
    tentativi.push_back(t);
    eventi.push_back("SaveDataError " + std::to_string(t) + " '" + d + "' " + std::to_string(c));
    if (on_save_error) on_save_error(t);
  }
};

// Options for tests: no real waits, a short busy wait, no key store.
inline EngineOptions OpzioniProva(int* attese = nullptr) {
  EngineOptions o;
  o.wait = [attese](std::chrono::milliseconds) {
    if (attese != nullptr) ++*attese;
  };
  o.busy_timeout_ms = 50;
  o.query_timeout_seconds = 0;
  return o;
}

}  // namespace narvos::engine::testing

namespace narvos::engine::testing {

// A key set that forwards to another and can fail its Update: `guasto`
// decides for each Update (by the row's key) whether to throw instead.
class KeySetGuasto : public db::ForwardingKeySet {
 public:
  KeySetGuasto(std::unique_ptr<db::KeySet> inner, std::function<void(int64_t)> guasto)
      : ForwardingKeySet(std::move(inner)), guasto_(std::move(guasto)) {}
  void Update() override {
    if (guasto_) guasto_(inner().CurrentKey());
    ForwardingKeySet::Update();
  }
  // Rows written again or together by key fail as their Update would.
  void Rewrite(int64_t key, std::span<const int> columns, std::span<const db::Value> values,
               db::RowVersion version) override {
    if (guasto_) guasto_(key);
    ForwardingKeySet::Rewrite(key, columns, values, version);
  }
  int64_t RewriteByKey(std::span<const int64_t> keys, std::span<const int> columns,
                       std::span<db::Value> values,
                       std::span<const db::RowVersion> versions) override {
    if (guasto_) {
      for (int64_t k : keys) guasto_(k);
    }
    return ForwardingKeySet::RewriteByKey(keys, columns, values, versions);
  }

 private:
  std::function<void(int64_t)> guasto_;
};

// A connection that forwards to another and hands out KeySetGuasto.
class ConnessioneGuasta : public db::ForwardingConnection {
 public:
  ConnessioneGuasta(std::unique_ptr<db::Connection> inner, std::function<void(int64_t)> guasto)
      : ForwardingConnection(std::move(inner)), guasto_(std::move(guasto)) {}
  std::unique_ptr<db::KeySet> OpenKeySet(std::string_view sql, const db::KeySetOptions& o,
                                         std::span<const db::Value> p) override {
    return std::make_unique<KeySetGuasto>(inner().OpenKeySet(sql, o, p), guasto_);
  }

 private:
  std::function<void(int64_t)> guasto_;
};

// A connection whose key sets call `guasto` when a chunk starts
// (ForgetRowsReadIfChanged, the first thing a chunk asks of its selection
// once its transaction has begun), which may throw there.
class ConnessioneGuastaAllInizio : public db::ForwardingConnection {
 public:
  ConnessioneGuastaAllInizio(std::unique_ptr<db::Connection> inner, std::function<void()> guasto)
      : ForwardingConnection(std::move(inner)), guasto_(std::move(guasto)) {}
  std::unique_ptr<db::KeySet> OpenKeySet(std::string_view sql, const db::KeySetOptions& o,
                                         std::span<const db::Value> p) override {
    return std::make_unique<Selezione>(inner().OpenKeySet(sql, o, p), guasto_);
  }

 private:
  class Selezione : public db::ForwardingKeySet {
   public:
    Selezione(std::unique_ptr<db::KeySet> inner, const std::function<void()>& guasto)
        : ForwardingKeySet(std::move(inner)), guasto_(guasto) {}
    void ForgetRowsReadIfChanged() override {
      guasto_();
      ForwardingKeySet::ForgetRowsReadIfChanged();
    }

   private:
    const std::function<void()>& guasto_;
  };
  std::function<void()> guasto_;
};

// A connection that counts the writes to `tabelle` (INSERT, UPDATE, DELETE
// naming one of them) that ran, by whether a transaction was open on the
// connection when they did.
class ScrittureVigilate : public db::ForwardingConnection {
 public:
  struct Conteggio {
    int64_t righe = 0;   // outside any transaction
    int64_t dentro = 0;  // inside one
  };
  ScrittureVigilate(std::unique_ptr<db::Connection> inner, std::vector<std::string> tabelle,
                    Conteggio& conteggio)
      : ForwardingConnection(std::move(inner)), tabelle_(std::move(tabelle)), conteggio_(conteggio) {}
  int64_t Execute(std::string_view sql, std::span<const db::Value> params) override {
    const bool vigilata = Vigilata(sql);
    const bool dentro = inner().InTransaction();
    const int64_t n = ForwardingConnection::Execute(sql, params);
    if (vigilata) ++(dentro ? conteggio_.dentro : conteggio_.righe);
    return n;
  }

 private:
  bool Vigilata(std::string_view sql) const {
    const std::string testo = UpperCase(sql);
    const size_t inizio = testo.find_first_not_of(" \t\r\n");
    if (inizio == std::string::npos) return false;
    const std::string_view verbo = std::string_view(testo).substr(inizio);
    if (!verbo.starts_with("INSERT") && !verbo.starts_with("UPDATE") &&
        !verbo.starts_with("DELETE")) {
      return false;
    }
    for (const std::string& tabella : tabelle_) {
      const std::string t = UpperCase(tabella);
      if (testo.find(" " + t + " ") != std::string::npos ||
          testo.find(" " + t + "(") != std::string::npos) {
        return true;
      }
    }
    return false;
  }

  std::vector<std::string> tabelle_;
  Conteggio& conteggio_;
};

}  // namespace narvos::engine::testing
