/*
 * Loads the `Siti` table into a collection of sites, each linked to its destination, and finds a
 * site by its code. Cache loads only for cache type 2, and a swappable predicate picks the row
 * order. The destinations must be reachable through Chiamate before the first row, or Cache
 * throws. Load refreshes one site's name and reference carrier through that site's own connection.
 */
#include "engine/reference/siti.h"

#include <atomic>

#include "engine/reference/destinazioni.h"
#include "engine/core/lettura.h"
#include "engine/core/modulo.h"
#include "platform/db/db.h"
#include "shared/registry_lib.h"

namespace narvos::engine {

namespace {

constexpr int32_t kOffsetSitiVuoti = 1038;

// The OEM partner whose installations order the sites by code.
bool OemQuillmarsh() { return bOEM() && NomeOEM("Quillmarsh"); }
// Cache reads this pointer once per call, so a swap applies from the next Cache onward.
std::atomic<bool (*)()> controllo_oem{&OemQuillmarsh};

}  // namespace

void clsSiti::ImpostaOrdineOem(bool (*controllo)()) {
  controllo_oem.store(controllo != nullptr ? controllo : &OemQuillmarsh);
}

void clsSito::Load() {
  const db::Value params[] = {db::Value(Codice)};
  auto rs = Database->Query("SELECT sNome, sCarrierDiRifer FROM Siti WHERE sCodice = ?", params);
  // A code with no row clears both fields rather than keeping earlier values.
  if (rs->Eof()) {
    Nome.clear();
    Carrier2.clear();
    return;
  }
  Nome = rs->Get(0).AsText();
  Carrier2 = rs->Get(1).AsText();
}

void clsSiti::Cache(int32_t viCacheType) {
  cache_type_ = viCacheType;
  // Any other type only records the type, and Siti keeps its previous contents.
  if (viCacheType != 2) return;
  std::string sql;
  if (controllo_oem.load()()) {
    std::string chiave = ColonnaChiave(*Connection, "Siti");
    sql =
        "SELECT * FROM Siti order by "
        "replace(replace(replace(replace(scodice,'E','0'),'T','0'),'I','0'),'S','0')";
    // Codes that read alike, e.g. "E1" and "01", are then ordered by the key column, when one is
    // found.
    if (!chiave.empty()) sql += ", " + chiave;
  } else {
    sql = SelectOrdinata(*Connection, "Siti");
  }
  auto rs = Connection->Query(sql);
  // The new collection is set before the empty check, so after an empty table GetSito finds
  // nothing rather than old sites.
  Siti = std::make_shared<Collezione<clsSito>>();
  if (rs->Eof()) {
    ApplicaRegolaErrore(Chiamate, ErroreMotore(NumeroErroreOggetto(kOffsetSitiVuoti),
                                               "clsSiti.Cache", TestoErrore(20515)));
    return;
  }
  auto colonna = [&](std::string_view nome) {
    return ColonnaRichiesta(*rs, "Siti", nome, "clsSiti.Cache");
  };
  const int c_log = colonna("bAbilitaLog");
  const int c_cod = colonna("sCodice");
  const int c_nome = colonna("sNome");
  const int c_naz = colonna("sCountryId");
  const int c_area = colonna("sAreaLocale");
  const int c_conf = colonna("bAbilitaConfronto");
  const int c_rif = colonna("sCarrierDiRifer");
  for (; !rs->Eof(); rs->MoveNext()) {
    auto s = std::make_shared<clsSito>();
    db::Value log = rs->Get(c_log);
    // The row number is the collection's count plus one, e.g. 4 when three sites are held.
    if (log.IsNull()) {
      throw ErroreMotore(kErrUsoNonValidoNull, "clsSiti.Cache",
                         "Valore Null nella colonna bAbilitaLog della tabella Siti (riga " +
                             std::to_string(Siti->Count() + 1) + ")");
    }
    s->AbilitaLog = log.AsBool();
    s->Codice = rs->Get(c_cod).AsText();
    s->Nome = rs->Get(c_nome).AsText();
    s->DescrNaz = rs->Get(c_naz).AsText();
    s->DescrArea = rs->Get(c_area).AsText();
    // Carrier2 stays empty unless comparison is enabled for the site.
    if (rs->Get(c_conf).AsBool()) s->Carrier2 = rs->Get(c_rif).AsText();
    AggiungiElemento(*Siti, s, s->Codice, Chiamate);
    s->Key = s->Codice;
    // This is checked after the site is added, so a missing destination list leaves the first site
    // in Siti.
    clsDestinazioni* dd = Chiamate != nullptr ? Chiamate->Destinazioni() : nullptr;
    if (dd == nullptr) {
      throw ErroreMotore(kErrOggettoNonImpostato, "clsSiti.Cache",
                         "Le destinazioni non sono state caricate");
    }
    s->Destinazione = dd->GetByLiteral(s->DescrNaz, s->DescrArea);
  }
}

std::shared_ptr<clsSito> clsSiti::GetSito(std::string_view vsCodiceSito) const {
  // Siti is null until a type-2 Cache has run.
  if (!Siti) return nullptr;
  for (const auto& s : *Siti) {
    if (s->Codice == vsCodiceSito) return s;
  }
  return nullptr;
}

}  // namespace narvos::engine
