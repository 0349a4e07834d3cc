// The text of a selection as the parser reads it: the whole statement, the
// stretches of it that came from one setting each ("Where", "Until"…), and
// the refusal that names a cause and the place it lies in.
#pragma once

#include <cstddef>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace narvos::db::jet {

// A stretch of the text that came from one setting: the byte offsets of its
// first character and one past its last, and the setting's name. A token,
// a quoted text or a comment never runs past the end of its stretch (a
// setting is one line: a "--" comment ends where it ends).
struct Place {
  size_t begin = 0;
  size_t end = 0;
  std::string name;
};

// The statement refused before anything runs: its cause and the place, in
// Italian ("nome sconosciuto [Data finale] in Until, al carattere 1").
class Refused : public std::runtime_error {
 public:
  explicit Refused(const std::string& message) : std::runtime_error(message) {}
};

class Source {
 public:
  Source(std::string_view text, std::span<const Place> places)
      : text_(text), places_(places.begin(), places.end()) {}

  std::string_view text() const { return text_; }
  // The stretch that holds the byte at `offset`, or null for the text the
  // program wrote around the settings (or a text without stretches).
  const Place* PlaceAt(size_t offset) const;
  // Where a token or text may run to from `offset`: the end of its
  // stretch, or the end of the text.
  size_t LimitAt(size_t offset) const;
  // The place of `offset` as a refusal names it: "in Where, al carattere 12"
  // (characters counted from 1 in the setting), or "al carattere 40 del
  // testo" where there are no stretches; an offset in the program's own
  // text names the setting just before it ("alla fine di Where").
  std::string Describe(size_t offset) const;
  // Throws Refused with `cause` and the place of `offset`.
  [[noreturn]] void Refuse(const std::string& cause, size_t offset) const;

 private:
  std::string_view text_;
  std::vector<Place> places_;
};

}  // namespace narvos::db::jet
