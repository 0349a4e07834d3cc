// The wizard's numbered texts: its own string table, with single numbers
// replaceable. Build-time texts such as the edition code (string 56) are
// changed this way in tests, never by a setting.
#pragma once

#include <initializer_list>
#include <map>
#include <optional>
#include <string>

#include "platform/string_table.h"

namespace narvos::wizard {

class Texts {
 public:
  // The wizard's own table.
  Texts();
  explicit Texts(const strings::Table& table);

  // The text of number `id`: a replacement when one is set, else the
  // table's text, else the empty text (as LoadResString gives).
  std::string Load(int id) const;
  // The same, but nullopt when neither a replacement nor the table has the
  // number (a caption set from a tag then keeps its design text).
  std::optional<std::string> Find(int id) const;
  // Replaces the text of number `id` from now on.
  void Override(int id, std::string text);

 private:
  const strings::Table* table_;
  std::map<int, std::string> overrides_;
};

// The text of number `id` with its placeholders "%1" to "%9" replaced by
// `valori` in that order, in one pass: a value that holds a placeholder's
// characters stays as it is.
std::string Componi(const Texts& texts, int id, std::initializer_list<std::string> valori);

}  // namespace narvos::wizard
