// The single-call object: one call of the table Chiamate while the engine
// costs it. It holds the call's captured and computed fields, the lookup
// states that say which reference objects were already found for this call,
// the references to those objects, and the costing steps as its operations.
//
// Private to the library. The batch object (clsChiamate) creates it, sets its
// back reference (Chiamate) and its key set (rdoResultset), resets the five
// lookup states before each row, runs the steps and calls Load and Save. The
// same object is reused for every row of a run: Load overwrites the fields
// (not cCosto3_c); references and working members keep their values until a
// step looks them up again, and are valid only while their state says
// stIndividuato.
//
// Files: fields, construction and Load/Save here and in chiamata.cc /
// chiamata_io.cc; the pricing steps (number, site, tariffs, cost, day and band)
// in chiamata_prezzi.cc; the directory steps (extension, called party, job
// code, totals, statistics) in chiamata_anagrafica.cc.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/callengine.h"
#include "platform/db/db.h"
#include "platform/db/values.h"

namespace narvos::db {
class KeySet;
}

namespace narvos::engine {

class clsNumeroTel;
class clsSito;
class clsDerivato;
class clsTariffa;
class clsCarrier;
class clsCommessa;
class clsDestinazione;
class clsPeriodoRaggr;

// The columns of Chiamate that Load reads and Save writes, in table order.
enum class ColonnaChiamata : int {
  dData, sGiorno_c, dOra, sFasciaOraria_c, dRisposta, dDurata, dTempoComp, cTariffa_c, lScatti,
  cCosto1_c, cCosto2_c, cDifferenza_c, rDifferenzaPerc_c, sCarrier1_c, sCarrier2_c, sCommessa,
  sSito, sReparto_c, sCentroDiCosto_c, sDerivato, sNomeDerivato_c, sTipo, sLinea, iStato,
  sTipoDestinazione_c, sNumero, sNome_c, sNazione_c, sArea_c, sEsitoChiamata_c, sCampo1,
  sCampo2, sCampo3, sCampo4,
  kCount
};
inline constexpr int kNumColonneChiamata = static_cast<int>(ColonnaChiamata::kCount);
// Column names, indexed by ColonnaChiamata.
extern const std::array<const char*, kNumColonneChiamata> kNomiColonneChiamata;

// A value, or an intermediate result, beyond what its field can hold (money
// beyond its range, a date outside the calendar, a negative duration): the
// error 6 "Overflow" naming the table, the column and the row (`riga`, the
// row's key; nothing when the value belongs to no row). The batch run leaves
// such a call unsaved and costs the others.
[[noreturn]] void FuoriScala(std::string sorgente, std::string_view tabella,
                             std::string_view colonna, std::string_view riga);
// Where FuoriScala says the value is: " della tabella <tabella>", then
// " (riga <riga>)" unless `riga` is empty.
std::string DoveInTabella(std::string_view tabella, std::string_view riga);

class clsChiamata {
 public:
  clsChiamata();
  ~clsChiamata();
  clsChiamata(const clsChiamata&) = delete;
  clsChiamata& operator=(const clsChiamata&) = delete;
  // Takes over every value of `da` (fields, states and references), but
  // not its batch, key set or columns: a view of a call as it was.
  void CopiaValori(const clsChiamata& da);

  // ---- processing values and references
  Date TempoComp() const { return tempo_comp_; }
  void TempoComp(Date v) { tempo_comp_ = v; }
  bool NoUndo() const { return no_undo_; }
  void NoUndo(bool v) { no_undo_ = v; }
  bool PrimoProc() const { return primo_proc_; }
  void PrimoProc(bool v) { primo_proc_ = v; }
  // The cost 1 exactly as Load read it (before any step recomputed it).
  Currency cCosto1Prec() const { return c_costo1_prec_; }

  clsChiamate* Chiamate() const { return chiamate_; }
  void Chiamate(clsChiamate* batch) { chiamate_ = batch; }
  db::KeySet* rdoResultset() const { return rs_; }
  // Sets the key set whose current row Load reads and Save writes; resolves
  // the column positions once (DbError kNoSuchColumn for a missing column).
  void rdoResultset(db::KeySet* rs);

  const std::shared_ptr<clsNumeroTel>& Numero() const { return numero_; }
  void Numero(std::shared_ptr<clsNumeroTel> v) { numero_ = std::move(v); }
  const std::shared_ptr<clsSito>& Sito() const { return sito_; }
  void Sito(std::shared_ptr<clsSito> v) { sito_ = std::move(v); }
  const std::shared_ptr<clsDerivato>& Derivato() const { return derivato_; }
  void Derivato(std::shared_ptr<clsDerivato> v) { derivato_ = std::move(v); }
  const std::shared_ptr<clsTariffa>& Tariffa2() const { return tariffa2_; }
  void Tariffa2(std::shared_ptr<clsTariffa> v) { tariffa2_ = std::move(v); }
  const std::shared_ptr<clsTariffa>& Tariffa3() const { return tariffa3_; }
  void Tariffa3(std::shared_ptr<clsTariffa> v) { tariffa3_ = std::move(v); }

