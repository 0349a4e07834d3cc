// The batch object's lock on its database for costing: taken by Cache,
// looked at by Process and before every write of a directory row from
// memory, released with the collections (see BloccoTenuto, callengine.h).
#include <optional>
#include <string>

#include "engine/callengine.h"
#include "engine/costing/blocco_costo.h"
#include "engine/costing/chiamate_interno.h"
#include "engine/core/modulo.h"
#include "platform/causes.h"
#include "platform/db/db.h"

namespace narvos::engine {

namespace {

constexpr int kTestoBloccoPerso = 20525;
constexpr int kTestoSenzaBlocco = 20526;
constexpr int kTestoFileSostituito = 20527;
constexpr int kTestoScartati = 20528;
constexpr int kTestoNienteCaricato = 20529;
constexpr int kTestoSalvateNelSostituito = 20531;

}  // namespace

void clsChiamate::PrendiBlocco() {
  if (blocco_ && blocco_->Tenuto()) return;
  blocco_.reset();
  std::string rifiuto;
  std::unique_ptr<BloccoCosto> blocco;
  if (tipo_db_ == dbAccess) {
    blocco = BloccoCosto::SuFile(database_, rifiuto);
  } else if (motore_->Aperta() && motore_->Interna()->DbmsName() == "PostgreSQL") {
    // A session of the lock's own: the run's connection closes at the end
    // of every Process while the collections stay loaded.
    // Its statements never wait on a lock: the layer's own options.
    std::unique_ptr<db::Connection> c = db::Open(TestoConnessione());
    // Where the run's connections go, the lock's goes too.
    if (options_.connection_filter) c = options_.connection_filter(std::move(c));
    blocco = BloccoCosto::SulServer(std::move(c), database_,
                                    nome_titolare_.empty() ? "callengine" : nome_titolare_,
                                    rifiuto);
  } else {
    // Another ODBC source (the SQLite driver of the tests) has no lock of
    // its own to take.
    return;
  }
  if (!blocco) throw ErroreMotore(kErrDatabaseInUso, "clsChiamate.Cache", rifiuto);
  // The connection opened the file before the lock was taken by its path:
  // another file may have taken the path meanwhile.
  if (!SulFileBloccato(*blocco)) {
    throw ErroreMotore(kErrBloccoPersoAllInizio, "clsChiamate.Cache",
                       TestoFileSostituito(kTestoNienteCaricato));
  }
  blocco_ = std::move(blocco);
}

bool clsChiamate::SulFileBloccato(const BloccoCosto& blocco) const {
  const std::optional<db::FileIdentity> bloccato = blocco.File();
  if (!bloccato || !motore_->Aperta()) return true;
  const std::optional<db::FileIdentity> aperto = motore_->OpenedFile();
  return !aperto || *aperto == *bloccato;
}

std::string clsChiamate::TestoFileSostituito(int seguito) const {
  return CaricaStringa(kTestoFileSostituito) + " (" + FullPathName(database_) + ")" +
         CaricaStringa(seguito);
}

void clsChiamate::ControllaBloccoPerProcess() {
  if (!derivati_ && !nominativi_ && !swings_) return;
  if (!blocco_) {
    // Another ODBC source takes no lock (PrendiBlocco).
    const bool senza_lock = tipo_db_ != dbAccess && motore_->Aperta() &&
                            motore_->Interna()->DbmsName() != "PostgreSQL";
    if (!senza_lock) {
      throw ErroreMotore(kErrDatabaseInUso, "clsChiamate.Process", CaricaStringa(kTestoSenzaBlocco));
    }
    return;
  }
  // Found at the start, before anything is written: the lock lost (its
  // server session ended), or the file the reopened connection opened not
  // the one locked (another file renamed over its path). What is held was
  // loaded from elsewhere: it goes, and the next Cache loads afresh.
  std::string causa;
  if (!blocco_->Tenuto()) {
    causa = CaricaStringa(kTestoBloccoPerso);
  } else if (!SulFileBloccato(*blocco_)) {
    causa = TestoFileSostituito(kTestoScartati);
  } else {
    return;
  }
  ScartaCollezioni();
  cached_ = false;
  throw ErroreMotore(kErrBloccoPersoAllInizio, "clsChiamate.Process", causa);
}

void clsChiamate::ControllaFileAperto() {
  // A file only: the path the connection opened leads to another file now.
  // The log and index at that path are the new file's for whoever opens it
  // next: the run writes nothing more, and its connection, once closed,
  // leaves them alone (db::Connection::FileReplaced).
  if (tipo_db_ != dbAccess || !motore_->Aperta() || !motore_->FileReplaced()) return;
  ScartaCollezioni();
  cached_ = false;
  throw ErroreMotore(kErrFileSostituito, "clsChiamate.Process",
                     CaricaStringa(kTestoFileSostituito) + " (" + FullPathName(database_) +
                         "): " + std::to_string(righe_salvate_) +
                         CaricaStringa(kTestoSalvateNelSostituito));
}

void clsChiamate::VerificaBlocco() {
  if (!blocco_ || blocco_->Tenuto()) return;
  // Outside a chunk (the end-of-run saves) the collections go now. Inside
  // one they stay, and so does the lost lock, until the run has rolled the
  // chunk back: its commit after the failure fails here again, and the
  // chunk is then dropped with the collections (ChiudiDopoErrore), nothing
  // of it written.
  if (chunk_ == nullptr) {
    ScartaCollezioni();
    cached_ = false;
  }
  throw ErroreMotore(kErrBloccoPerso, "clsChiamate.Process", CaricaStringa(kTestoBloccoPerso));
}

}  // namespace narvos::engine
