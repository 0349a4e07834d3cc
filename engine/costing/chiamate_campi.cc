// The call-field properties of the batch object: each forwards to the current
// call; money passes as double, and Data, Ora, Risposta, Durata take text.
#include <cmath>
#include <limits>

#include "engine/callengine.h"
#include "engine/costing/chiamata.h"

namespace narvos::engine {
namespace {

// Rounds to four decimals, halves to even; error 6 outside the money range.
Currency ValutaDaDouble(double v) {
  // The money range: a 64-bit integer counting ten-thousandths, whose largest value is about
  // 922337203685477.58.
  constexpr double kMax = 922337203685477.0;
  // NaN and infinities are rejected along with values beyond the range.
  if (!std::isfinite(v) || v > kMax || v < -kMax - 0.0001) {
    throw ErroreMotore(kErrOverflow, "clsChiamate", "Overflow");
  }
  return Currency::FromDouble(v);
}

// Text that does not parse as a date or time raises the type-mismatch error; no default date is
// used.
Date DataDaTesto(std::string_view testo) {
  std::optional<Date> d = ParseDateTime(testo);
  if (!d) throw ErroreMotore(kErrTipoNonCorrispondente, "clsChiamate", "Tipo non corrispondente");
  return *d;
}

}  // namespace

// Generates a getter and a setter for each field that forward to the current call; both throw if
// no call is set.
#define NARVOS_CAMPO(nome, tipo)                                                   \
  tipo clsChiamate::nome() const { return ChiamataCorrente().nome(); }            \
  void clsChiamate::nome(tipo v) { ChiamataCorrente().nome(std::move(v)); }

// The money version: the caller sees double, the call keeps Currency; setting a value out of range
// throws overflow.
#define NARVOS_CAMPO_VALUTA(nome)                                                  \
  double clsChiamate::nome() const { return ChiamataCorrente().nome().ToDouble(); } \
  void clsChiamate::nome(double v) {                                               \
    clsChiamata& c = ChiamataCorrente();                                           \
    c.nome(ValutaDaDouble(v));                                                     \
  }

NARVOS_CAMPO(dData, Date)
NARVOS_CAMPO(sGiorno_c, std::string)
NARVOS_CAMPO(dOra, Date)
NARVOS_CAMPO(sFasciaOraria_c, std::string)
NARVOS_CAMPO(dRisposta, Date)
NARVOS_CAMPO(dDurata, Date)
NARVOS_CAMPO_VALUTA(cTariffa_c)
NARVOS_CAMPO(lScatti, int32_t)
NARVOS_CAMPO_VALUTA(cCosto1_c)
NARVOS_CAMPO_VALUTA(cCosto2_c)
NARVOS_CAMPO_VALUTA(cDifferenza_c)
NARVOS_CAMPO(rDifferenzaPerc_c, float)
NARVOS_CAMPO(sCarrier1_c, std::string)
NARVOS_CAMPO(sCarrier2_c, std::string)
NARVOS_CAMPO(sCommessa, std::string)
NARVOS_CAMPO(sSito, std::string)
NARVOS_CAMPO(sReparto_c, std::string)
NARVOS_CAMPO(sCentroDiCosto_c, std::string)
NARVOS_CAMPO(sDerivato, std::string)
NARVOS_CAMPO(sNomeDerivato_c, std::string)
NARVOS_CAMPO(sTipo, std::string)
NARVOS_CAMPO(sLinea, std::string)
NARVOS_CAMPO(iStato, int16_t)
NARVOS_CAMPO(sTipoDestinazione_c, std::string)
NARVOS_CAMPO(sNumero, std::string)
NARVOS_CAMPO(sNome_c, std::string)
NARVOS_CAMPO(sNazione_c, std::string)
NARVOS_CAMPO(sArea_c, std::string)
NARVOS_CAMPO(sEsitoChiamata_c, std::string)
NARVOS_CAMPO(sCampo1, std::string)
NARVOS_CAMPO(sCampo2, std::string)
NARVOS_CAMPO(sCampo3, std::string)
NARVOS_CAMPO(sCampo4, std::string)

#undef NARVOS_CAMPO
#undef NARVOS_CAMPO_VALUTA

void clsChiamate::Data(std::string_view v) {
  // Data, Ora, Risposta and Durata take text and parse it with DataDaTesto before storing; a parse
  // failure leaves the field unchanged.
  clsChiamata& c = ChiamataCorrente();
  c.dData(DataDaTesto(v));
}
void clsChiamate::Ora(std::string_view v) {
  clsChiamata& c = ChiamataCorrente();
  c.dOra(DataDaTesto(v));
}
void clsChiamate::Risposta(std::string_view v) {
  clsChiamata& c = ChiamataCorrente();
  c.dRisposta(DataDaTesto(v));
}
void clsChiamate::Durata(std::string_view v) {
  clsChiamata& c = ChiamataCorrente();
  c.dDurata(DataDaTesto(v));
}

// The batch object names it TempoComposizione; the call stores it as TempoComp.
void clsChiamate::TempoComposizione(Date v) { ChiamataCorrente().TempoComp(v); }

// Cost 3 is read-only here and keeps the Currency type, unlike the double money properties.
Currency clsChiamate::cCosto3_c() const { return ChiamataCorrente().cCosto3_c(); }
Date clsChiamate::TempoComposizione() const { return ChiamataCorrente().TempoComp(); }

}  // namespace narvos::engine
