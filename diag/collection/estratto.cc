#include "diag/collection/estratto.h"

#include <sys/stat.h>

#include <array>
#include <string>

#include "diag/collection/cartelle.h"
#include "diag/collection/copie.h"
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

// SQLite's primary result codes of a full disk and of a failed read or
// write, and the extended ones of a failed read.
constexpr int kSqliteIoErr = 10;
constexpr int kSqliteFull = 13;
constexpr int kSqliteIoErrRead = 266;
constexpr int kSqliteIoErrShortRead = 522;

// Whether `e`, raised by the connection to the product database while a
// make-table fills the extract, is about writing: the connection only
// reads its own file, so what it failed to write is the extract.
bool ScritturaFallita(const db::DbError& e) {
  const int codice = e.native_code();
  if ((codice & 0xff) == kSqliteFull) return true;
  return (codice & 0xff) == kSqliteIoErr && codice != kSqliteIoErrRead &&
         codice != kSqliteIoErrShortRead;
}

// `testo` naming `dopo` where it names the file `prima` as "(prima)".
std::string NominaAltroFile(std::string testo, const std::string& prima, const std::string& dopo) {
  const std::string cercato = "(" + prima + ")";
  if (const size_t at = testo.find(cercato); at != std::string::npos) {
    testo.replace(at, cercato.size(), "(" + dopo + ")");
  }
  return testo;
}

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
  // The copy holds the product database's rows: no more readable than it,
  // as it lies.
  mode_t modo = paths::kOwnerOnly;
  CartellaAperta cartella;
  struct stat st;
  if (!ApriCartella(database.parent_path(), &cartella) &&
      fstatat(cartella.fd(), database.filename().c_str(), &st, 0) == 0) {
    modo = ModoDellaCopia(cartella.fd(), st.st_mode);
  }
  try {
    db::CreateSqliteFile(copia.string())->Close();
  } catch (const db::DbError& e) {
    fallita(DescribeError(e));
    return;
  }
  if (chmod(copia.c_str(), modo) != 0) {
    fallita(DescribeError(std::error_code(errno, std::generic_category()), copia.string()));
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
      c.Errore(stato, ScritturaFallita(e)
                          ? NominaAltroFile(DescribeError(e), FullPathName(database.string()),
                                            copia.string())
                          : DescribeError(e));
    }
    c.Cedi();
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
  for (const auto& e : paths::ListMatching(c.cartella, "*.mdb")) {
    if (e.is_directory) continue;
    const std::string stato = c.Testo(kTestoCompattazione) + e.name;
    c.Stato(stato);
    // Compacted where it lies (VACUUM): the file keeps its mode, never
    // the mode SQLite gives a file it makes.
    const fs::path file = c.cartella / e.name;
    try {
      auto conn = db::OpenSqliteFile(file.string());
      conn->Execute("VACUUM");
      conn->Close();
    } catch (const db::DbError& err) {
      c.Errore(stato, DescribeError(err));
    }
    c.Cedi();
  }
}

}  // namespace narvos::diag
