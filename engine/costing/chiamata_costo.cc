// The cost step of the single-call object: one of the three costs of a call,
// by metering pulses or by time, and the call outcome.
#include <string>

#include "engine/callengine.h"
#include "engine/reference/carrier.h"
#include "engine/costing/chiamata.h"
#include "engine/directory/derivati.h"
#include "engine/reference/prezzi.h"

namespace narvos::engine {

// Computes one of the three costs, chosen by viTipoCosto, and stores it in its column through
// memorizza. A call whose type is not "O" in any case takes CostoNonUscente, which also gives the
// outcome. An outgoing call gets its tariff first, then CalcolaCosto with the derivative's markup.
void clsChiamata::CalcCosto(int32_t& viTipoCosto, clsCarrier* oCarrier3) {
  // Any viTipoCosto other than the three cost kinds leaves every cost column as it was.
  auto memorizza = [&](Currency costo) {
    switch (viTipoCosto) {
      case tcCosto1:
        cCosto1_c(costo);
        break;
      case tcCosto2:
        cCosto2_c(costo);
        break;
      case tcCosto3:
        cCosto3_c(costo);
        break;
      default:
        break;
    }
  };
  const DatiCosto dati{sTipo(), dDurata(), lScatti(), iStato()};
  if (!EqualsNoCase(sTipo(), "O")) {
    EsitoCosto e = CostoNonUscente(dati);
    sEsitoChiamata_c(*e.esito);
    memorizza(e.costo);
    return;
  }

  const clsTariffa* tariffa = nullptr;
  // A tariff is looked up only while its state is stDaIndividuare, so a lookup that failed is not
  // tried again on a later CalcCosto. Cost 3 goes through IndividuaTariffa2 with the comparison
  // flag and oCarrier3.
  switch (viTipoCosto) {
    case tcCosto1:
      if (StatoTariffa1() == stDaIndividuare) IndividuaTariffa1();
      if (StatoTariffa1() == stIndividuato) tariffa = Tariffa1.get();
      break;
    case tcCosto2:
      if (StatoTariffa2() == stDaIndividuare) IndividuaTariffa2(false);
      if (StatoTariffa2() == stIndividuato) tariffa = Tariffa2().get();
      break;
    case tcCosto3:
      if (StatoTariffa3() == stDaIndividuare) IndividuaTariffa2(true, oCarrier3);
      if (StatoTariffa3() == stIndividuato) tariffa = Tariffa3().get();
      break;
    default:
      break;
  }
  // With no tariff, or a tariff without a carrier, the cost is stored as zero and the call outcome
  // is left as it was.
  if (tariffa == nullptr || !tariffa->Carrier) {
    memorizza(Currency());
    return;
  }

  // Only cost 1 uses metering pulses, and only when Scatti1 is set; costs 2 and 3 are always
  // computed by time.
  const bool costo1 = viTipoCosto == tcCosto1;
  IndividuaDerivato(viTipoCosto);
  // With no derivative the markup is zero; when one exists but is not identified, its markup is
  // passed with identificato false.
  const bool identificato = Derivato() && Derivato()->Status == stIndividuato;
  const Currency ricarico = Derivato() ? Derivato()->Ricarico : Currency();
  EsitoCosto e = CalcolaCosto(*tariffa, dati, costo1, costo1 && Scatti1, CostoScatto1,
                              identificato, ricarico);
  // FuoriScala throws, so an overflow stores neither cost nor outcome. A markup overflow names the
  // derivative row by PKId; a cost overflow names the call row and the cost column.
  switch (e.eccesso) {
    case EsitoCosto::Eccesso::kNessuno:
      break;
    case EsitoCosto::Eccesso::kRicarico:
      FuoriScala("clsChiamata.CalcCosto", "Derivati", "rRicaricoCosto",
                 std::to_string(Derivato()->PKId));
    case EsitoCosto::Eccesso::kCosto:
      FuoriScala("clsChiamata.CalcCosto", "Chiamate",
                 viTipoCosto == tcCosto1   ? "cCosto1_c"
                 : viTipoCosto == tcCosto2 ? "cCosto2_c"
                                           : "cCosto3_c",
                 ChiaveRiga());
  }
  // The outcome column is written only when CalcolaCosto gives one.
  if (e.esito) sEsitoChiamata_c(*e.esito);
  // Pending events are let through on both sides of the store, and only when the call belongs to a
  // batch.
  if (Chiamate() != nullptr) Chiamate()->LasciaPassareEventi();
  memorizza(e.costo);
  if (Chiamate() != nullptr) Chiamate()->LasciaPassareEventi();
}

}  // namespace narvos::engine
