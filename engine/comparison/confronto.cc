// The carrier comparison service of the batch object: the comparison list,
// the comparison cache (CacheConfrontoCarrier), the check of duplicate
// carrier names, the totals per carrier and destination type of a site's
// calls (ConfrontaCarrier) and the costing of one call with one listed
// carrier (CalcolaChiamata).
//
// Every value that comes from a caller or from a price-list file (site code,
// dates, carrier names) reaches SQL as a bound parameter.
#include <cmath>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/directory/anagrafica_valori.h"
#include "engine/reference/calendario.h"
#include "engine/callengine.h"
#include "engine/reference/carrier.h"
#include "engine/costing/chiamata.h"
#include "engine/directory/derivati.h"
#include "engine/comparison/confronto.h"
#include "engine/core/opzioni.h"
#include "engine/reference/destinazioni.h"
#include "engine/core/lettura.h"
#include "engine/core/modulo.h"
#include "engine/reference/siti.h"
#include "platform/db/db.h"
#include "platform/paths.h"
#include "shared/registry_lib.h"

namespace narvos::engine {
namespace {

constexpr const char* kTestoRinominaNonRiuscita =
    "Impossibile rinominare il carrier nel database di tariffe ";

// Names of the blocks the comparison cache reports (strings 21000 on).
std::string NomeBlocco(int id, const char* predefinito) {
  std::string s = CaricaStringa(id);
  return s.empty() ? std::string(predefinito) : s;
}

[[noreturn]] void OggettoNonImpostato(const char* sorgente) {
  throw ErroreMotore(kErrOggettoNonImpostato, sorgente,
                     "Variabile oggetto o variabile del blocco With non impostata");
}

// The name in the first row of a price-list file's Carrier table, or ""
// when it cannot be read.
std::string NomeCarrierDelFile(db::Connection& conn) {
  try {
    auto rs = conn.Query(SelectOrdinata(conn, "Carrier"));
    return rs->Get("NomeCarrier").AsText();
  } catch (...) {
    return {};
  }
}

// A listed price-list file: its path as resolved, and the file it leads to
// when there is one. Two entries are the same file when they lead to the
// same file, or (neither leading to one) name the same path.
struct FileListino {
  std::string percorso;
  std::optional<paths::FileIdentity> identita;

