/*
 * Reads named values from a registry-style key store and builds OEM text on top of those reads.
 * Each read opens the store with reg::KeyStore::FromEnvironment and ignores its root argument. A
 * thrown exception or a status other than kOk becomes false or a default ValoreRegistro. OemText
 * and SostituisciNomiOEM first check that kChiaveOEM exists before reading its values.
 * SostituisciNomi rewrites text using two "|"-separated lists, taken as pairs by index.
 */
#include "shared/registry_lib.h"

#include <exception>
#include <vector>

namespace narvos {
namespace {

// The root passed to every OEM read. The reads ignore it.
constexpr RadiceRegistro kOemRoot = RadiceRegistro::kLocalMachine;

// Splits at every "|"; an empty text gives no entries, a trailing "|" an
// empty last entry.
std::vector<std::string_view> SplitNames(std::string_view list) {
  std::vector<std::string_view> out;
  // An empty list gives no entries, not one empty entry, so "" pairs with nothing.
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

// Replaces left to right. pos moves past each inserted hit, so inserted text is never searched
// again: "a" → "aa" turns "aa" into "aaaa". An empty from would be found at pos forever, so
// callers must pass a non-empty one.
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
  // Without the OEM key, this returns an empty text.
  if (!bOEM()) return "";
  return LeggiRegistro(kOemRoot, kChiaveOEM, value_name).Text();
}

}  // namespace

std::string ValoreRegistro::Text() const {
  // A number value gives its decimal text.
  if (IsNumber()) return std::to_string(std::get<int32_t>(v_));
  return std::get<std::string>(v_);
}

bool ChiaveEsiste(RadiceRegistro root, std::string_view key_path) {
  (void)root;  // the store holds HKEY_LOCAL_MACHINE only
  try {
    return reg::KeyStore::FromEnvironment().KeyExists(key_path) == reg::Status::kOk;
  } catch (const std::exception&) {
    return false;
  }
}

ValoreRegistro LeggiRegistro(RadiceRegistro root, std::string_view key_path,
                             std::string_view value_name) {
  (void)root;  // the store holds HKEY_LOCAL_MACHINE only
  try {
    const reg::KeyStore store = reg::KeyStore::FromEnvironment();
    reg::RawValue info;
    // The type and size are asked for first, so the second query knows what to expect.
    if (store.QueryInfo(key_path, value_name, &info) != reg::Status::kOk) return ValoreRegistro();
    reg::RawValue raw;
    switch (info.type) {
      case reg::ValueType::kSz: {
        // A buffer of the size the store reports; a value that changed size
        // since (kMoreData) is a failed read.
        if (store.QueryValue(key_path, value_name, info.size, &raw) != reg::Status::kOk ||
            raw.type != reg::ValueType::kSz) {
          return ValoreRegistro();
        }
        // The text is cut at the first NUL, so a stored terminator is not part of the value.
        const size_t nul = raw.data.find('\0');
        return ValoreRegistro(nul == std::string::npos ? raw.data : raw.data.substr(0, nul));
      }
      case reg::ValueType::kDword: {
        if (store.QueryValue(key_path, value_name, 4, &raw) != reg::Status::kOk ||
            raw.type != reg::ValueType::kDword || raw.data.size() != 4) {
          return ValoreRegistro();
        }
        uint32_t bits = 0;
        // The four bytes are little-endian, so 11 00 00 00 gives 17. The cast keeps the bits, so
        // FF FF FF FF gives -1.
        for (int i = 3; i >= 0; --i) bits = (bits << 8) | static_cast<unsigned char>(raw.data[i]);
        return ValoreRegistro(static_cast<int32_t>(bits));
      }
      default:
        return ValoreRegistro();
    }
  } catch (const std::exception&) {
    return ValoreRegistro();
  }
}

bool bOEM() { return ChiaveEsiste(kOemRoot, kChiaveOEM); }

bool NomeOEM(std::string_view name) {
  // An exact comparison. No bOEM check is made first.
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
  // Pairs stop at the shorter list. Each pair works on the previous pair's output, so originals
  // "A|B" with changes "B|C" turn "A" into "C".
  for (size_t i = 0; i < originals.size() && i < changes.size(); ++i) {
    // Skipping an empty original keeps ReplaceAll from looping forever.
    if (originals[i].empty()) continue;
    out = ReplaceAll(out, originals[i], changes[i]);
  }
  return out;
}

// Changes the caller's string in place and also returns it. Without the OEM key, the string is
// left unchanged.
std::string SostituisciNomiOEM(std::string& text) {
  if (!bOEM()) return text;
  text = SostituisciNomi(text, LeggiRegistro(kOemRoot, kChiaveOEM, "OriginalNames").Text(),
                         LeggiRegistro(kOemRoot, kChiaveOEM, "ChangedNames").Text());
  return text;
}

std::string SostituisciNomiOEM(std::string_view text) {
  // The copy lets this overload reuse the one that changes its argument.
  std::string copy(text);
  return SostituisciNomiOEM(copy);
}

}  // namespace narvos
