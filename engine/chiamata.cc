/*
 * Binds a call object to a keyset result set by resolving each expected column name to its index
 * once, so per-row access can use cached positions and sizes. kNomiColonneChiamata gives the order
 * of the col_ and size_ slots. Binding a new result set clears both caches before resolving, and a
 * null result set leaves every index at -1.
 */
#include "engine/chiamata.h"

#include "engine/chiamate_interno.h"
#include "engine/modulo.h"
#include "platform/db.h"

namespace narvos::engine {

const std::array<const char*, kNumColonneChiamata> kNomiColonneChiamata = {
    "dData",       "sGiorno_c",       "dOra",          "sFasciaOraria_c",   "dRisposta",
    "dDurata",     "dTempoComp",      "cTariffa_c",    "lScatti",           "cCosto1_c",
    "cCosto2_c",   "cDifferenza_c",   "rDifferenzaPerc_c", "sCarrier1_c",   "sCarrier2_c",
    "sCommessa",   "sSito",           "sReparto_c",    "sCentroDiCosto_c",  "sDerivato",
    "sNomeDerivato_c", "sTipo",       "sLinea",        "iStato",            "sTipoDestinazione_c",
    "sNumero",     "sNome_c",         "sNazione_c",    "sArea_c",           "sEsitoChiamata_c",
    "sCampo1",     "sCampo2",         "sCampo3",       "sCampo4",
};

// -1 marks a column as unresolved until a result set is bound.
clsChiamata::clsChiamata() : Tutte(CaricaStringa(kTestoTutte)) { col_.fill(-1); }

clsChiamata::~clsChiamata() = default;

void clsChiamata::sSito(std::string_view v) { s_sito_ = std::string(Trim(v)); }

void clsChiamata::rdoResultset(db::KeySet* rs) {
  rs_ = rs;
  col_.fill(-1);
  size_.fill(0);
  // With a null result set the caches stay cleared.
  if (rs_ != nullptr) RisolviColonne();
}

void clsChiamata::RisolviColonne() {
  for (int i = 0; i < kNumColonneChiamata; ++i) {
    int idx = rs_->ColumnIndex(kNomiColonneChiamata[static_cast<size_t>(i)]);
    // The first missing column throws and is named in the message; slots before it are already
    // filled, and later ones stay -1.
    if (idx < 0) {
      throw ErroreMotore(kErrElementoNonTrovato, "clsChiamata.rdoResultset",
                         std::string("Elemento non trovato nell'insieme: ") +
                             kNomiColonneChiamata[static_cast<size_t>(i)]);
    }
    col_[static_cast<size_t>(i)] = idx;
    size_[static_cast<size_t>(i)] = rs_->Column(idx).size;
  }
}

}  // namespace narvos::engine