  static FileListino Di(const std::string& path) {
    FileListino f;
    f.percorso = PercorsoDaDati(path);
    f.identita = paths::IdentityOf(f.percorso);
    return f;
  }
  bool operator==(const FileListino& altro) const {
    if (identita || altro.identita) return identita == altro.identita;
    return percorso == altro.percorso;
  }
};

// Whether the carrier of a listed file is among the batch's carriers.
bool CarrierCaricato(clsChiamate& batch, db::Connection& file) {
  std::string nome = NomeCarrierDelFile(file);
  if (nome.empty()) return false;
  clsCarriers* c = batch.Carriers();
  return c != nullptr && c->Carriers && c->Carriers->Contiene(nome);
}

std::unique_ptr<db::Connection> ApriListino(const std::string& path) {
  return db::Open(db::EngineAccessConnectionText(PercorsoDaDati(path)));
}

// A grid cell read as a number; a text that is no number fails with error 13.
double ValoreCella(const XArrayDB::Cell& cella) {
  if (const double* d = std::get_if<double>(&cella)) return *d;
  if (const std::string* s = std::get_if<std::string>(&cella)) {
    std::string t(Trim(*s));
    if (t.empty()) throw ErroreMotore(kErrTipoNonCorrispondente, "clsChiamate.ConfrontaCarrier",
                                      "Tipo non corrispondente");
    char* fine = nullptr;
    double v = std::strtod(t.c_str(), &fine);
    if (fine == nullptr || *fine != '\0') {
      throw ErroreMotore(kErrTipoNonCorrispondente, "clsChiamate.ConfrontaCarrier",
                         "Tipo non corrispondente");
    }
    return v;
  }
  return 0.0;
}

// Whether a cell equals 0 (an empty cell does; a text only when it reads as
// the number 0).
bool CellaZero(const XArrayDB::Cell& cella) {
  if (std::holds_alternative<std::monostate>(cella)) return true;
  if (const double* d = std::get_if<double>(&cella)) return *d == 0.0;
  try {
    return ValoreCella(cella) == 0.0;
  } catch (const ErroreMotore&) {
    return false;
  }
}

// Adds a cost to a cell, in money arithmetic (four decimals).
void AggiungiCosto(XArrayDB::Cell& cella, Currency costo) {
  Currency somma = Currency::FromDouble(ValoreCella(cella)) + costo;
  cella = somma.ToDouble();
}

}  // namespace

int ColonnaTipoDestinazione(std::string_view tipo) {
  auto parola = [](size_t i, std::string_view predefinita) -> std::string_view {
    return sTipiDestinazione[i].empty() ? predefinita : std::string_view(sTipiDestinazione[i]);
  };
  if (tipo == parola(0, "Locali")) return 1;
  if (tipo == parola(1, "Nazionali") || tipo == parola(2, "Adiacenti") ||
      tipo == parola(3, "Regionali")) {
    return 2;
  }
  if (tipo == parola(5, "Cellulari")) return 3;
  if (tipo == parola(4, "Internazionali")) return 4;
  return 5;
}

void CaricaDerivatiConfronto(clsChiamate& batch) {
  auto derivati = std::make_shared<clsDerivati>();
  batch.derivati_ = derivati;
  derivati->SetConnection(batch.Connection());
  derivati->SetTipoAggiornamento(batch.TipoAggiornamento());
  derivati->SetChiamate(&batch);
  derivati->Cache(ctPreload);
}

// ---------------------------------------------------------------- comparison list

void clsChiamate::AggiungiCarrierPerConfronto(std::string& sFileCarrier) {
  if (!col_carrier_) col_carrier_ = std::make_shared<Collezione<std::string>>();
  col_carrier_->Add(std::make_shared<std::string>(sFileCarrier));
}

void clsChiamate::CancellaListaCarrierPerConfronto() { col_carrier_.reset(); }

// ---------------------------------------------------------------- duplicate names

bool clsChiamate::ControllaDuplicatiNomiCarrier(
    std::shared_ptr<Collezione<std::string>>& colCarrier) {
  if (!colCarrier) OggettoNonImpostato("clsChiamate.ControllaDuplicatiNomiCarrier");
  // Each name seen with the file that holds it. The same file listed twice
  // (under one path or two) is one carrier and keeps its name: only another
  // file's carrier of a name already seen is renamed.
  std::unordered_map<std::string, FileListino, HashNoCase, EqualNoCase> visti;
  for (int i = 1; i <= colCarrier->Count(); ++i) {
    const std::string path = *colCarrier->Item(i);
    const FileListino file = FileListino::Di(path);
    // Opening and reading the first row: failures reach the caller.
    auto conn = db::Open(db::AccessConnectionText(file.percorso));
    std::string chiave;
    for (const auto& col : conn->Columns("Carrier")) {
      if (col.primary_key) chiave = col.name;
    }
    auto rs = conn->Query(SelectOrdinata(*conn, "Carrier"));
    const std::string nome_letto = rs->Get("NomeCarrier").AsText();
    const db::Value id = chiave.empty() ? db::Value() : rs->Get(chiave);
    rs.reset();

    if (auto visto = visti.find(nome_letto); visto != visti.end() && visto->second == file) {
      continue;
    }
    std::string nome = nome_letto;
    for (int n = 2; visti.count(nome) != 0; ++n) {
      nome = nome_letto + " (" + std::to_string(n) + ")";
    }
    visti.emplace(nome, file);
    if (nome == nome_letto) continue;

    bool scritto = false;
    try {
      if (!chiave.empty() && !id.IsNull()) {
        db::Value p[] = {nome, id};
        scritto = conn->Execute("UPDATE Carrier SET NomeCarrier = ? WHERE " +
                                    db::QuoteIdentifier(chiave) + " = ?",
                                p) == 1;
      } else {
        db::Value p[] = {nome, nome_letto};
        scritto = conn->Execute("UPDATE Carrier SET NomeCarrier = ? WHERE NomeCarrier = ?", p) >= 1;
      }
    } catch (...) {
      scritto = false;
    }
    if (!scritto) {
      // Two listed carriers would stand under one name: reported, so that no
      // comparison totals one carrier under the other's row.
      ApplicaRegolaErrore(this, ErroreMotore(NumeroErroreOggetto(kOffsetRinominaCarrier),
                                             "clsChiamate.ControllaDuplicatiNomiCarrier",
                                             kTestoRinominaNonRiuscita + path + " (" + nome + ")"));
    }
  }
  return true;
}

// ---------------------------------------------------------------- comparison cache

void clsChiamate::CacheConfrontoCarrier(std::string& sSito) {
  sVersioneLingua = CaricaStringa(2);
  for (size_t i = 0; i < sTipiDestinazione.size(); ++i) {
    sTipiDestinazione[i] = CaricaStringa(23011 + static_cast<int>(i));
  }
  const std::string kCalendario = NomeBlocco(21000, "Calendario");
  const std::string kDestinazioni = NomeBlocco(21001, "Destinazioni");
  const std::string kSiti = NomeBlocco(21002, "Siti");
  const std::string kCarriers = NomeBlocco(21004, "Carriers");
  const std::string kDerivati = NomeBlocco(21008, "Derivati");

  if (!mb_conn_aperta_ || !conn_) {
    throw ErroreMotore(kErrNessunaConnessione, std::string(kTypeLibrary),
                       TestoErrore(20501));
  }
  db::Connection& conn = *conn_;
  sNazioneLocale = TestoOpzione(conn, "Process", "Nazione", "39");
  sPrefissoInternazionale =
      TestoOpzione(conn, "Configurazione", "PrefissoInternazionale", "00");
  // The event log must be readable, as for Cache; no column of it is used.
  conn.Query("SELECT * FROM Eventi");
  // The OEM partner's rule for the extensions, as Cache sets it.
  ImpostaOemQuillmarsh(bOEM() && NomeOEM("Quillmarsh"));

  if (!col_carrier_) OggettoNonImpostato("clsChiamate.CacheConfrontoCarrier");
  const int n = col_carrier_->Count();
  int32_t total = 2 * n + 5;
  int32_t done = 1;
  auto cambia = [&](const std::string& nome) {
    std::string s = nome;
    if (listener_ != nullptr) listener_->CacheChange(done, total, s);
  };
  if (listener_ != nullptr) listener_->CacheStart(total);
  cambia(kCalendario);

  prefissi_interconn_ = std::make_shared<Collezione<std::string>>();
  ControllaDuplicatiNomiCarrier(col_carrier_);

  if (!cache_stopped_) {
    auto cal = std::make_shared<clsCalendario>();
    calendario_ = cal;
    // The current call takes the new calendar at its next lookup.
    if (mo_chiamata_) mo_chiamata_->CalendarioChiamata = nullptr;
    if (carriers_) carriers_->ImpostaCalendario(cal.get());
    cal->Connection = &conn;
    cal->Chiamate = this;
    cal->Cache(ctPreload);
  }
  if (!cache_stopped_ && !RegoleNazionali()) {
    auto rs = conn.Query(SelectOrdinata(conn, "PrefissiInterconnessione"));
    for (; !rs->Eof(); rs->MoveNext()) {
      std::string p = rs->Get("sPrefisso").AsText();
      prefissi_interconn_->Add(std::make_shared<std::string>(p), p);
    }
  }
  ++done;
  cambia(kDestinazioni);

  // First pass: the destinations of every listed file whose carrier is not
  // loaded yet.
  for (int i = 1; i <= n; ++i) {
    if (!cache_stopped_) {
      auto file = ApriListino(*col_carrier_->Item(i));
      if (!CarrierCaricato(*this, *file)) {
        if (!destinazioni_) destinazioni_ = std::make_shared<clsDestinazioni>();
        destinazioni_->Connection = file.get();
        destinazioni_->Chiamate = this;
        destinazioni_->Cache(ctPreload);
        destinazioni_->Connection = nullptr;
      }
      file->Close();
    }
    ++done;
    cambia(kDestinazioni);
  }

  ++done;
  cambia(kSiti);
  if (!cache_stopped_) {
    // The sites look their own areas up among the destinations: with no file
    // loaded yet (an empty list on a new object) they find none, which is no
    // error.
    if (!destinazioni_) destinazioni_ = std::make_shared<clsDestinazioni>();
    auto siti = std::make_shared<clsSiti>();
    siti_ = siti;
    siti->Connection = &conn;
    siti->Chiamate = this;
    siti->Cache(ctPreload);
  }

  ++done;
  cambia(kCarriers);
  // Second pass: groups and carriers, each carrier reworked for the site.
  for (int i = 1; i <= n; ++i) {
    const std::string path = *col_carrier_->Item(i);
    auto file = ApriListino(path);
    if (!CarrierCaricato(*this, *file)) {
      if (!cache_stopped_) {
        if (!gruppi_dest_) gruppi_dest_ = std::make_shared<clsGruppiDest>();
        gruppi_dest_->Connection = file.get();
        gruppi_dest_->Destinazioni = destinazioni_.get();
        gruppi_dest_->Chiamate = this;
        gruppi_dest_->Cache(ctPreload, true);
        gruppi_dest_->Connection = nullptr;
      }
      if (!cache_stopped_) {
        if (!carriers_) carriers_ = std::make_shared<clsCarriers>();
        carriers_->Connection = file.get();
        carriers_->Chiamate = this;
        carriers_->NomeFileCarrier = path;
        carriers_->Sito = sSito;
        carriers_->Cache(ctPreload, true);
        carriers_->Connection = nullptr;
      }
    }
    file->Close();
    ++done;
    cambia(kCarriers);
    if (cache_stopped_) {
      UnCache();
      break;
    }
  }

  ++done;
  cambia(kDerivati);
  if (!cache_stopped_) CaricaDerivatiConfronto(*this);

  if (listener_ != nullptr) listener_->CacheDone();
  cached_ = true;
}

// ---------------------------------------------------------------- totals

void clsChiamate::ConfrontaCarrier(std::string& sCodiceSito, Date& dDataDal, Date& dDataAl,
                                   XArrayDB& xrgTotali) {
  if (!conn_) OggettoNonImpostato("clsChiamate.ConfrontaCarrier");
  if (!col_carrier_) OggettoNonImpostato("clsChiamate.ConfrontaCarrier");
  db::Connection& conn = *conn_;

  // The rows of the site's outgoing calls of the period, the two days
  // included (as date literals: the days themselves, without time).
  const Date dal(std::floor(dDataDal.value));
  const Date al(std::floor(dDataAl.value));
  static constexpr std::string_view kCondizione =
      " FROM Chiamate WHERE dData BETWEEN ? AND ? AND sTipo = 'O' AND sSito = ?";
  db::Value p[] = {dal, al, sCodiceSito};
  int32_t totale = static_cast<int32_t>(
      conn.QueryScalar("SELECT COUNT(*)" + std::string(kCondizione), p).value_or(db::Value(0)).AsInt());
  auto rs = conn.OpenKeySet("SELECT *" + std::string(kCondizione) + " ORDER BY lPKId",
                            db::KeySetOptions{"Chiamate", "lPKId"}, p);

  auto chiamata = std::make_shared<clsChiamata>();
  chiamata->rdoResultset(rs.get());
  chiamata->Chiamate(this);
  chiamata->StatoSito(stDaIndividuare);
  int32_t contatore = 1;

  // The carrier of each listed file: the one at the same position when it
  // was loaded from that file, else the first loaded from it (under the
  // same path, or another that leads to the same file: a file listed twice
  // gives two rows with the same totals); a file whose carrier is not loaded
  // (its name was taken by another) has none, and its row of the grid is
  // left as it is.
  const int n = col_carrier_->Count();
  std::vector<clsCarrier*> scelti(static_cast<size_t>(n), nullptr);
  {
    clsCarriers* carriers = Carriers();
    Collezione<clsCarrier>* lista =
        carriers != nullptr && carriers->Carriers ? carriers->Carriers.get() : nullptr;
    for (int i = 1; i <= n && lista != nullptr; ++i) {
      const std::string& path = *col_carrier_->Item(i);
      if (i <= lista->Count() && lista->Item(i)->DatabaseTariffe == path) {
        scelti[static_cast<size_t>(i - 1)] = lista->Item(i).get();
        continue;
      }
      for (const auto& c : *lista) {
        if (c->DatabaseTariffe == path) {
          scelti[static_cast<size_t>(i - 1)] = c.get();
          break;
        }
      }
      if (scelti[static_cast<size_t>(i - 1)] != nullptr) continue;
      const FileListino file = FileListino::Di(path);
      for (const auto& c : *lista) {
        if (FileListino::Di(c->DatabaseTariffe) == file) {
          scelti[static_cast<size_t>(i - 1)] = c.get();
          break;
        }
      }
    }
  }

  // What a call adds to the totals of one carrier: its cost 3, or the mark
  // of a destination type the carrier has no tariff for.
  struct Apporto {
    int carrier = 0;
    bool costo = false;
    Currency costo3;
  };
  std::vector<Apporto> apporti;
  for (; !rs->Eof() && !mbStop; rs->MoveNext()) {
    chiamata->StatoNumero(stDaIndividuare);
    chiamata->StatoDerivato(stDaIndividuare);
    apporti.clear();
    int colonna = 0;
    try {
      chiamata->Load();
      ImpostaChiamata(chiamata);
      const std::string tipo = chiamata->sTipoDestinazione_c();
      colonna = ColonnaTipoDestinazione(tipo);
      for (int i = 1; i <= n; ++i) {
        chiamata->StatoTariffa3(stDaIndividuare);
        clsCarrier* carrier = scelti[static_cast<size_t>(i - 1)];
        if (carrier == nullptr) continue;
        int32_t tc = tcCosto3;
        chiamata->CalcCosto(tc, carrier);
        if (chiamata->StatoTariffa3() == stIndividuato) {
          if (chiamata->StatoDerivato() == stIndividuato) {
            apporti.push_back({i, true, chiamata->cCosto3_c()});
          }
        } else if (!tipo.empty()) {
          apporti.push_back({i, false, Currency()});
        }
      }
    } catch (const ErroreMotore& e) {
      // A call holding a value beyond its field, or whose cost goes beyond
      // the range of money, adds nothing to any carrier's totals.
      if (e.Number() != kErrOverflow) throw;
      apporti.clear();
    }
    for (const Apporto& a : apporti) {
      if (a.costo) {
        AggiungiCosto(xrgTotali.Value(a.carrier, 6), a.costo3);
        AggiungiCosto(xrgTotali.Value(a.carrier, colonna), a.costo3);
      } else {
        XArrayDB::Cell& cella = xrgTotali.Value(a.carrier, colonna);
        if (CellaZero(cella)) cella = std::string("0.");
      }
    }
    if (listener_ != nullptr) listener_->ProgressChange(contatore, totale);
    LasciaPassareEventi();
    ++contatore;
  }

  chiamata->rdoResultset(nullptr);
  rs.reset();
  CloseConnection();
  if (listener_ != nullptr) listener_->Done();
  LasciaPassareEventi();
}

// ---------------------------------------------------------------- one call

void clsChiamate::CalcolaChiamata(Date& dData, Date& dOra, Date& dDurata, std::string& sNumero,
                                  std::string& sFileCarrier, std::string& sSito,
                                  std::string& sDerivato, bool* bCache) {
  bool cache = bCache != nullptr && *bCache;
  if (!mo_chiamata_) mo_chiamata_ = std::make_shared<clsChiamata>();
  clsChiamata& c = *mo_chiamata_;
  if (c.Chiamate() == nullptr) {
    c.Chiamate(this);
  } else {
    c.StatoTariffa3(stDaIndividuare);
    c.StatoNumero(stDaIndividuare);
  }
  // A call of another site or extension looks them up again.
  const bool altro_sito = std::string(Trim(sSito)) != c.sSito();
  if (altro_sito) c.StatoSito(stDaIndividuare);
  if (altro_sito || sDerivato != c.sDerivato()) c.StatoDerivato(stDaIndividuare);

  if (!col_carrier_) col_carrier_ = std::make_shared<Collezione<std::string>>();
  try {
    col_carrier_->Add(std::make_shared<std::string>(sFileCarrier), sFileCarrier);
  } catch (...) {
    cache = false;
    if (bCache != nullptr) *bCache = false;
  }

  c.dData(dData);
  c.dOra(dOra);
  c.dDurata(dDurata);
  c.sNumero(sNumero);
  c.sTipo("O");
  c.sSito(sSito);
  c.sDerivato(sDerivato);

  // Comparison carriers reworked for another site are loaded again for this
  // one: the rework of a carrier's groups holds for one site only.
  if (carriers_ && !carriers_->Sito.empty() && carriers_->Sito != c.sSito()) {
    destinazioni_.reset();
    gruppi_dest_.reset();
    carriers_.reset();
    c.StatoSito(stDaIndividuare);
    c.StatoDerivato(stDaIndividuare);
    cache = true;
  }
  if (cache) CacheConfrontoCarrier(sSito);

  clsCarriers* carriers = Carriers();
  if (carriers != nullptr && carriers->Carriers) {
    for (const auto& carrier : *carriers->Carriers) {
      if (carrier->DatabaseTariffe == sFileCarrier) {
        int32_t tc = tcCosto3;
        c.CalcCosto(tc, carrier.get());
        return;
      }
    }
  }
  // No loaded carrier for the file: no cost 3 for this call.
  c.StatoTariffa3(stNonIndividuato);
  c.Tariffa3(nullptr);
  c.cCosto3_c(Currency());
}

}  // namespace narvos::engine
