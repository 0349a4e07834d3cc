// Load and Save of a call row: the Null rules, the cut to size of four
// computed columns, and the retry contract of a failed write.
#include <cmath>
#include <limits>
#include <span>
#include <type_traits>
#include <utility>

#include "engine/costing/chiamata.h"
#include "engine/costing/chiamate_interno.h"
#include "platform/db/db.h"

namespace narvos::engine {
namespace {

using C = ColonnaChiamata;

constexpr size_t I(C c) { return static_cast<size_t>(c); }

// A text column into its field, reusing the field's storage.
void AssegnaTesto(std::string& campo, const db::Value& v) {
  if (v.IsNull()) {
    campo.clear();
  } else if (v.kind() == db::Value::Kind::kText) {
    campo.assign(v.TextRef());
  } else {
    campo = v.AsText();
  }
}

Currency Valuta(const db::Value& v) { return v.IsNull() ? Currency() : v.AsCurrency(); }

// The current row of a key set, read in one go where the key set holds it,
// else column by column.
class RigaLetta {
 public:
  explicit RigaLetta(const db::KeySet& rs) : rs_(rs), fila_(rs.RowAsRead()) {}
  const db::Value& operator[](int idx) const {
    return fila_.empty() ? rs_.GetRef(idx) : fila_[static_cast<size_t>(idx)];
  }

