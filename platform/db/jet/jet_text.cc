/*
 * Jet's text rules over UTF-8 code points: Small and Capital fold only ASCII, Latin-1 and Latin
 * Extended-A, and every other function maps through them. A LIKE pattern is read by Elements into
 * folded elements; LikePatternError reports why it is refused, LikeMatches runs it against folded
 * text with backtracking over the last run, and LikeToRegex writes the same elements as an
 * anchored regular expression. BeyondAscii builds the aligned lists for translate() once, on first
 * use.
 */
#include "platform/db/jet/jet_text.h"

#include <cstdint>

#include "platform/db/values.h"

namespace narvos::db::jet {

namespace {

char32_t Decode(std::string_view s, size_t& i) { return NextUtf8(s, i); }
void Encode(char32_t cp, std::string& out) { AppendUtf8(out, cp); }

// The small letter of a capital, or the character itself.
char32_t Small(char32_t c) {
  if (c >= 'A' && c <= 'Z') return c + 32;
  if (c < 0xC0) return c;
  // Latin-1 capitals lie 0x20 below their small letters; 0xD7 in their midst is left as it is.
  if (c <= 0xDE) return c == 0xD7 ? c : c + 0x20;
  if (c == 0x178) return 0xFF;
  // In these stretches a capital is even and its small letter the next odd point (0x100 to 0x101);
  // in the stretches below the pairs run odd then even (0x139 to 0x13A).
  if ((c >= 0x100 && c <= 0x12F) || (c >= 0x132 && c <= 0x137) || (c >= 0x14A && c <= 0x177)) {
    return (c % 2 == 0) ? c + 1 : c;
  }
  if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) return (c % 2 == 1) ? c + 1 : c;
  return c;
}

// The capital of a small letter, or the character itself.
char32_t Capital(char32_t c) {
  if (c >= 'a' && c <= 'z') return c - 32;
  if (c < 0xE0) return c;
  if (c <= 0xFE) return c == 0xF7 ? c : c - 0x20;
  if (c == 0xFF) return 0x178;
  if ((c >= 0x100 && c <= 0x12F) || (c >= 0x132 && c <= 0x137) || (c >= 0x14A && c <= 0x177)) {
    return (c % 2 == 1) ? c - 1 : c;
  }
  if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) return (c % 2 == 0) ? c - 1 : c;
  return c;
}

template <class F>
std::string Mapped(std::string_view s, F f) {
  std::string out;
  out.reserve(s.size());
  // Decode moves i past the whole code point, so the loop advances by bytes read.
  for (size_t i = 0; i < s.size();) Encode(f(Decode(s, i)), out);
  return out;
}

std::vector<char32_t> Points(std::string_view s) {
  std::vector<char32_t> out;
  for (size_t i = 0; i < s.size();) out.push_back(Decode(s, i));
  return out;
}

// One element of a pattern: a literal character, any one, any digit, a
// set, or any run.
struct Element {
  enum class Kind { kChar, kAny, kDigit, kSet, kRun } kind = Kind::kChar;
  char32_t c = 0;
  bool negated = false;
  std::vector<std::pair<char32_t, char32_t>> ranges;  // folded
};

// Letters and set bounds are folded here, so matching compares against folded text; a malformed
// set writes its Italian cause into error when one is given and yields nullopt.
std::optional<std::vector<Element>> Elements(std::string_view pattern, std::string* error) {
  const std::vector<char32_t> p = Points(pattern);
  std::vector<Element> out;
  for (size_t i = 0; i < p.size(); ++i) {
    Element e;
    switch (p[i]) {
      case '*':
      case '%':
        e.kind = Element::Kind::kRun;
        break;
      case '?':
      case '_':
        e.kind = Element::Kind::kAny;
        break;
      case '#':
        e.kind = Element::Kind::kDigit;
        break;
      case '[': {
        size_t k = i + 1;
        e.kind = Element::Kind::kSet;
        if (k < p.size() && p[k] == '!') {
          e.negated = true;
          ++k;
        }
        const size_t first = k;
        while (k < p.size() && p[k] != ']') {
          char32_t low = Small(p[k]);
          char32_t high = low;
          // A '-' makes a range only with a character after it that is not ']': in "[a-]" the '-'
          // is a member itself.
          if (k + 2 < p.size() && p[k + 1] == '-' && p[k + 2] != ']') {
            high = Small(p[k + 2]);
            k += 2;
            // Bounds are compared after folding, so "[Z-a]" is refused: its bounds fold to 'z' and
            // 'a'.
            if (high < low) {
              if (error) *error = "intervallo al contrario in un insieme del modello di LIKE";
              return std::nullopt;
            }
          }
          e.ranges.emplace_back(low, high);
          ++k;
        }
        // A '[' with no ']' after it is refused rather than read literally; "[[]" is a set holding
        // '['.
        if (k >= p.size()) {
          if (error)
            *error = "una [ non chiusa nel modello di LIKE (per il carattere [ scrivere [[])";
          return std::nullopt;
        }
        // A ']' right after '[' or "[!" closes an empty set, so it can never be a set's first
        // member.
        if (k == first) {
          if (error) *error = "un insieme vuoto [] nel modello di LIKE";
          return std::nullopt;
        }
        // The outer loop's increment then steps past the ']'.
        i = k;
        break;
      }
      default:
        e.c = Small(p[i]);
        break;
    }
    out.push_back(std::move(e));
  }
  return out;
}

