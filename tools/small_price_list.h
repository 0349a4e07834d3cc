// Small price lists written row by row, for tests that need a price list of
// a given shape rather than a generated one: the carrier rows, the
// destinations, the destination groups and the priced groups are listed by
// the test; tables can be left out, `Opzioni` can be missing, empty or hold
// a currency mark.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/db/values.h"

namespace narvos::fixtures {

struct SmallPriceList {
  // `NomeCarrier` of each `Carrier` row, in order; nullopt writes Null.
  std::vector<std::optional<std::string>> carriers = {std::string("Carrier")};

  struct Destinazione {
    std::string nazione;  // sNazione
    std::string area;     // sArea
    std::string tipo;     // sTipo
    std::string descrizione_area = {};  // sDescrizioneArea (the area when empty)
    std::string descrizione_naz = "Italia";
  };
  std::vector<Destinazione> destinazioni;

  struct MembroGruppo {
    std::string gruppo;   // sDenominazione
    std::string nazione;  // sNazione
    std::string area;     // sArea
  };
  std::vector<MembroGruppo> gruppi;

  // One `Listino` row per entry; the amounts and the rounding columns are
  // the same for every row of the entry's group.
  struct Prezzo {
    std::string gruppo;  // sGruppoDest_e
    Currency minimo = Currency::FromRaw(1000);     // 0.1
    Currency risposta = Currency::FromRaw(625);    // 0.0625
    Currency minuto = Currency::FromRaw(19363);    // 1.9363
    double arrot_costo = 0.01;
    int tipo_arrot_costo = 2;
  };
  std::vector<Prezzo> prezzi;

  // `Opzioni`: missing when false; else its rows.
  bool opzioni = true;
  struct Opzione {
    std::string section, entry;
    std::optional<std::string> value, default_value;
  };
  std::vector<Opzione> righe_opzioni = {{"Configurazione", "Valuta", std::string("Euro"), {}}};

  // Tables of the price-list schema left out of the file (names as in
  // schema/listino.sql).
  std::vector<std::string> senza_tabelle;
};

// Writes the price list at `path` (which must not exist yet) and closes it;
// the file is in rollback-journal mode, as delivered price lists are.
// Throws db::DbError.
void WriteSmallPriceList(const std::filesystem::path& path, const SmallPriceList& spec);

// The price list of a carrier named `nome` with an urban tariff: the areas
// "02" (Locali, group "Urbana Milano") and "06" and "011" (Nazionali, group
// "Nazionale"), both groups priced, currency "Euro".
SmallPriceList PriceListWithUrbanTariff(std::string nome);

}  // namespace narvos::fixtures