 private:
  const db::KeySet& rs_;
  const std::span<const db::Value> fila_;
};

// The text a cut field writes when it is not empty: its first `size`
// characters stripped of outer blanks, as a view into the field.
std::string_view TestoTagliato(const std::string& s, int size) {
  std::string_view v = s;
  size_t caratteri = 0;
  for (size_t i = 0; i < v.size(); ++i) {
    if ((static_cast<unsigned char>(v[i]) & 0xC0) != 0x80) {
      if (caratteri == static_cast<size_t>(size)) {
        v = v.substr(0, i);
        break;
      }
      ++caratteri;
    }
  }
  return Trim(v);
}

// True for the four computed columns that are cut to their defined size.
constexpr bool Tagliata(C c) {
  return c == C::sFasciaOraria_c || c == C::sTipoDestinazione_c || c == C::sNazione_c ||
         c == C::sArea_c;
}

}  // namespace

std::string DoveInTabella(std::string_view tabella, std::string_view riga) {
  std::string testo = " della tabella ";
  testo += tabella;
  if (!riga.empty()) {
    testo += " (riga ";
    testo += riga;
    testo += ')';
  }
  return testo;
}

void FuoriScala(std::string sorgente, std::string_view tabella, std::string_view colonna,
                std::string_view riga) {
  std::string testo = "Overflow nella colonna ";
  testo += colonna;
  testo += DoveInTabella(tabella, riga);
  throw ErroreMotore(kErrOverflow, std::move(sorgente), std::move(testo));
}

std::string clsChiamata::ChiaveRiga() const {
  if (rs_ == nullptr || rs_->Eof() || rs_->Bof()) return {};
  return std::to_string(rs_->CurrentKey());
}

void clsChiamata::Load() {
  if (rs_ == nullptr) {
    throw ErroreMotore(kErrOggettoNonImpostato, "clsChiamata.Load",
                       "Variabile oggetto non impostata");
  }
  const RigaLetta fila(*rs_);
  auto get = [&](C c) -> const db::Value& { return fila[col_[I(c)]]; };
  // A value no field can hold: the row is refused, naming where it is.
  auto overflow = [&](C c) {
    FuoriScala("clsChiamata.Load", "Chiamate", kNomiColonneChiamata[I(c)],
               std::to_string(rs_->CurrentKey()));
  };
  // Dates, times and durations: a value outside the calendar (an infinity
  // among them) is refused rather than carried into the weekday, the band
  // and the totals; so is a duration below zero, which would take time and
  // money off its extension's totals.
  auto data = [&](C c) {
    const db::Value& v = get(c);
    if (v.IsNull()) return Date();
    const Date d = v.AsDate();
    if (!InCalendarRange(d) || (c == C::dDurata && d.value < 0)) overflow(c);
    return d;
  };
  // Money: an amount beyond the range of money (held at an end of it when
  // read) is refused rather than carried, saturated, into the totals.
  auto valuta = [&](C c) {
    const Currency v = Valuta(get(c));
    if (v.AtRangeEnd()) overflow(c);
    return v;
  };

  d_data_ = data(C::dData);
  AssegnaTesto(s_giorno_c_, get(C::sGiorno_c));
  d_ora_ = data(C::dOra);
  AssegnaTesto(s_fascia_oraria_c_, get(C::sFasciaOraria_c));
  d_risposta_ = data(C::dRisposta);
  d_durata_ = data(C::dDurata);
  tempo_comp_ = data(C::dTempoComp);
  c_tariffa_c_ = valuta(C::cTariffa_c);
  {
    const db::Value& v = get(C::lScatti);
    int64_t n = v.IsNull() ? 0 : v.AsInt();
    if (n < std::numeric_limits<int32_t>::min() || n > std::numeric_limits<int32_t>::max()) {
      overflow(C::lScatti);
    }
    l_scatti_ = static_cast<int32_t>(n);
  }
  c_costo1_c_ = valuta(C::cCosto1_c);
  c_costo2_c_ = valuta(C::cCosto2_c);
  c_differenza_c_ = valuta(C::cDifferenza_c);
  {
    const db::Value& v = get(C::rDifferenzaPerc_c);
    const double d = v.IsNull() ? 0.0 : v.AsDouble();
    if (!(std::fabs(d) <= std::numeric_limits<float>::max())) overflow(C::rDifferenzaPerc_c);
    r_differenza_perc_c_ = ToSingle(d);
  }
  AssegnaTesto(s_carrier1_c_, get(C::sCarrier1_c));
  AssegnaTesto(s_carrier2_c_, get(C::sCarrier2_c));
  AssegnaTesto(s_commessa_, get(C::sCommessa));
  {
    const db::Value& v = get(C::sSito);
    if (v.IsNull()) {
      s_sito_.clear();
    } else if (v.kind() == db::Value::Kind::kText) {
      sSito(v.TextRef());
    } else {
      sSito(v.AsText());
    }
  }
  AssegnaTesto(s_reparto_c_, get(C::sReparto_c));
  AssegnaTesto(s_centro_di_costo_c_, get(C::sCentroDiCosto_c));
  AssegnaTesto(s_derivato_, get(C::sDerivato));
  AssegnaTesto(s_nome_derivato_c_, get(C::sNomeDerivato_c));
  AssegnaTesto(s_tipo_, get(C::sTipo));
  AssegnaTesto(s_linea_, get(C::sLinea));
  {
    // Read through its text form: a text that starts with no number gives 0.
    const db::Value& v = get(C::iStato);
    double d = 0.0;
    if (v.kind() == db::Value::Kind::kInteger && v.AsInt() > -(int64_t{1} << 53) &&
        v.AsInt() < (int64_t{1} << 53)) {
      d = static_cast<double>(v.AsInt());  // what its text form reads back as
    } else if (!v.IsNull()) {
      d = Val(v.AsText());
    }
    d = RoundHalfEven(d);
    if (!(d >= std::numeric_limits<int16_t>::min() && d <= std::numeric_limits<int16_t>::max())) {
      overflow(C::iStato);
    }
    i_stato_ = static_cast<int16_t>(d);
  }
  AssegnaTesto(s_tipo_destinazione_c_, get(C::sTipoDestinazione_c));
  AssegnaTesto(s_numero_, get(C::sNumero));
  AssegnaTesto(s_nome_c_, get(C::sNome_c));
  AssegnaTesto(s_nazione_c_, get(C::sNazione_c));
  AssegnaTesto(s_area_c_, get(C::sArea_c));
  AssegnaTesto(s_esito_chiamata_c_, get(C::sEsitoChiamata_c));
  AssegnaTesto(s_campo_[0], get(C::sCampo1));
  AssegnaTesto(s_campo_[1], get(C::sCampo2));
  AssegnaTesto(s_campo_[2], get(C::sCampo3));
  AssegnaTesto(s_campo_[3], get(C::sCampo4));

  primo_proc_ = s_giorno_c_.empty();
  c_costo1_prec_ = c_costo1_c_;
}

// Every column in one walk rather than a copy of the write per column: the
// write runs once per call between the costing and the database, and so
// fetches its code anew each time.
template <class F>
void clsChiamata::PerOgniCampo(F&& f) const {
  f(C::dData, d_data_);
  f(C::sGiorno_c, s_giorno_c_);
  f(C::dOra, d_ora_);
  f(C::sFasciaOraria_c, s_fascia_oraria_c_);
  f(C::dRisposta, d_risposta_);
  f(C::dDurata, d_durata_);
  f(C::dTempoComp, tempo_comp_);
  f(C::cTariffa_c, c_tariffa_c_);
  f(C::lScatti, l_scatti_);
  f(C::cCosto1_c, c_costo1_c_);
  f(C::cCosto2_c, c_costo2_c_);
  f(C::cDifferenza_c, c_differenza_c_);
  f(C::rDifferenzaPerc_c, r_differenza_perc_c_);
  f(C::sCarrier1_c, s_carrier1_c_);
  f(C::sCarrier2_c, s_carrier2_c_);
  f(C::sCommessa, s_commessa_);
  f(C::sSito, s_sito_);
  f(C::sReparto_c, s_reparto_c_);
  f(C::sCentroDiCosto_c, s_centro_di_costo_c_);
  f(C::sDerivato, s_derivato_);
  f(C::sNomeDerivato_c, s_nome_derivato_c_);
  f(C::sTipo, s_tipo_);
  f(C::sLinea, s_linea_);
  f(C::iStato, i_stato_);
  f(C::sTipoDestinazione_c, s_tipo_destinazione_c_);
  f(C::sNumero, s_numero_);
  f(C::sNome_c, s_nome_c_);
  f(C::sNazione_c, s_nazione_c_);
  f(C::sArea_c, s_area_c_);
  f(C::sEsitoChiamata_c, s_esito_chiamata_c_);
  f(C::sCampo1, s_campo_[0]);
  f(C::sCampo2, s_campo_[1]);
  f(C::sCampo3, s_campo_[2]);
  f(C::sCampo4, s_campo_[3]);
}

namespace {

// A number field's value as the column gets it.
template <class T>
db::Value ValoreNumero(const T& v) {
  if constexpr (std::is_same_v<T, float>) {
    return db::Value(static_cast<double>(v));
  } else if constexpr (std::is_integral_v<T>) {
    return db::Value(static_cast<int64_t>(v));
  } else {
    return db::Value(v);
  }
}

// Whether a column of type `t` takes a field of kind T as it is: an edit's
// assignment would keep the value unchanged (a single keeps a float's
// value; a long takes every short).
template <class T>
bool TieneCosiCom(db::ColumnType t) {
  using T_ = db::ColumnType;
  if constexpr (std::is_same_v<T, std::string>) {
    return t == T_::kText || t == T_::kMemo;
  } else if constexpr (std::is_same_v<T, Date>) {
    return t == T_::kDateTime;
  } else if constexpr (std::is_same_v<T, Currency>) {
    return t == T_::kCurrency;
  } else if constexpr (std::is_same_v<T, float>) {
    return t == T_::kSingle || t == T_::kDouble;
  } else if constexpr (std::is_same_v<T, int16_t>) {
    return t == T_::kShort || t == T_::kLong;
  } else {
    static_assert(std::is_same_v<T, int32_t>);
    return t == T_::kLong;
  }
}

// Whether a column's value `ora` already holds a text field's value: Null
// for an empty field, else `testo` (the text as written).
bool TieneIlTesto(const db::Value& ora, bool vuoto, std::string_view testo) {
  return vuoto ? ora.IsNull() : ora.kind() == db::Value::Kind::kText && ora.TextRef() == testo;
}

}  // namespace

// Inline: both ways a call row is saved call it for each text field.
inline std::string_view clsChiamata::TestoDaScrivere(C c, const std::string& s) const {
  const int size = size_[I(c)];
  if (!Tagliata(c) || size <= 0) return s;
  // No more bytes than the column's characters: nothing to cut.
  return s.size() <= static_cast<size_t>(size) ? Trim(s) : TestoTagliato(s, size);
}

bool clsChiamata::ScritturaDiretta() const {
  bool diretta = true;
  PerOgniCampo([&](C c, const auto& v) {
    using T = std::remove_cvref_t<decltype(v)>;
    const int idx = col_[I(c)];
    diretta = diretta && rs_->Writable(idx) && TieneCosiCom<T>(rs_->Column(idx).type);
  });
  return diretta;
}

namespace {

// How a failed write attempt is sorted (a lost connection reaches the
// caller), any pending edit cancelled first.
template <class Esito>
Esito Classifica(const db::DbError& e, db::KeySet& rs) {
  if (e.error_class() == db::ErrorClass::kLostConnection) throw;
  try {
    if (rs.Editing()) rs.CancelUpdate();
  } catch (...) {
  }
  if (e.code() == db::ErrorCode::kNoCurrentRow) return Esito::kScomparsa;
  if (e.code() == db::ErrorCode::kRowChanged) return Esito::kCambiata;
  return e.error_class() == db::ErrorClass::kTransient ? Esito::kTransitorio : Esito::kPermanente;
}

}  // namespace

// One attempt: Edit, assign every column, Update. A failure to begin the edit
// or to update is sorted by its class (a lost connection reaches the caller);
// a failure while assigning a column is not retried and reaches the caller,
// the pending edit cancelled first.
clsChiamata::Esito clsChiamata::TentaScrittura() {
  if (scrittura_diretta_) {
    ChunkWriter* chunk = chiamate_->ChunkInCorso();
    if (chunk != nullptr && chunk->TrattieniScrittura() && chunk->ScriveTramite(*rs_)) {
      return TentaScritturaTenuta(*chunk);
    }
    if (chunk != nullptr && chunk->ScriveSubito(*rs_)) {
      return TentaScritturaPerChiave();
    }
  }
  try {
    rs_->Edit();
  } catch (const db::DbError& e) {
    return Classifica<Esito>(e, *rs_);
  }
  try {
    // The row as the edit began (each column below is compared before it is
    // set, and set once).
    const RigaLetta attuale(*rs_);
    // A column that already holds the value to write is left out of the
    // update: the row ends the same, and the statement writes less.
    // A text is Null when the field is empty, else its text: compared as it
    // stands, a copy made only for a value that differs.
    PerOgniCampo([&](C c, const auto& v) {
      using T = std::remove_cvref_t<decltype(v)>;
      const int idx = col_[I(c)];
      const db::Value& ora = attuale[idx];
      if constexpr (std::is_same_v<T, std::string>) {
        const std::string_view testo = TestoDaScrivere(c, v);
        if (!TieneIlTesto(ora, v.empty(), testo)) {
          rs_->Set(idx, v.empty() ? db::Value() : db::Value(testo));
        }
      } else {
        db::Value nuovo = ValoreNumero(v);
        if (!(ora == nuovo)) rs_->Set(idx, std::move(nuovo));
      }
    });
  } catch (...) {
    try {
      rs_->CancelUpdate();
    } catch (...) {
    }
    throw;
  }
  try {
    rs_->Update();
  } catch (const db::DbError& e) {
    return Classifica<Esito>(e, *rs_);
  }
  return Esito::kOk;
}

bool clsChiamata::Cambiate(std::span<const db::Value> letta, std::vector<int>& colonne,
                           std::vector<db::Value>& valori) const {
  colonne.clear();
  // Room for the columns a row changes on average, at once.
  constexpr size_t kColonneDiSolito = 16;
  colonne.reserve(kColonneDiSolito);
  valori.reserve(kColonneDiSolito);
  size_t n = 0;
  // The next value's slot, reusing the storage of a row before.
  auto posto = [&](int idx) __attribute__((always_inline)) -> db::Value& {
    colonne.push_back(idx);
    if (n == valori.size()) valori.emplace_back();
    return valori[n++];
  };
  PerOgniCampo([&](C c, const auto& v) {
    using T = std::remove_cvref_t<decltype(v)>;
    const int idx = col_[I(c)];
    const db::Value* ora = letta.empty() ? &rs_->GetRef(idx) : &letta[static_cast<size_t>(idx)];
    if constexpr (std::is_same_v<T, std::string>) {
      const std::string_view testo = TestoDaScrivere(c, v);
      if (TieneIlTesto(*ora, v.empty(), testo)) return;
      if (v.empty()) {
        posto(idx) = db::Value();
      } else {
        posto(idx).AssignText(testo);
      }
    } else {
      db::Value nuovo = ValoreNumero(v);
      if (!(*ora == nuovo)) posto(idx) = std::move(nuovo);
    }
  });
  valori.resize(n);
  return n > 0;
}

clsChiamata::Esito clsChiamata::TentaScritturaTenuta(ChunkWriter& chunk) {
  std::span<const db::Value> letta;
  try {
    letta = rs_->RowAsRead();
  } catch (const db::DbError& e) {
    return Classifica<Esito>(e, *rs_);
  }
  std::vector<int> colonne;
  std::vector<db::Value> valori;
  chunk.Riserva(colonne, valori);
  // Written with the chunk's other rows when they go out, if the row is then
  // still as it was read.
  const db::RowVersion versione =
      Cambiate(letta, colonne, valori) ? rs_->VersionAsRead() : db::RowVersion{};
  chunk.RigaScritta(rs_->CurrentKey(), std::move(colonne), std::move(valori), versione);
  return Esito::kOk;
}

clsChiamata::Esito clsChiamata::TentaScritturaPerChiave() {
  int64_t chiave = 0;
  try {
    // The row as read is there (a row deleted meanwhile fails here).
    if (!Cambiate(rs_->RowAsRead(), colonne_scritte_, valori_scritti_)) return Esito::kOk;
    chiave = rs_->CurrentKey();
    // Read under the write lock the chunk holds: no one else has changed it.
    if (rs_->RewriteByKey(std::span(&chiave, 1), colonne_scritte_, valori_scritti_, {}) == 0) {
      return Esito::kScomparsa;
    }
  } catch (const db::DbError& e) {
    return Classifica<Esito>(e, *rs_);
  }
  return Esito::kOk;
}

int32_t clsChiamata::Save() {
  if (rs_ == nullptr || chiamate_ == nullptr) {
    throw ErroreMotore(kErrOggettoNonImpostato, "clsChiamata.Save",
                       "Variabile oggetto non impostata");
  }
  clsChiamate& batch = *chiamate_;
  ChunkWriter* chunk = batch.ChunkInCorso();
  int16_t tentativo = 1;
  bool in_attesa = false;  // the row was let go of before a wait
  scomparsa_ = false;
  cambiata_ = false;
  for (;;) {
    if (batch.mbStop || tentativo > kTentativiSalvataggio) return ssUnsaved;
    Esito esito = Esito::kOk;
    if (in_attesa) {
      try {
        chunk->RiprendiRiga();
        in_attesa = false;
      } catch (const db::DbError& e) {
        if (e.error_class() == db::ErrorClass::kLostConnection) throw;
        esito = e.error_class() == db::ErrorClass::kTransient ? Esito::kTransitorio
                                                              : Esito::kPermanente;
      }
    }
    if (!in_attesa) esito = TentaScrittura();
    if (esito == Esito::kOk) return ssSaved;
    if (esito == Esito::kScomparsa) {
      // Another program deleted the row: there is nothing left to write.
      scomparsa_ = true;
      return ssUnsaved;
    }
    if (esito == Esito::kCambiata) {
      // Another program changed the row since it was loaded: written again
      // as first loaded, the fields would undo that change and hold costs
      // worked out from values the row no longer has.
      cambiata_ = true;
      return ssUnsaved;
    }
    // The attempt failed: report it.
    batch.SegnalaTentativo(tentativo);
    if (esito == Esito::kPermanente) return ssUnsaved;
    ++tentativo;
    if (chunk != nullptr && !in_attesa) {
      // Where the database ended the chunk's transaction with rows saved
      // in it, this throws (ChunkWriter::RigaDaRifare) after the wait: the
      // chunk's rows, this one too, are costed again.
      chunk->LiberaPerAttesa();
      in_attesa = true;
    }
    batch.AttesaTraTentativi();
  }
}

}  // namespace narvos::engine