  int32_t StatoTariffa1() const { return stato_tariffa1_; }
  void StatoTariffa1(int32_t v) { stato_tariffa1_ = v; }
  int32_t StatoTariffa2() const { return stato_tariffa2_; }
  void StatoTariffa2(int32_t v) { stato_tariffa2_ = v; }
  int32_t StatoTariffa3() const { return stato_tariffa3_; }
  void StatoTariffa3(int32_t v) { stato_tariffa3_ = v; }
  int32_t StatoNumero() const { return stato_numero_; }
  void StatoNumero(int32_t v) { stato_numero_ = v; }
  int32_t StatoSito() const { return stato_sito_; }
  void StatoSito(int32_t v) { stato_sito_ = v; }
  int32_t StatoDerivato() const { return stato_derivato_; }
  void StatoDerivato(int32_t v) { stato_derivato_ = v; }
  // Sets the five states that the batch resets before each row.
  void AzzeraStati() {
    stato_tariffa1_ = stato_tariffa2_ = stato_numero_ = stato_sito_ = stato_derivato_ =
        stDaIndividuare;
  }

  // ---- call fields (plain stores; sSito's let drops outer blanks)
  Date dData() const { return d_data_; }
  void dData(Date v) { d_data_ = v; }
  const std::string& sGiorno_c() const { return s_giorno_c_; }
  void sGiorno_c(std::string v) { s_giorno_c_ = std::move(v); }
  Date dOra() const { return d_ora_; }
  void dOra(Date v) { d_ora_ = v; }
  const std::string& sFasciaOraria_c() const { return s_fascia_oraria_c_; }
  void sFasciaOraria_c(std::string v) { s_fascia_oraria_c_ = std::move(v); }
  Date dRisposta() const { return d_risposta_; }
  void dRisposta(Date v) { d_risposta_ = v; }
  Date dDurata() const { return d_durata_; }
  void dDurata(Date v) { d_durata_ = v; }
  Currency cTariffa_c() const { return c_tariffa_c_; }
  void cTariffa_c(Currency v) { c_tariffa_c_ = v; }
  int32_t lScatti() const { return l_scatti_; }
  void lScatti(int32_t v) { l_scatti_ = v; }
  Currency cCosto1_c() const { return c_costo1_c_; }
  void cCosto1_c(Currency v) { c_costo1_c_ = v; }
  Currency cCosto2_c() const { return c_costo2_c_; }
  void cCosto2_c(Currency v) { c_costo2_c_ = v; }
  Currency cCosto3_c() const { return c_costo3_c_; }
  void cCosto3_c(Currency v) { c_costo3_c_ = v; }
  Currency cDifferenza_c() const { return c_differenza_c_; }
  void cDifferenza_c(Currency v) { c_differenza_c_ = v; }
  float rDifferenzaPerc_c() const { return r_differenza_perc_c_; }
  void rDifferenzaPerc_c(float v) { r_differenza_perc_c_ = v; }
  const std::string& sCarrier1_c() const { return s_carrier1_c_; }
  void sCarrier1_c(std::string v) { s_carrier1_c_ = std::move(v); }
  const std::string& sCarrier2_c() const { return s_carrier2_c_; }
  void sCarrier2_c(std::string v) { s_carrier2_c_ = std::move(v); }
  const std::string& sCommessa() const { return s_commessa_; }
  void sCommessa(std::string v) { s_commessa_ = std::move(v); }
  const std::string& sSito() const { return s_sito_; }
  void sSito(std::string_view v);
  const std::string& sReparto_c() const { return s_reparto_c_; }
  void sReparto_c(std::string v) { s_reparto_c_ = std::move(v); }
  const std::string& sCentroDiCosto_c() const { return s_centro_di_costo_c_; }
  void sCentroDiCosto_c(std::string v) { s_centro_di_costo_c_ = std::move(v); }
  const std::string& sDerivato() const { return s_derivato_; }
  void sDerivato(std::string v) { s_derivato_ = std::move(v); }
  const std::string& sNomeDerivato_c() const { return s_nome_derivato_c_; }
  void sNomeDerivato_c(std::string v) { s_nome_derivato_c_ = std::move(v); }
  const std::string& sTipo() const { return s_tipo_; }
  void sTipo(std::string v) { s_tipo_ = std::move(v); }
  const std::string& sLinea() const { return s_linea_; }
  void sLinea(std::string v) { s_linea_ = std::move(v); }
  int16_t iStato() const { return i_stato_; }
  void iStato(int16_t v) { i_stato_ = v; }
  const std::string& sTipoDestinazione_c() const { return s_tipo_destinazione_c_; }
  void sTipoDestinazione_c(std::string v) { s_tipo_destinazione_c_ = std::move(v); }
  const std::string& sNumero() const { return s_numero_; }
  void sNumero(std::string v) { s_numero_ = std::move(v); }
  const std::string& sNome_c() const { return s_nome_c_; }
  void sNome_c(std::string v) { s_nome_c_ = std::move(v); }
  const std::string& sNazione_c() const { return s_nazione_c_; }
  void sNazione_c(std::string v) { s_nazione_c_ = std::move(v); }
  const std::string& sArea_c() const { return s_area_c_; }
  void sArea_c(std::string v) { s_area_c_ = std::move(v); }
  const std::string& sEsitoChiamata_c() const { return s_esito_chiamata_c_; }
  void sEsitoChiamata_c(std::string v) { s_esito_chiamata_c_ = std::move(v); }
  const std::string& sCampo1() const { return s_campo_[0]; }
  void sCampo1(std::string v) { s_campo_[0] = std::move(v); }
  const std::string& sCampo2() const { return s_campo_[1]; }
  void sCampo2(std::string v) { s_campo_[1] = std::move(v); }
  const std::string& sCampo3() const { return s_campo_[2]; }
  void sCampo3(std::string v) { s_campo_[2] = std::move(v); }
  const std::string& sCampo4() const { return s_campo_[3]; }
  void sCampo4(std::string v) { s_campo_[3] = std::move(v); }

