// Loading of the carriers and their price-list databases (clsCarriers.Cache).
#include <filesystem>
#include <limits>

#include "engine/directory/anagrafica_valori.h"
#include "engine/reference/calendario.h"
#include "engine/reference/carrier.h"
#include "engine/reference/destinazioni.h"
#include "engine/core/lettura.h"
#include "engine/core/modulo.h"
#include "engine/reference/siti.h"
#include "platform/db/db.h"

namespace narvos::engine {

namespace {

// Offsets passed to NumeroErroreOggetto: the first four go to ApplicaRegolaErrore, while 1043 is
// thrown after the carrier loop.
constexpr int32_t kOffsetNessunaTariffa = 1027;
constexpr int32_t kOffsetFileMancante = 1028;
constexpr int32_t kOffsetFileNonIndicato = 1029;
constexpr int32_t kOffsetNessunCarrier = 1030;
constexpr int32_t kOffsetGruppoMancante = 1043;
// Upper end, in seconds, of the single price step given to every tariff when Listino has no
// duration columns.
constexpr int32_t kNoveNove = 999999999;

// Reads the columns of one `Listino` row with the conversions of the loader;
// a Null where the conversion cannot take one fails with the conversion's
// error number, naming the table, column and row.
class LettoreListino {
 public:
  // Keeps a reference to the cursor, which must outlive the reader; Riga has to be set for each
  // row before reading, so that failures name the right row.
  LettoreListino(const db::Cursor& rs, std::string file) : rs_(rs), file_(std::move(file)) {}
  void Riga(int64_t n) { riga_ = n; }

  // Looks the column up by name on every read; a missing column throws a DbError naming the
  // price-list file.
  db::Value Valore(const char* col) const {
    int i = rs_.ColumnIndex(col);
    if (i < 0) {
      throw db::DbError(db::ErrorCode::kNoSuchColumn,
                        std::string("Colonna ") + col + " assente nella tabella Listino di " + file_);
    }
    return rs_.Get(i);
  }
  std::string Testo(const char* col) const { return Valore(col).AsText(); }
  // A Null reads as 0; any other value goes through Corto.
  int16_t Intero(const char* col) const {
    db::Value v = Valore(col);
    if (v.IsNull()) return 0;
    return Corto(v.AsDouble(), col);
  }
  // `valore` rounded half to even as a 16-bit whole number; beyond the range
  // the load fails with an overflow naming the column and the row.
  int16_t Corto(double valore, const char* col) const {
    const double d = RoundHalfEven(valore);
    // Written as a negated range test so that NaN fails too. Example: 32766.5 rounds to 32766 and
    // passes, while 32767.5 rounds to 32768 and overflows.
    if (!(d >= std::numeric_limits<int16_t>::min() && d <= std::numeric_limits<int16_t>::max())) {
      Fallisci(kErrOverflowConversione, col, "Overflow");
    }
    return static_cast<int16_t>(d);
  }
  Currency Denaro(const char* col) const {
    db::Value v = Valore(col);
    // A Null amount reads as zero money; the negated test below also rejects NaN.
    if (v.IsNull()) return Currency();
    // Beyond the range of money (about 9.2E14) the load fails.
    constexpr double kLimite = 922337203685477.5807;
    const double d = v.AsDouble();
    if (!(d > -kLimite && d < kLimite)) Fallisci(kErrOverflowConversione, col, "Overflow");
    return v.AsCurrency();
  }
  Date Data(const char* col) const {
    db::Value v = Valore(col);
    // A Null date reads as the default Date.
    return v.IsNull() ? Date() : v.AsDate();
  }
  double Reale(const char* col) const {
    db::Value v = Valore(col);
    // Unlike Intero, a Null here is not read as 0: it fails as a type mismatch.
    if (v.IsNull()) Fallisci(kErrTipoNonCorrispondente, col);
    return v.AsDouble();
  }
  int32_t Lungo(const char* col) const {
    db::Value v = Valore(col);
    if (v.IsNull()) Fallisci(kErrUsoNonValidoNull, col);
    // Integer values are taken as they are; others are rounded half to even first, so 2.5 gives 2
    // and 3.5 gives 4.
    const double d = v.kind() == db::Value::Kind::kInteger ? static_cast<double>(v.AsInt())
                                                           : RoundHalfEven(v.AsDouble());
    if (!(d >= std::numeric_limits<int32_t>::min() && d <= std::numeric_limits<int32_t>::max())) {
      Fallisci(kErrOverflowConversione, col, "Overflow");
    }
    return static_cast<int32_t>(d);
  }