bool ElementMatches(const Element& e, char32_t c) {
  switch (e.kind) {
    case Element::Kind::kChar:
      return e.c == c;
    case Element::Kind::kAny:
      return true;
    case Element::Kind::kDigit:
      return c >= '0' && c <= '9';
    case Element::Kind::kSet: {
      bool in = false;
      for (const auto& [low, high] : e.ranges) in = in || (c >= low && c <= high);
      return in != e.negated;
    }
    case Element::Kind::kRun:
      return true;
  }
  return false;
}

void RegexChar(char32_t c, std::string& out, bool in_set) {
  static constexpr std::string_view kSpecial = "\\.^$|?*+()[]{}-";
  // Outside a set every listed character is escaped; inside one only those that would escape, end,
  // negate, open or form a range, so "[.]" keeps '.' bare. Points beyond ASCII are never escaped.
  if (c < 0x80 && kSpecial.find(static_cast<char>(c)) != std::string_view::npos &&
      (!in_set || c == '\\' || c == ']' || c == '^' || c == '-' || c == '[')) {
    out += '\\';
  }
  Encode(c, out);
}

const std::pair<std::string, std::string>& BeyondAscii() {
  // Each capital of the Latin-1 and Extended-A blocks is paired at the same position with its
  // small letter, as translate() needs.
  static const std::pair<std::string, std::string> lists = [] {
    std::pair<std::string, std::string> l;
    for (char32_t c = 0xC0; c <= 0x17F; ++c) {
      if (Small(c) != c) {
        Encode(c, l.first);
        Encode(Small(c), l.second);
      }
    }
    return l;
  }();
  return lists;
}

}  // namespace

std::string FoldText(std::string_view s) { return Mapped(s, Small); }
std::string UpperText(std::string_view s) { return Mapped(s, Capital); }
std::string LowerText(std::string_view s) { return Mapped(s, Small); }

bool HasFoldingBeyondAscii(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    const char32_t c = Decode(s, i);
    // ASCII letters are skipped: the database's own rule already folds them.
    if (c >= 0x80 && (Small(c) != c || Capital(c) != c)) return true;
  }
  return false;
}

std::vector<std::string> CaseVariants(std::string_view s, size_t limit) {
  std::vector<std::string> out = {""};
  for (size_t i = 0; i < s.size();) {
    const char32_t c = Decode(s, i);
    // ASCII letters are kept as written; a letter beyond ASCII gives its other case.
    const char32_t other = c >= 0x80 ? (Small(c) != c ? Small(c) : Capital(c)) : c;
    if (other == c) {
      for (std::string& v : out) Encode(c, v);
      continue;
    }
    // The check comes before each doubling: "Àé" with limit 3 gives none, since 2 * 2 > 3, while
    // limit 4 gives four spellings.
    if (out.size() * 2 > limit) return {};
    const size_t n = out.size();
    // Copies go after the first n, so the first half takes c and the second half the other case.
    for (size_t k = 0; k < n; ++k) {
      out.push_back(out[k]);
      Encode(c, out[k]);
      Encode(other, out.back());
    }
  }
  return out;
}

const std::string& CapitalsBeyondAscii() { return BeyondAscii().first; }
const std::string& SmallsBeyondAscii() { return BeyondAscii().second; }

std::optional<std::string> LikePatternError(std::string_view pattern) {
  std::string error;
  if (!Elements(pattern, &error)) return error;
  return std::nullopt;
}

bool LikeMatches(std::string_view pattern, std::string_view text) {
  const std::optional<std::vector<Element>> p = Elements(pattern, nullptr);
  // A malformed pattern matches nothing.
  if (!p) return false;
  std::vector<char32_t> t = Points(text);
  for (char32_t& c : t) c = Small(c);
  // Matching with a run: the last run met takes one character more each
  // time what follows it fails.
  size_t pi = 0, ti = 0;
  // SIZE_MAX stands for no run met yet.
  size_t run = SIZE_MAX, run_text = 0;
  while (ti < t.size()) {
    if (pi < p->size() && (*p)[pi].kind == Element::Kind::kRun) {
      run = pi++;
      run_text = ti;
    } else if (pi < p->size() && ElementMatches((*p)[pi], t[ti])) {
      ++pi;
      ++ti;
    } else if (run != SIZE_MAX) {
      pi = run + 1;
      ti = ++run_text;
    } else {
      return false;
    }
  }
  while (pi < p->size() && (*p)[pi].kind == Element::Kind::kRun) ++pi;
  return pi == p->size();
}

std::string LikeToRegex(std::string_view pattern) {
  const std::optional<std::vector<Element>> p = Elements(pattern, nullptr);
  std::string out = "^";
  // "^$." matches no text, so a malformed pattern matches nothing here either.
  if (!p) return out + "$.";
  for (const Element& e : *p) {
    switch (e.kind) {
      case Element::Kind::kChar:
        RegexChar(e.c, out, false);
        break;
      case Element::Kind::kAny:
        out += ".";
        break;
      case Element::Kind::kDigit:
        out += "[0-9]";
        break;
      case Element::Kind::kRun:
        out += ".*";
        break;
      case Element::Kind::kSet:
        out += e.negated ? "[^" : "[";
        for (const auto& [low, high] : e.ranges) {
          RegexChar(low, out, true);
          if (high != low) {
            out += '-';
            RegexChar(high, out, true);
          }
        }
        out += "]";
        break;
    }
  }
  return out + "$";
}

}  // namespace narvos::db::jet