  // ---- row I/O
  // Reads every column of the current row of rdoResultset into the fields,
  // sets PrimoProc and cCosto1Prec. Failures reach the caller.
  void Load();
  // Writes the fields into the current row with the retry contract: each
  // failed attempt raises SaveDataError (attempt, "", 0) through the batch;
  // transient failures are retried one second apart up to 1000 attempts while
  // the batch's mbStop is false (pause honoured between attempts); a
  // permanent failure is not retried. Inside a run the row's savepoint is
  // rolled back and the rows before it committed before each wait. Returns
  // ssSaved or ssUnsaved. A lost connection (DbError kLostConnection) and a
  // failure while assigning a column reach the caller.
  int32_t Save();
  // True when the last Save found the row deleted by another program (it
  // then returned ssUnsaved without reporting an attempt).
  bool RigaScomparsa() const { return scomparsa_; }
  // True when the last Save found that another program had changed the row
  // since it was loaded (nothing written, no attempt reported): the fields
  // were worked out from what the row no longer holds, and writing them
  // would undo that change. The caller costs the row again.
  bool RigaCambiata() const { return cambiata_; }
  // The key of the row the call was loaded from, as text; empty for a call
  // held in memory alone (Run).
  std::string ChiaveRiga() const;

  // ---- costing steps (positions of Operation in brackets)
  void CalcGiorno();         // 1
  void CalcFascia();         // 2
  void CalcTariffa();        // 3
  // 4 (tcCosto1), 5 (tcCosto2); cost 3 with a comparison carrier.
  void CalcCosto(int32_t& viTipoCosto, clsCarrier* oCarrier3 = nullptr);
  void CalcCarrier1();       // 8
  void CalcCarrier2();       // 9
  void CalcReparto();        // 10
  void CalcCentroDiCosto();  // 11
  void CalcNomeDerivato();   // 12
  void CalcTipoDest();       // 13
  void CalcNome();           // 14
  void CalcNazione();        // 15
  void CalcArea();           // 16
  void CalcCommessa();       // 19
  void CalcStatDerivato();   // 18
  void CalcStatistiche();    // no position

  // ---- helpers of the statistics step
  // The call's values of the columns named in `nomi` ("/"-separated, names
  // without regard to case), joined by "/"; a name it does not know gives
  // an empty value. iStato is given in decimal.
  std::string ValoreCampo(std::string_view nomi) const;
  // The period functions of statistiche.h for this call's date (the window
  // start from the current date and time).
  Date AggiungiPeriodo(const clsPeriodoRaggr& periodo) const;
  std::string ChiavePeriodo(std::string_view tipo) const;
  Date InizioPeriodo(std::string_view tipo) const;
  Date FinePeriodo(std::string_view tipo) const;

  // ---- lookups shared by the steps
  void IndividuaNumero(int32_t tcTipoCosto = tcCosto1);
  void IndividuaSito();
  void IndividuaSitoRif(std::shared_ptr<clsSito> SitoOrigine);
  void IndividuaTariffa1();
  void IndividuaTariffa2(bool bConfrontacarrier = false, clsCarrier* oCarrier3 = nullptr);
  void IndividuaTariffa3_old(clsCarrier* oCarrier3);
  int32_t CalcolaDistanza(const clsDestinazione* destinazione, const clsSito* sito);
  void IndividuaDerivato(int32_t tcTipoCosto);
  void IndividuaCommessa();