 private:
  [[noreturn]] void Fallisci(int32_t numero, const char* col,
                             const char* cosa = "Valore Null") const {
    throw ErroreMotore(numero, "clsCarriers.Cache",
                       std::string(cosa) + " nella colonna " + col +
                           " della tabella Listino (riga " + std::to_string(riga_) + ") di " +
                           file_);
  }
  const db::Cursor& rs_;
  std::string file_;
  int64_t riga_ = 0;
};

// True when Listino has a column named lDurataInizio in any letter case; any error while listing
// columns counts as absent. lDurataFine is then read with no check of its own.
bool HaColonnaDurate(db::Connection& conn) {
  try {
    for (const auto& c : conn.Columns("Listino")) {
      if (EqualsNoCase(c.name, "lDurataInizio")) return true;
    }
  } catch (...) {
  }
  return false;
}

// A destination-type word (string 23011 + i) as the comparison cache loaded
// it, else as the string table ships it.
std::string TipoDestinazione(size_t i) {
  if (!sTipiDestinazione[i].empty()) return sTipiDestinazione[i];
  return CaricaStringa(23011 + static_cast<int>(i));
}

bool FileEsiste(const std::string& path) {
  std::error_code ec;
  // The error_code overload makes a failing check return false instead of throwing; a directory
  // also gives false.
  return std::filesystem::is_regular_file(std::filesystem::path(path), ec);
}

}  // namespace

void clsCarriers::Cache(int32_t viCacheType, bool bConfronto) {
  // Only cache type 2 loads; Carriers survives earlier calls and is created only if absent.
  if (viCacheType != 2) return;
  if (!Carriers) Carriers = std::make_shared<Collezione<clsCarrier>>();

  std::vector<clsProprietaCarrier> lista;
  // Normal mode lists every Carrier row. Comparison mode builds one entry from the cursor's
  // current row, using column NomeCarrier and the file name held in NomeFileCarrier.
  if (!bConfronto) {
    auto rs = Connection->Query(SelectOrdinata(*Connection, "Carrier"));
    // With no Carrier rows the list stays empty, so the loop below does nothing.
    if (rs->Eof()) {
      ApplicaRegolaErrore(Chiamate, ErroreMotore(NumeroErroreOggetto(kOffsetNessunCarrier),
                                                 "clsCarriers.Cache", TestoErrore(20506)));
    } else {
      for (; !rs->Eof(); rs->MoveNext()) {
        lista.push_back(clsProprietaCarrier{rs->Get("sNomeCarrier").AsText(),
                                            std::string(Trim(rs->Get("sPrefissoInterconn").AsText())),
                                            rs->Get("sDbTariffe").AsText()});
      }
    }
  } else {
    auto rs = Connection->Query(SelectOrdinata(*Connection, "Carrier"));
    nome_carrier_confronto_ = rs->Get("NomeCarrier").AsText();
    lista.push_back(clsProprietaCarrier{nome_carrier_confronto_,
                                        std::string(Trim(rs->Get("sPrefissoInterconn").AsText())),
                                        NomeFileCarrier});
  }

  // The stop flag is read before each carrier and again before filing it; a missing group below
  // sets it.
  auto stop = [&] { return Chiamate != nullptr && Chiamate->CacheStopped(); };
  bool gruppo_mancante = false;
  std::string nome_gruppo_mancante;
  // In comparison mode, group lookups and tariff keys are prefixed with the carrier name and
  // kKeySep.
  const std::string prefisso_chiave =
      bConfronto ? nome_carrier_confronto_ + std::string(kKeySep) : std::string();

  for (const auto& rec : lista) {
    if (stop() || gruppo_mancante) break;
    auto carrier = std::make_shared<clsCarrier>();
    // creati_ holds every carrier built, including those never filed because the load stopped.
    creati_.push_back(carrier);
    carrier->Calendario = Chiamate != nullptr ? Chiamate->Calendario() : nullptr;
    // Interconnect prefixes are registered only in normal mode and only when non-empty; without
    // the context's collection this throws.
    if (!bConfronto && !rec.PrefissoInterconnessione.empty()) {
      Collezione<std::string>* prefissi = Chiamate != nullptr ? Chiamate->PrefissiInterconn() : nullptr;
      if (prefissi == nullptr) {
        throw ErroreMotore(kErrOggettoNonImpostato, "clsCarriers.Cache",
                           "Object variable or With block variable not set");
      }
      prefissi->Add(std::make_shared<std::string>(rec.PrefissoInterconnessione));
    }
    carrier->Name = rec.NomeCarrier;
    carrier->PrefissoInterconn = rec.PrefissoInterconnessione;
    carrier->DatabaseTariffe = rec.NomeFile;

    // No file name, a missing file or an empty Listino each raise an error rule; if
    // ApplicaRegolaErrore returns, the carrier is still filed below, with no tariffs.
    if (carrier->DatabaseTariffe.empty()) {
      ApplicaRegolaErrore(Chiamate, ErroreMotore(NumeroErroreOggetto(kOffsetFileNonIndicato),
                                                 "clsCarriers.Cache",
                                                 TestoErrore(20505) + carrier->Name));
    } else if (!FileEsiste(PercorsoDaDati(carrier->DatabaseTariffe))) {
      ApplicaRegolaErrore(
          Chiamate, ErroreMotore(NumeroErroreOggetto(kOffsetFileMancante), "clsCarriers.Cache",
                                 TestoErrore(20503) + carrier->DatabaseTariffe +
                                     TestoErrore(20504) + carrier->Name));
    } else {
      auto file = db::Open(db::EngineAccessConnectionText(PercorsoDaDati(carrier->DatabaseTariffe)));
      const bool durate = HaColonnaDurate(*file);
      // lDurataInizio is handed to SelectOrdinata only when the column exists; rows, and so the
      // price steps of a tariff, are taken in the order the query returns.
      auto rs = file->Query(durate ? SelectOrdinata(*file, "Listino", "lDurataInizio")
                                   : SelectOrdinata(*file, "Listino"));
      if (rs->Eof()) {
        ApplicaRegolaErrore(Chiamate, ErroreMotore(NumeroErroreOggetto(kOffsetNessunaTariffa),
                                                   "clsCarriers.Cache",
                                                   TestoErrore(20502) + carrier->Name));
      } else {
        if (!carrier->Tariffe) carrier->Tariffe = std::make_shared<clsTariffe>();
        if (!carrier->Tariffe->Tariffe) {
          carrier->Tariffe->Tariffe = std::make_shared<Collezione<clsTariffa>>();
        }
        Collezione<clsTariffa>& tariffe = *carrier->Tariffe->Tariffe;
        clsGruppiDest* gruppi = Chiamate != nullptr ? Chiamate->GruppiDest() : nullptr;
        // The reader's messages name the file as given in the Carrier row, not the full path.
        LettoreListino r(*rs, carrier->DatabaseTariffe);
        int64_t riga = 0;
        for (; !rs->Eof(); rs->MoveNext()) {
          r.Riga(++riga);
          std::string nome_gruppo = r.Testo("sGruppoDest_e");
          auto t = std::make_shared<clsTariffa>();
          t->TipoGiorno = r.Intero("iTipoGiorno_e");
          t->Dalle = r.Data("dDalleOre");
          t->Alle = r.Data("dAlleOre");
          t->DalKm = r.Reale("lDalKm");
          t->AlKm = r.Reale("lAlKm");
          t->CostoMinimo = r.Denaro("cCostoMinimo");
          t->CostoRisposta = r.Denaro("cCostoRisposta");
          clsTariffaMinuto passo;
          passo.CostoMinuto = r.Denaro("cCostoMinuto");
          if (durate) {
            passo.DurataDal = r.Lungo("lDurataInizio");
            passo.DurataAl = r.Lungo("lDurataFine");
          } else {
            // Without duration columns the one step covers 0 to kNoveNove seconds.
            passo.DurataDal = 0;
            passo.DurataAl = kNoveNove;
          }
          // Read as money and then narrowed with Corto, so a fractional composition time is
          // rounded half to even and a Null gives 0.
          t->TempoComposizione =
              r.Corto(r.Denaro("iTempoComposizione").ToDouble(), "iTempoComposizione");
          t->ValidaDal = r.Data("dValiditaDal");
          t->ValidaAl = r.Data("dValiditaAl");
          t->Fascia = r.Testo("sFasciaOraria_e");
          t->ArrotDurata = r.Intero("iArrotDurata");
          t->TipoArrotDurata = r.Intero("iTipoArrotDurata");
          t->ArrotCosto = r.Reale("iArrotCosto");
          t->TipoArrotCosto = r.Intero("iTipoArrotCosto");
          t->DurataRisposta = r.Intero("iDurataRisposta");
          t->DurataMinima = r.Intero("iDurataMinima");
          t->Carrier = carrier;

          // A missing group collection, a failing lookup and a missing entry are all treated alike
          // as not found.
          const std::shared_ptr<clsGruppoDest>* g = nullptr;
          try {
            if (gruppi != nullptr && gruppi->GruppiDest) {
              g = gruppi->GruppiDest->TrovaCondiviso(prefisso_chiave + nome_gruppo);
            }
          } catch (...) {
            g = nullptr;
          }
          // A missing group ends this file's rows and sets the stop flag, so the carrier is not
          // filed and no further carrier is read; the group's name is thrown after the loop.
          if (g == nullptr) {
            nome_gruppo_mancante = nome_gruppo;
            gruppo_mancante = true;
            if (Chiamate != nullptr) Chiamate->SetCacheStopped(true);
            break;
          }
          t->GruppoDest = *g;
          // Key: prefixed group, day type, start time, start km and validity start, joined by
          // kKeySep; end values, costs and rounding are not part of it.
          std::string key = prefisso_chiave + nome_gruppo;
          key.append(kKeySep).append(std::to_string(t->TipoGiorno));
          key.append(kKeySep).append(TestoDouble(t->Dalle.value));
          key.append(kKeySep).append(TestoDouble(t->DalKm));
          key.append(kKeySep).append(TestoDouble(t->ValidaDal.value));
          AggiungiElemento(tariffe, t, key, Chiamate);
          t->Key = key;
          // The step is appended to whatever tariff the collection holds under the key, which need
          // not be t when an earlier row had the same key.
          if (clsTariffa* tenuta = tariffe.Trova(key)) tenuta->CostoMinuto.push_back(passo);
        }
      }
    }

    // A second carrier with an already filed name is not added; Key is set only for the carrier
    // actually filed.
    if (!stop()) {
      if (!Carriers->Contiene(carrier->Name)) {
        AggiungiElemento(*Carriers, carrier, carrier->Name, Chiamate);
        carrier->Key = carrier->Name;
      }
      if (!bConfronto) {
        // Every site whose Carrier2 equals the name exactly gets this carrier; with no site
        // collection this throws.
        clsSiti* siti = Chiamate != nullptr ? Chiamate->Siti() : nullptr;
        if (siti == nullptr || !siti->Siti) {
          throw ErroreMotore(kErrOggettoNonImpostato, "clsCarriers.Cache",
                             "Object variable or With block variable not set");
        }
        for (const auto& s : *siti->Siti) {
          if (s->Carrier2 == carrier->Name) s->Carrier = carrier;
        }
      } else {
        // Comparison mode instead configures custom destinations for destination types 2, 3 and 0,
        // in that order, then calls TogliDistrettuali.
        ConfiguraDestPersonalizzate(TipoDestinazione(2));
        ConfiguraDestPersonalizzate(TipoDestinazione(3));
        ConfiguraDestPersonalizzate(TipoDestinazione(0));
        TogliDistrettuali();
      }
    }
  }

  if (gruppo_mancante) {
    // The flag is set again here before error 1043 is thrown with the missing group's name.
    if (Chiamate != nullptr) Chiamate->SetCacheStopped(true);
    throw ErroreMotore(NumeroErroreOggetto(kOffsetGruppoMancante), "clsCarriers.Cache",
                       nome_gruppo_mancante);
  }
}

}  // namespace narvos::engine
