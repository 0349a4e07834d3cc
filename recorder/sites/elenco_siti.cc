/*
 * Holds the site rows read from the settings file and the index of the grid's current row; every
 * method keeps that index at -1 exactly when there are no rows. Carica rebuilds the rows from
 * `Siti` and each site's own section, and the other methods add, update or remove rows and move
 * the index. PortaDaCom turns the trailing digits of a `Com` value into a port number.
 */
#include "recorder/sites/elenco_siti.h"

#include <limits>

#include "platform/db/values.h"

namespace narvos::recorder {

void ElencoSiti::Carica(const recini::RecorderIni& ini, const TestiRicorrenza& testi) {
  righe_.clear();
  for (const std::string& codice : ini.SiteCodes(ini::kNoLimit)) {
    RigaSito riga;
    riga.codice = codice;
    const auto abilitato = ini.ReadSite(codice, recini::SiteKey::kSitoAbilitato, ini::kNoLimit);
    // Any number other than 0 counts as enabled here, so a value of 2 is counted by lAbilitate.
    riga.abilitato = abilitato ? recini::LeadingNumber(*abilitato) : 0;
    riga.nome = ini.Read(recini::kSiti, codice, ini::kNoLimit).value_or("0");
    if (const auto ricorrenza = ini.ReadSite(codice, recini::SiteKey::kRicorrenza, ini::kNoLimit)) {
      if (const auto r = recini::LeadingInt16(*ricorrenza)) {
        if (const auto kind = recini::ScheduleOf(*r)) {
          // The schedule kind's enum value indexes the four texts directly; a Ricorrenza that
          // names no kind leaves the column empty.
          riga.ricorrenza = testi[static_cast<std::size_t>(*kind)];
        }
      }
    }
    righe_.push_back(std::move(riga));
  }
  corrente_ = righe_.empty() ? -1 : 0;
}

void ElencoSiti::ImpostaCorrente(int row) {
  // A row outside the list selects the first row instead of keeping the old one.
  corrente_ = row >= 0 && row < static_cast<int>(righe_.size()) ? row : (righe_.empty() ? -1 : 0);
}

std::string ElencoSiti::SelectedSite() const {
  return corrente_ >= 0 ? righe_[static_cast<std::size_t>(corrente_)].codice : std::string();
}

std::string ElencoSiti::NomeCorrente() const {
  return corrente_ >= 0 ? righe_[static_cast<std::size_t>(corrente_)].nome : std::string();
}

std::optional<std::string> ElencoSiti::CodiceGemello() const {
  if (corrente_ < 0) return std::nullopt;
  const std::string& codice = righe_[static_cast<std::size_t>(corrente_)].codice;
  for (std::size_t i = 0; i < righe_.size(); ++i) {
    // The current row is skipped by its index, so only another row whose code matches in any
    // letter case is found; the first such row is returned.
    if (static_cast<int>(i) != corrente_ && EqualsNoCase(righe_[i].codice, codice)) {
      return righe_[i].codice;
    }
  }
  return std::nullopt;
}

void ElencoSiti::Aggiungi(RigaSito riga) {
  righe_.push_back(std::move(riga));
  corrente_ = static_cast<int>(righe_.size()) - 1;
}

void ElencoSiti::AggiornaCorrente(double abilitato, const std::string& ricorrenza) {
  if (corrente_ < 0) return;
  RigaSito& riga = righe_[static_cast<std::size_t>(corrente_)];
  riga.abilitato = abilitato;
  riga.ricorrenza = ricorrenza;
}

void ElencoSiti::RimuoviCorrente() {
  if (corrente_ < 0) return;
  righe_.erase(righe_.begin() + corrente_);
  // The last row becomes current, not a neighbour: removing row 0 of A, B leaves B current, and
  // removing the only row sets -1.
  corrente_ = static_cast<int>(righe_.size()) - 1;
}

int32_t ElencoSiti::lAbilitate() const {
  int32_t n = 0;
  for (const RigaSito& r : righe_) {
    if (r.abilitato != 0) ++n;
  }
  return n;
}

bool ElencoSiti::bCercaContAbilitata(std::string_view continua) const {
  for (const RigaSito& r : righe_) {
    if (r.ricorrenza == continua && r.abilitato != 0) return true;
  }
  return false;
}

int16_t PortaDaCom(std::string_view com) {
  std::size_t start = com.size();
  while (start > 0 && com[start - 1] >= '0' && com[start - 1] <= '9') --start;
  // No trailing digit, an empty value included, gives 0.
  if (start == com.size()) return 0;
  int32_t n = 0;
  for (std::size_t i = start; i < com.size(); ++i) {
    n = n * 10 + (com[i] - '0');
    // Checked after each digit, so "COM99999" stops at 99999 and gives 0, while leading zeros as
    // in "COM032767" stay within range.
    if (n > std::numeric_limits<int16_t>::max()) return 0;
  }
  return static_cast<int16_t>(n);
}

}  // namespace narvos::recorder
