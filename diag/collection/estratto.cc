#include "diag/collection/estratto.h"

#include <array>
#include <string>

#include "diag/database/dump.h"
#include "platform/causes.h"
#include "platform/db/values.h"
#include "platform/paths.h"

namespace narvos::diag {

namespace fs = std::filesystem;

namespace {

// A path between double quotes, as the make-table's IN takes it (a quote
// inside written twice).
std::string TraVirgolette(const fs::path& path) {
  std::string out = "\"";
  for (char ch : path.string()) {
    out += ch;
    if (ch == '"') out += ch;
  }
  return out + "\"";
}

// A table name in brackets, or quoted when it holds a bracket.
std::string Tabella(const std::string& nome) {
  if (nome.find(']') != std::string::npos) return db::QuoteIdentifier(nome);
  return "[" + nome + "]";
}

struct TabellaRidotta {
  std::string_view nome;                       // lower case, as the names compare
  int testo;                                   // the status text after 709; 0: the name itself
  std::string_view select_prima, select_dopo;  // around "into <nome> in <copy>"
};
constexpr std::array<TabellaRidotta, 5> kRidotte = {{
    {"chiamate", 710, "select top 200 * into chiamate in ", " from chiamate order by lpkid desc"},
    {"eventi", 711, "select top 100 * into eventi in ", " from eventi order by lpkid desc"},
    {"scarti", 712, "select top 5000 * into scarti in ", " from scarti order by lpkid desc"},
    {"swing", 713, "select top 200 * into swing in ", " from swing order by lpkid"},
    {"rubrica", 0, "select * into rubrica in ", " from rubrica where lpkid=0"},
}};

bool Ridotta(std::string_view nome) {
  const std::string folded = FoldCase(nome);
  for (const auto& t : kRidotte) {
    if (folded == t.nome) return true;
  }
  return folded.starts_with("msys");
}

struct BloccoDump {
  std::string_view nome;
  std::string_view query;
};
constexpr std::array<BloccoDump, 9> kBlocchiDump = {{
    {"Opzioni", ""},
    {"Derivati", ""},
    {"Siti", ""},
    {"CarrierSiti", ""},
    {"Carrier", ""},
    {"Calendario", ""},
    {"Valute", ""},
    {"TimeZone", ""},
    {"Chiamate (last 100)", "SELECT TOP 100 * FROM CHIAMATE ORDER BY dData DESC, dOra DESC"},
}};

}  // namespace

void EstrattoAccess(Contesto& c, const fs::path& database) {
  const fs::path copia = c.cartella / kCopiaDatabase;
  const std::string creazione = std::string(kCopiaDatabase);
  // A new file: a price list copied under its name goes first, so the
  // copy is never made through it.
  if (std::error_code ec = paths::RemoveEntry(copia)) {
    c.Errore(creazione, DescribeError(ec, copia.string()));
    return;
  }
  // A copy that could not be filled at all is no extract: it goes, and the
  // report says why.
  auto fallita = [&](const std::string& causa) {
    c.Errore(creazione, causa);
    (void)paths::RemoveEntry(copia);
  };
  try {
    db::CreateSqliteFile(copia.string())->Close();
  } catch (const db::DbError& e) {
    fallita(DescribeError(e));
    return;
  }
  std::unique_ptr<db::Connection> sorgente;
  try {
    sorgente = db::OpenSqliteFile(database.string());
  } catch (const db::DbError& e) {
    fallita(DescribeError(e));
    return;
  }
  const std::string in = TraVirgolette(copia);
  auto esegui = [&](const std::string& stato, const std::string& sql) {
    c.Stato(stato);
    try {
      sorgente->Execute(sql);
    } catch (const db::DbError& e) {
      c.Errore(stato, DescribeError(e));
    }
    c.vista.ElaboraEventi();
  };
  std::vector<std::string> tabelle;
  try {
    tabelle = sorgente->Tables();
  } catch (const db::DbError& e) {
    c.Errore(creazione, DescribeError(e));
  }
  const std::string crea = c.Testo(kTestoCreazioneTabella);
  for (const std::string& nome : tabelle) {
    if (Ridotta(nome)) continue;
    esegui(crea + nome, "select * into " + Tabella(nome) + " in " + in + " from " + Tabella(nome));
  }
  for (const auto& t : kRidotte) {
    const std::string stato = crea + (t.testo ? c.Testo(t.testo) : std::string(t.nome));
    esegui(stato, std::string(t.select_prima) + in + std::string(t.select_dopo));
  }
}

void DumpSqlServer(Contesto& c, db::Connection& database) {
  Rapporto& r = c.rapporto;
  r.Riga();
  r.Riga();
  r.Riga();
  r.Riga("*********************** DATABASE DUMP ************************************");
  r.Riga();
  r.Riga();
  for (const auto& b : kBlocchiDump) {
    r.Testo(DumpTable(database, b.nome, b.query));
    r.Riga();
  }
}

void CompattaDatabase(Contesto& c) {
  const fs::path scratch = c.cartella / kFileCompattazione;
  for (const auto& e : paths::ListMatching(c.cartella, "*.mdb")) {
    if (e.is_directory || EqualsNoCase(e.name, kFileCompattazione)) continue;
    const std::string stato = c.Testo(kTestoCompattazione) + e.name;
    c.Stato(stato);
    const fs::path file = c.cartella / e.name;
    // The scratch file is made new by the compaction: a price list copied
    // under its name goes first.
    if (std::error_code ec = paths::RemoveEntry(scratch)) {
      c.Errore(stato, DescribeError(ec, scratch.string()));
      c.vista.ElaboraEventi();
      continue;
    }
    try {
      db::OpenOptions sola_lettura;
      sola_lettura.read_only = true;
      auto conn = db::OpenSqliteFile(file.string(), sola_lettura);
      conn->CompactInto(scratch.string());
      conn->Close();
      std::error_code ec;
      fs::rename(scratch, file, ec);
      if (ec) c.Errore(stato, DescribeError(ec, file.string()));
    } catch (const db::DbError& err) {
      c.Errore(stato, DescribeError(err));
    }
    (void)paths::RemoveEntry(scratch);
    c.vista.ElaboraEventi();
  }
}

}  // namespace narvos::diag
