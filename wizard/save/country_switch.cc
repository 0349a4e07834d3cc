#include "wizard/save/country_switch.h"

#include <span>
#include <system_error>

#include "platform/causes.h"
#include "platform/ini.h"
#include "platform/paths.h"
#include "shared/main_settings.h"
#include "shared/registry_lib.h"
#include "wizard/carriers/elenco_carrier.h"
#include "wizard/carriers/nazione_area.h"
#include "wizard/carriers/verifica_listino.h"
#include "wizard/save/cleaning.h"
#include "wizard/save/save_common.h"
#include "wizard/save/working_copies_backup.h"
#include "wizard/util/utilities.h"

namespace narvos::wizard {

namespace fs = std::filesystem;

namespace {

constexpr const char* kPartnerCopiaListini = "Quillmarsh";
constexpr const char* kPrefissi = "Prefissi.mdb";

bool FileOrdinario(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

// How a table of the prefix database reaches the product database.
enum class Forma { kTesto, kNumero, kValore };
struct Colonna {
  const char* nome;
  Forma forma;
};
struct Tabella {
  const char* nome;
  std::vector<Colonna> colonne;
};

const std::vector<Tabella>& TabelleNazione() {
  static const std::vector<Tabella> tabelle = {
      {"Opzioni",
       {{"sSection", Forma::kTesto},
        {"sEntry", Forma::kTesto},
        {"sValue", Forma::kTesto},
        {"sDefault", Forma::kTesto}}},
      {"Destinazioni",
       {{"sNazione", Forma::kTesto},
        {"sArea", Forma::kTesto},
        {"sDescrizioneNaz", Forma::kTesto},
        {"sDescrizioneArea", Forma::kTesto},
        {"sTipo", Forma::kTesto},
        {"rLat", Forma::kNumero},
        {"rLong", Forma::kNumero}}},
      {"Calendario",
       {{"dData", Forma::kValore}, {"iGiorno", Forma::kValore}, {"iTipo", Forma::kValore}}},
      {"PrefissiInterconnessione", {{"sPrefisso", Forma::kTesto}, {"sDescrizione", Forma::kTesto}}},
  };
  return tabelle;
}

// The value written for `v`: the text form (the value joined to the empty
// text) for text columns; for coordinates the number the text stands for,
// Null staying Null since the empty text is no number.
db::Value Scritto(const db::Value& v, Forma forma) {
  switch (forma) {
    case Forma::kTesto:
      return db::Value(v.AsText());
    case Forma::kNumero:
      return v.IsNull() ? db::Value() : db::Value(v.AsDouble());
    case Forma::kValore:
      break;
  }
  return v;
}

// One table copied row by row; a refused row is passed over. An error of
// the read ends the table.
void CopiaTabella(db::Connection& product, db::Connection& prefissi, const Tabella& t) {
  std::string colonne, segnaposti;
  for (const Colonna& c : t.colonne) {
    if (!colonne.empty()) {
      colonne += ", ";
      segnaposti += ", ";
    }
    colonne += c.nome;
    segnaposti += "?";
  }
  const Rows righe = ReadRows(prefissi, "SELECT " + colonne + " FROM " + t.nome + " ORDER BY " +
                                            OrdineRighe(prefissi, t.nome));
  const std::string sql =
      std::string("INSERT INTO ") + t.nome + " (" + colonne + ") VALUES (" + segnaposti + ")";
  KeepingWhatRan(product, [&] {
    for (const auto& riga : righe.rows) {
      std::vector<db::Value> valori;
      for (size_t i = 0; i < t.colonne.size(); ++i) {
        valori.push_back(Scritto(riga[i], t.colonne[i].forma));
      }
      TryExecute(product, sql, valori);
    }
  });
}

bool PartnerCopiaListini() { return bOEM() && NomeOEM(kPartnerCopiaListini); }

// Why the country could not be recorded in the settings file `file`.
std::string NazioneNonScritta(const fs::path& file, const std::error_code& ec) {
  return "impossibile scrivere la nazione nel file delle impostazioni " + file.string() + ": " +
         DescribeError(ec, file.string());
}

// Runs `passi` on the save's transaction, or without one on a transaction
// of its own in memory, confirmed at the end.
template <typename F>
decltype(auto) ConTransazione(TransazioneFile* transazione, F&& passi) {
  if (transazione != nullptr) return passi(*transazione);
  TransazioneFile locale{fs::path()};
  struct Conferma {
    TransazioneFile& t;
    ~Conferma() { t.Conferma(); }
  } conferma{locale};
  return passi(locale);
}

// A file of the country's folder copied into the program folder: written
// whole beside the one it replaces, with that one's mode.
std::error_code CopiaNelProgramma(const fs::path& da, const fs::path& a, TransazioneFile& t) {
  return t.Scrivi(
      a, [&](const fs::path& nuovo) { return CopiaAlPostoDi(da, nuovo, a); },
      paths::MatchPattern("*.mdb", a.filename().string()));
}

// `Nazione` in Narvos2000.ini: the file as the profile functions would
// write it, written whole through the transaction. Why it could not be.
std::optional<std::string> ScriviNazione(const DatiCambioNazione& dati, TransazioneFile& t) {
  const ini::Change cambio =
      ini::Change::Set(main_settings::kSection, main_settings::kNazione, dati.nazione_scelta);
  std::string testo;
  mode_t modo = paths::kKeepMode;
  std::error_code ec;
  if (!ini::RenderProfileStrings(dati.ini_principale, std::span(&cambio, 1), &testo, &modo, {},
                                 &ec)) {
    // Nothing to change, or a file that cannot be written.
    if (!ec) return std::nullopt;
    return NazioneNonScritta(dati.ini_principale, ec);
  }
  // Through a link, the file it leads to, as the profile functions write it.
  const fs::path file = paths::ResolveLinks(paths::ResolvePathNoCase(dati.ini_principale));
  ec = t.Scrivi(
      file,
      [&](const fs::path& nuovo) {
        const std::error_code e =
            paths::AtomicWriteFile(nuovo, testo, modo, paths::Existing::kCreateNew);
        if (!e && modo == paths::kKeepMode) ModoDelSostituito(file, nuovo);
        return e;
      },
      false);
  if (ec) return NazioneNonScritta(file, ec);
  return std::nullopt;
}

}  // namespace

bool CambioNazioneRichiesto(const Texts& texts, bool nuovo_sito, std::string_view nazione_scelta,
                            std::string_view nazione_sito) {
  return texts.Load(kTestoEdizione) == "2" &&
         (nuovo_sito || !StessaNazione(nazione_scelta, nazione_sito));
}

std::optional<std::string> VerificaCartellaNazione(const DatiCambioNazione& dati,
                                                   const Texts& texts) {
  const std::optional<fs::path> cartella =
      CartellaNazione(dati.program_folder, dati.nazione_scelta);
  bool valida = false;
  std::error_code ec;
  if (cartella && fs::is_directory(*cartella, ec)) {
    const fs::path prefissi = paths::ResolveNoCase(*cartella, kPrefissi);
    try {
      if (FileOrdinario(prefissi)) {
        auto conn = ApriSolaLettura(prefissi);
        valida = conn->TableExists("Destinazioni");
        conn->Close();
      }
    } catch (const std::exception&) {
      valida = false;
    }
  }
  if (valida) return std::nullopt;
  // The folder looked for; a name that names none shows as it was given.
  const std::string nome =
      cartella ? cartella->string()
               : (paths::ResolveNoCase(dati.program_folder, "International") / dati.nazione_scelta)
                     .string();
  const std::string testo = texts.Load(kTestoNazioneNonValida);
  const size_t segnaposto = testo.find("%1");
  if (segnaposto == std::string::npos) return testo + nome;
  return testo.substr(0, segnaposto) + nome + testo.substr(segnaposto + 2);
}

EsitoPreparazione PreparaCambioNazione(const DatiCambioNazione& dati, const Texts& texts,
                                       TransazioneFile* transazione) {
  EsitoPreparazione esito;
  if (dati.nazione_sito.empty()) return esito;
  const bool partner = PartnerCopiaListini();
  const std::optional<fs::path> cartella =
      CartellaNazione(dati.program_folder, dati.nazione_scelta);
  // Taken away only once its backup is there; with the partner a price list
  // the new country delivers again stays, to be copied over.
  const auto listino = [](const fs::path& file) { return VerificaDatabaseCarrier(file); };
  const auto rimuovi = [&](const std::string& nome) {
    return !(partner && cartella && FileOrdinario(paths::ResolveNoCase(*cartella, nome)));
  };
  ConTransazione(transazione, [&](TransazioneFile& t) {
    for (const FileSalvato& f : SalvaInBackcarr(
             dati.program_folder, CartellaBackcarr(dati.work_dir, t), t, listino, rimuovi)) {
      if (f.copiato) esito.salvati.push_back(f.nome);
      if (f.rimosso) esito.rimossi.push_back(f.nome);
    }
    t.Togli(paths::ResolveNoCase(dati.program_folder, kPrefissi),
            TransazioneFile::Categoria::kConfigurazione);
    const fs::path prova =
        paths::ResolveNoCase(dati.program_folder, texts.Load(kTestoArchivioDiProva));
    if (FileOrdinario(prova)) t.Togli(prova, TransazioneFile::Categoria::kConfigurazione);
  });
  return esito;
}

std::optional<std::string> CaricaDatiNazione(db::Connection& product, const DatiCambioNazione& dati,
                                             TransazioneFile* transazione) {
  bool errore_pendente = false;
  std::optional<std::string> nazione_non_scritta;
  const std::optional<fs::path> cartella =
      CartellaNazione(dati.program_folder, dati.nazione_scelta);
  ConTransazione(transazione, [&](TransazioneFile& t) {
    for (const paths::DirEntry& entry :
         cartella ? paths::ListDirNoCase(*cartella) : std::vector<paths::DirEntry>()) {
      if (!entry.is_regular) continue;
      if (CopiaNelProgramma(*cartella / entry.name,
                            paths::ResolveNoCase(dati.program_folder, entry.name), t)) {
        errore_pendente = true;
      }
    }
    std::unique_ptr<db::Connection> prefissi;
    try {
      prefissi = ApriSolaLettura(paths::ResolveNoCase(dati.program_folder, kPrefissi));
    } catch (const std::exception&) {
      errore_pendente = true;
    }
    for (const Tabella& tabella : TabelleNazione()) {
      // A failure still pending when a table's turn comes skips it.
      if (prefissi != nullptr && !errore_pendente) {
        try {
          CopiaTabella(product, *prefissi, tabella);
        } catch (const std::exception&) {
        }
      }
      errore_pendente = false;
    }
    if (prefissi != nullptr) prefissi->Close();
    nazione_non_scritta = ScriviNazione(dati, t);
  });
  return nazione_non_scritta;
}

std::optional<std::string> CambiaNazione(db::Connection& product, int tipo_sessione,
                                         const DatiCambioNazione& dati, const Texts& texts,
                                         TransazioneFile* transazione) {
  // Each step whatever the one before it did; only the country not recorded
  // in the settings file fails the switch.
  const auto passa_oltre = [](const auto& passo) {
    try {
      passo();
    } catch (...) {
    }
  };
  passa_oltre([&] { db::Isolated(product, [&] { SvuotaTabelleNarvos(product, tipo_sessione); }); });
  passa_oltre([&] { PreparaCambioNazione(dati, texts, transazione); });
  std::optional<std::string> errore;
  try {
    errore = CaricaDatiNazione(product, dati, transazione);
  } catch (const std::exception& e) {
    errore = DescribeError(e);
  }
  return errore;
}

}  // namespace narvos::wizard
