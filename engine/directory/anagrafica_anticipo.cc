#include "engine/directory/anagrafica_anticipo.h"

#include <algorithm>

#include "engine/directory/anagrafica_valori.h"
#include "engine/callengine.h"
#include "engine/directory/derivati.h"
#include "engine/core/modulo.h"
#include "engine/directory/nominativi.h"
#include "engine/reference/prezzi.h"
#include "engine/directory/swings.h"

namespace narvos::engine {

namespace {

// At most this many calls' numbers per look-ahead.
constexpr int64_t kMassimoRighe = 512;

bool TestoVuoto(const db::Value& v) {
  return v.IsNull() || (v.kind() == db::Value::Kind::kText ? v.TextRef().empty() : v.AsText().empty());
}

}  // namespace

AnagraficheInAnticipo::AnagraficheInAnticipo(clsChiamate& batch, db::KeySet& rs)
    : batch_(batch), rs_(rs) {
  clsNominativi* rubrica = batch_.Nominativi();
  if (!batch_.Posizione(14) || rubrica == nullptr || rubrica->Connection() == nullptr ||
      rubrica->Connection()->backend() == db::Backend::kSqlite) {
    return;
  }
  colonna_ = rs_.ColumnIndex("sNumero");
  colonna_giorno_ = rs_.ColumnIndex("sGiorno_c");
}

void AnagraficheInAnticipo::PrimaDellaRiga() {
  if (colonna_ < 0 || rs_.Eof() || rs_.Bof()) return;
  // The collections may have been replaced by a handler since the last row.
  clsNominativi* rubrica = batch_.Nominativi();
  if (rubrica == nullptr || rubrica->Connection() == nullptr) return;
  const int64_t qui = rs_.Position();
  // Each chunk commit ends a look-up ahead (ChiudiAnticipo).
  if (rubrica->InAnticipo() && qui >= da_ && qui < fino_a_) return;
  const int64_t n = std::clamp<int64_t>(rs_.RowsHeldAhead(), 1, kMassimoRighe);
  da_ = qui;
  fino_a_ = qui + n;
  // The forms a call's number is looked up in: without its interconnection
  // prefix, and under the national rules also without a carrier-selection
  // code; a call costed for the first time may first have its number masked
  // as its extension's privacy asks. A number looked up for nothing costs
  // only its place in the set.
  const Collezione<std::string>* prefissi = batch_.PrefissiInterconn();
  const bool nazionali = RegoleNazionali();
  riservatezze_.clear();
  if (clsDerivati* derivati = batch_.Derivati()) {
    for (const auto& d : derivati->Derivati()) {
      if (d->Privacy > 0 && std::find(riservatezze_.begin(), riservatezze_.end(), d->Privacy) ==
                                riservatezze_.end()) {
        riservatezze_.push_back(d->Privacy);
      }
    }
  }
  numeri_.clear();
  auto aggiungi = [&](const std::string& testo) {
    numeri_.emplace_back(TogliPrefissoInterconn(testo, prefissi));
    if (nazionali) {
      std::string senza_codice = TogliCodiceSelezione(testo);
      if (senza_codice != numeri_.back()) numeri_.push_back(std::move(senza_codice));
    }
  };
  for (int64_t riga = qui; riga < qui + n; ++riga) {
    if (riga != qui) rs_.MoveTo(riga);
    try {
      const db::Value& v = rs_.GetRef(colonna_);
      if (v.IsNull()) continue;
      std::string testo = v.kind() == db::Value::Kind::kText ? v.TextRef() : v.AsText();
      if (testo.empty()) continue;
      aggiungi(testo);
      if (!riservatezze_.empty() &&
          (colonna_giorno_ < 0 || TestoVuoto(rs_.GetRef(colonna_giorno_)))) {
        for (const int16_t privacy : riservatezze_) {
          std::string mascherato = testo;
          MascheraNumero(mascherato, privacy);
          aggiungi(mascherato);
        }
      }
    } catch (const db::DbError& e) {
      if (e.code() != db::ErrorCode::kNoCurrentRow) throw;  // a row deleted since the selection
    }
  }
  if (n > 1) rs_.MoveTo(qui);
  senza_riga_.clear();
  rubrica->CercaInAnticipo(numeri_, senza_riga_);
  clsSwings* tallies = batch_.Swings();
  if (tallies != nullptr && tallies->Connection() != nullptr) tallies->CercaInAnticipo(senza_riga_);
}

AnagraficheInAnticipo::~AnagraficheInAnticipo() {
  if (colonna_ < 0) return;
  if (clsNominativi* rubrica = batch_.Nominativi()) rubrica->ChiudiAnticipo();
  if (clsSwings* tallies = batch_.Swings()) tallies->ChiudiAnticipo();
}

}  // namespace narvos::engine
