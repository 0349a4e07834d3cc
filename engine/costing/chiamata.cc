/*
 * Holds the column names of Chiamate and the construction, copying and column binding of
 * clsChiamata. rdoResultset ties the object to a key set: it clears the column positions and
 * sizes, then RisolviColonne looks up each name of kNomiColonneChiamata once, so Load and Save can
 * reach columns by position through col_ and size_. A key set lacking any name stops the binding
 * with an ErroreMotore.
 */
#include "engine/costing/chiamata.h"

#include "engine/costing/chiamate_interno.h"
#include "engine/core/modulo.h"
#include "platform/db/db.h"

namespace narvos::engine {

// Entry i names ColonnaChiamata value i, and RisolviColonne stores the position found for entry i
// in col_[i], so reordering one list without the other binds fields to the wrong columns.
const std::array<const char*, kNumColonneChiamata> kNomiColonneChiamata = {
    "dData",       "sGiorno_c",       "dOra",          "sFasciaOraria_c",   "dRisposta",
    "dDurata",     "dTempoComp",      "cTariffa_c",    "lScatti",           "cCosto1_c",
    "cCosto2_c",   "cDifferenza_c",   "rDifferenzaPerc_c", "sCarrier1_c",   "sCarrier2_c",
    "sCommessa",   "sSito",           "sReparto_c",    "sCentroDiCosto_c",  "sDerivato",
    "sNomeDerivato_c", "sTipo",       "sLinea",        "iStato",            "sTipoDestinazione_c",
    "sNumero",     "sNome_c",         "sNazione_c",    "sArea_c",           "sEsitoChiamata_c",
    "sCampo1",     "sCampo2",         "sCampo3",       "sCampo4",
};

// Positions start at -1, meaning unbound, until rdoResultset resolves them; Tutte is read from the
// string table once per object.
clsChiamata::clsChiamata() : Tutte(CaricaStringa(kTestoTutte)) { col_.fill(-1); }

clsChiamata::~clsChiamata() = default;

// Copies field by field, shared references included, so both objects then point at the same site,
// extension and tariff objects; chiamate_, rs_, col_, size_ and the write buffers stay this
// object's own.
void clsChiamata::CopiaValori(const clsChiamata& da) {
  tempo_comp_ = da.tempo_comp_;
  no_undo_ = da.no_undo_;
  primo_proc_ = da.primo_proc_;
  scomparsa_ = da.scomparsa_;
  c_costo1_prec_ = da.c_costo1_prec_;
  numero_ = da.numero_;
  sito_ = da.sito_;
  derivato_ = da.derivato_;
  tariffa2_ = da.tariffa2_;
  tariffa3_ = da.tariffa3_;
  stato_tariffa1_ = da.stato_tariffa1_;
  stato_tariffa2_ = da.stato_tariffa2_;
  stato_tariffa3_ = da.stato_tariffa3_;
  stato_numero_ = da.stato_numero_;
  stato_sito_ = da.stato_sito_;
  stato_derivato_ = da.stato_derivato_;
  d_data_ = da.d_data_;
  s_giorno_c_ = da.s_giorno_c_;
  d_ora_ = da.d_ora_;
  s_fascia_oraria_c_ = da.s_fascia_oraria_c_;
  d_risposta_ = da.d_risposta_;
  d_durata_ = da.d_durata_;
  c_tariffa_c_ = da.c_tariffa_c_;
  l_scatti_ = da.l_scatti_;
  c_costo1_c_ = da.c_costo1_c_;
  c_costo2_c_ = da.c_costo2_c_;
  c_costo3_c_ = da.c_costo3_c_;
  c_differenza_c_ = da.c_differenza_c_;
  r_differenza_perc_c_ = da.r_differenza_perc_c_;
  s_carrier1_c_ = da.s_carrier1_c_;
  s_carrier2_c_ = da.s_carrier2_c_;
  s_commessa_ = da.s_commessa_;
  s_sito_ = da.s_sito_;
  s_reparto_c_ = da.s_reparto_c_;
  s_centro_di_costo_c_ = da.s_centro_di_costo_c_;
  s_derivato_ = da.s_derivato_;
  s_nome_derivato_c_ = da.s_nome_derivato_c_;
  s_tipo_ = da.s_tipo_;
  s_linea_ = da.s_linea_;
  i_stato_ = da.i_stato_;
  s_tipo_destinazione_c_ = da.s_tipo_destinazione_c_;
  s_numero_ = da.s_numero_;
  s_nome_c_ = da.s_nome_c_;
  s_nazione_c_ = da.s_nazione_c_;
  s_area_c_ = da.s_area_c_;
  s_esito_chiamata_c_ = da.s_esito_chiamata_c_;
  PrefissoInterconnNumero = da.PrefissoInterconnNumero;
  Tariffa1 = da.Tariffa1;
  Scatti1 = da.Scatti1;
  CostoScatto1 = da.CostoScatto1;
  CalendarioChiamata = da.CalendarioChiamata;
  SitoRif = da.SitoRif;
  Commessa = da.Commessa;
  Tutte = da.Tutte;
  for (size_t i = 0; i < std::size(s_campo_); ++i) s_campo_[i] = da.s_campo_[i];
}

// Outer blanks are dropped here, so the site code later used in the job-code key and copied into
// tallies carries none.
void clsChiamata::sSito(std::string_view v) { s_sito_.assign(Trim(v)); }

void clsChiamata::rdoResultset(db::KeySet* rs) {
  rs_ = rs;
  // Positions and sizes are cleared first, so a null key set leaves nothing bound from the
  // previous key set.
  col_.fill(-1);
  size_.fill(0);
  if (rs_ != nullptr) RisolviColonne();
}

void clsChiamata::RisolviColonne() {
  for (int i = 0; i < kNumColonneChiamata; ++i) {
    // A negative index means the key set has no column of that name.
    int idx = rs_->ColumnIndex(kNomiColonneChiamata[static_cast<size_t>(i)]);
    if (idx < 0) {
      throw ErroreMotore(kErrElementoNonTrovato, "clsChiamata.rdoResultset",
                         std::string("Elemento non trovato nell'insieme: ") +
                             kNomiColonneChiamata[static_cast<size_t>(i)]);
    }
    col_[static_cast<size_t>(i)] = idx;
    size_[static_cast<size_t>(i)] = rs_->Column(idx).size;
  }
  // Worked out only after every column has resolved, since it judges all the columns Save writes.
  scrittura_diretta_ = ScritturaDiretta();
}

}  // namespace narvos::engine
