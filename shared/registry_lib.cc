#include "shared/registry_lib.h"

#include <cstring>
#include <exception>
#include <vector>

namespace narvos {
namespace {

constexpr reg::Root kOemRoot = reg::Root::kLocalMachine;

// Splits at every "|"; an empty text gives no entries, a trailing "|" an
// empty last entry.
std::vector<std::string_view> SplitNames(std::string_view list) {
  std::vector<std::string_view> out;
  if (list.empty()) return out;
  size_t start = 0;
  for (;;) {
    const size_t bar = list.find('|', start);
    if (bar == std::string_view::npos) {
      out.push_back(list.substr(start));
      return out;
    }
    out.push_back(list.substr(start, bar - start));
    start = bar + 1;
  }
}

std::string ReplaceAll(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  size_t pos = 0;
  for (;;) {
    const size_t hit = text.find(from, pos);
    if (hit == std::string_view::npos) break;
    out.append(text.substr(pos, hit - pos));
    out.append(to);
    pos = hit + from.size();
  }
  out.append(text.substr(pos));
  return out;
}

std::string OemText(std::string_view value_name) {
  if (!bOEM()) return "";
  return LeggiRegistro(kOemRoot, kChiaveOEM, value_name).Text();
}

}  // namespace

std::string ValoreRegistro::Text() const {
  if (IsNumber()) return std::to_string(std::get<int32_t>(v_));
  return std::get<std::string>(v_);
}

bool ChiaveEsiste(reg::Root root, std::string_view key_path) {
  try {
    return reg::KeyExists(root, key_path);
  } catch (const std::exception&) {
    return false;
  }
}

ValoreRegistro LeggiRegistro(reg::Root root, std::string_view key_path,
                             std::string_view value_name) {
  try {
    // PLACEHOLDER: adapted to the key store's raw read when it lands.
    (void)root;
    (void)key_path;
    (void)value_name;
    return ValoreRegistro();
  } catch (const std::exception&) {
    return ValoreRegistro();
  }
}

bool bOEM() { return ChiaveEsiste(kOemRoot, kChiaveOEM); }

bool NomeOEM(std::string_view name) {
  return LeggiRegistro(kOemRoot, kChiaveOEM, "Name").Text() == name;
}

std::string UrlCarrierOEM() { return OemText("UrlCarrier"); }
std::string DirDriverOEM() { return OemText("DirDriver"); }
std::string DirCarrierOEM() { return OemText("DirCarrier"); }

std::string SostituisciNomi(std::string_view text, std::string_view original_names,
                            std::string_view changed_names) {
  const std::vector<std::string_view> originals = SplitNames(original_names);
  const std::vector<std::string_view> changes = SplitNames(changed_names);
  std::string out(text);
  for (size_t i = 0; i < originals.size() && i < changes.size(); ++i) {
    if (originals[i].empty()) continue;
    out = ReplaceAll(out, originals[i], changes[i]);
  }
  return out;
}

std::string SostituisciNomiOEM(std::string& text) {
  if (!bOEM()) return text;
  text = SostituisciNomi(text, LeggiRegistro(kOemRoot, kChiaveOEM, "OriginalNames").Text(),
                         LeggiRegistro(kOemRoot, kChiaveOEM, "ChangedNames").Text());
  return text;
}

std::string SostituisciNomiOEM(std::string_view text) {
  std::string copy(text);
  return SostituisciNomiOEM(copy);
}

}  // namespace narvos