  // ---- working members of the steps (no properties; reset by nothing)
  // Interconnection prefix removed from the dialled number.
  std::string PrefissoInterconnNumero;
  // The cost-1 tariff and the pulse settings of the rule that chose it.
  std::shared_ptr<clsTariffa> Tariffa1;
  bool Scatti1 = false;
  Currency CostoScatto1;
  // The calendar, taken from the batch on first use.
  clsCalendario* CalendarioChiamata = nullptr;
  // The reference site.
  std::shared_ptr<clsSito> SitoRif;
  // The job code found for the call.
  std::shared_ptr<clsCommessa> Commessa;
  // The all-lines word (string 20811).
  std::string Tutte;

 private:
  enum class Esito { kOk, kTransitorio, kPermanente, kScomparsa, kCambiata };
  void RisolviColonne();
  Esito TentaScrittura();
  // The columns whose field differs from the row as read (`letta`, or the
  // key set's values where it is empty), with the values to write, in
  // storage reused from row to row; false when none differs.
  bool Cambiate(std::span<const db::Value> letta, std::vector<int>& colonne,
                std::vector<db::Value>& valori) const;
  // A held write (see ChunkWriter): the changed columns given to the chunk
  // with their values, without an edit.
  Esito TentaScritturaTenuta(ChunkWriter& chunk);
  // A write at once by key (on a file, under the chunk's write lock): the
  // changed columns, bound where they are, without an edit.
  Esito TentaScritturaPerChiave();
  // Calls f(column, field) for every column Save writes, in write order.
  template <class F>
  void PerOgniCampo(F&& f) const;
  // The text a text field writes: empty for Null, else the field's text
  // (for the four cut columns cut to the column's size).
  std::string_view TestoDaScrivere(ColonnaChiamata c, const std::string& s) const;
  // Whether the held writes of the key set's rows can skip the edit (see
  // scrittura_diretta_).
  bool ScritturaDiretta() const;

  clsChiamate* chiamate_ = nullptr;
  db::KeySet* rs_ = nullptr;
  std::array<int, kNumColonneChiamata> col_{};
  std::array<int, kNumColonneChiamata> size_{};
  // Every column Save writes can be written, and takes its field's value
  // as it is: a held write then needs no edit of the key set.
  bool scrittura_diretta_ = false;
  // The columns and values of the last write by key, their storage reused.
  std::vector<int> colonne_scritte_;
  std::vector<db::Value> valori_scritti_;

  Date tempo_comp_;
  bool no_undo_ = false;
  bool primo_proc_ = false;
  bool scomparsa_ = false;
  bool cambiata_ = false;
  Currency c_costo1_prec_;

  std::shared_ptr<clsNumeroTel> numero_;
  std::shared_ptr<clsSito> sito_;
  std::shared_ptr<clsDerivato> derivato_;
  std::shared_ptr<clsTariffa> tariffa2_;
  std::shared_ptr<clsTariffa> tariffa3_;

  int32_t stato_tariffa1_ = stDaIndividuare;
  int32_t stato_tariffa2_ = stDaIndividuare;
  int32_t stato_tariffa3_ = stDaIndividuare;
  int32_t stato_numero_ = stDaIndividuare;
  int32_t stato_sito_ = stDaIndividuare;
  int32_t stato_derivato_ = stDaIndividuare;

  Date d_data_;
  std::string s_giorno_c_;
  Date d_ora_;
  std::string s_fascia_oraria_c_;
  Date d_risposta_;
  Date d_durata_;
  Currency c_tariffa_c_;
  int32_t l_scatti_ = 0;
  Currency c_costo1_c_;
  Currency c_costo2_c_;
  Currency c_costo3_c_;
  Currency c_differenza_c_;
  float r_differenza_perc_c_ = 0.0f;
  std::string s_carrier1_c_;
  std::string s_carrier2_c_;
  std::string s_commessa_;
  std::string s_sito_;
  std::string s_reparto_c_;
  std::string s_centro_di_costo_c_;
  std::string s_derivato_;
  std::string s_nome_derivato_c_;
  std::string s_tipo_;
  std::string s_linea_;
  int16_t i_stato_ = 0;
  std::string s_tipo_destinazione_c_;
  std::string s_numero_;
  std::string s_nome_c_;
  std::string s_nazione_c_;
  std::string s_area_c_;
  std::string s_esito_chiamata_c_;
  std::string s_campo_[4];
};

}  // namespace narvos::engine
