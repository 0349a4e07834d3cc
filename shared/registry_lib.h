// Registry readers and OEM branding.
//
// A partner that distributes the suite under its own brand installs the key
// `Software\Ombrik\oem` under HKEY_LOCAL_MACHINE; its existence alone switches
// every program into OEM mode. Its text values give the partner's name
// (`Name`), download site and folders (`UrlCarrier`, `DirDriver`,
// `DirCarrier`), and the names replaced in shown texts (`OriginalNames` and
// `ChangedNames`, "|"-separated lists paired by position). No program writes
// or deletes the key.
//
// Every call reads the key store again (nothing is cached), so a change takes
// effect at the next call. None of these functions throws: a key that cannot
// be opened, a missing value, a value of another type, a failed read and an
// unreadable key store all read as the empty text (or false).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "platform/registry.h"

namespace narvos {

inline constexpr std::string_view kChiaveOEM = "Software\\Ombrik\\oem";

// The predefined root keys. The key store holds the HKEY_LOCAL_MACHINE tree
// only, so that is the one root there is.
enum class RadiceRegistro { kLocalMachine };

// What LeggiRegistro gives: a text (possibly empty) or a 32-bit number.
class ValoreRegistro {
 public:
  ValoreRegistro() = default;
  explicit ValoreRegistro(std::string text) : v_(std::move(text)) {}
  explicit ValoreRegistro(int32_t number) : v_(number) {}

  bool IsNumber() const { return std::holds_alternative<int32_t>(v_); }
  int32_t Number() const { return IsNumber() ? std::get<int32_t>(v_) : 0; }
  // The text, or the number written in decimal.
  std::string Text() const;
  bool Empty() const { return !IsNumber() && std::get<std::string>(v_).empty(); }

  bool operator==(const ValoreRegistro&) const = default;

 private:
  std::variant<std::string, int32_t> v_;
};

// The key store is the one $NARVOS_REGISTRY names (see platform/registry.h),
// looked up again at every call.

// True when the key can be opened for reading.
bool ChiaveEsiste(RadiceRegistro root, std::string_view key_path);

// The value's data: a text value up to its first NUL character, a
// double-word value as a signed 32-bit number; the empty text for anything
// else (missing key or value, an expandable text or another type, a failed
// read).
ValoreRegistro LeggiRegistro(RadiceRegistro root, std::string_view key_path,
                             std::string_view value_name);

// OEM mode: the OEM key exists under HKEY_LOCAL_MACHINE.
bool bOEM();

// True when the OEM key's `Name` equals `name` exactly (case and blanks
// count). Does not test OEM mode: a missing key or value reads as "".
bool NomeOEM(std::string_view name);

// In OEM mode the OEM key's `UrlCarrier`, `DirDriver` or `DirCarrier` as
// text; the empty text outside OEM mode or when the value is missing (the
// caller then keeps its built-in value).
std::string UrlCarrierOEM();
std::string DirDriverOEM();
std::string DirCarrierOEM();

// In OEM mode replaces the partner's names in a shown text: for each position
// present in both `OriginalNames` and `ChangedNames`, from the first, every
// occurrence of the original (case counts, left to right, not overlapping)
// becomes the replacement; each pass works on the result of the one before;
// an empty original changes nothing. Outside OEM mode the text is unchanged.
// The in/out form also stores the result in `text`.
std::string SostituisciNomiOEM(std::string& text);
std::string SostituisciNomiOEM(std::string_view text);

// The renaming itself, for the given lists.
std::string SostituisciNomi(std::string_view text, std::string_view original_names,
                            std::string_view changed_names);

}  // namespace narvos
