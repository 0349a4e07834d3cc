/*
 * Reads a Format pattern into a FormatPattern and renders values with it. ReadFormat is the only
 * producer: a pattern made only of '#' and '0' becomes a whole number's, with date set to false
 * and its count of zeros, and any other becomes a list of literal texts and date fields.
 * FormatDate and FormatWhole render locally from that result, and PostgresDateTemplate turns the
 * same date parts into a to_char template, so one parsed pattern can be rendered here or by the
 * server.
 */
#include "platform/db/jet/jet_format.h"

#include <cstdio>

namespace narvos::db::jet {

namespace {

using Kind = FormatPart::Kind;

bool IsHour(Kind k) { return k == Kind::kHour || k == Kind::kHour2; }

// Pads to at least two digits: 7 gives "07", while 123 keeps all three.
std::string TwoDigits(int v) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%02d", v);
  return buf;
}

}  // namespace

// error is set only on failure and only when it is non-null. Letters are read in runs folded to
// lower case, and each run becomes one part.
std::optional<FormatPattern> ReadFormat(std::string_view s, std::string* error) {
  FormatPattern p;
  auto fail = [&](const std::string& why) -> std::optional<FormatPattern> {
    if (error) *error = why;
    return std::nullopt;
  };
  if (s.empty()) return fail("il formato è vuoto");
  // A whole number's: '#'s, then '0's.
  if (s.find_first_not_of("#0") == std::string_view::npos) {
    p.date = false;
    const size_t zero = s.find('0');
    if (zero != std::string_view::npos && s.find('#', zero) != std::string_view::npos) {
      return fail("nel formato di un numero i # vengono prima degli 0");
    }
    // Once the check above has passed, every character from the first '0' on is a zero, so the
    // count runs to the end: "#00" gives 2, "##" gives 0.
    p.min_digits = static_cast<int>(zero == std::string_view::npos ? 0 : s.size() - zero);
    return p;
  }
  // The last field read, not counting text. In "h:m" the colon leaves the hour in place, so m is a
  // minute; after "hh:mm:ss" it is a second, so a later mm is a month.
  Kind last_field = Kind::kText;
  for (size_t i = 0; i < s.size();) {
    const char c = s[i];
    // Only ASCII A to Z are folded, by adding 32, so "YyYy" is one run of 4 y's.
    const char lower = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    size_t run = 1;
    while (i + run < s.size() &&
           static_cast<char>(s[i + run] >= 'A' && s[i + run] <= 'Z' ? s[i + run] + 32
                                                                    : s[i + run]) == lower) {
      ++run;
    }
    FormatPart part;
    switch (lower) {
      case 'y':
        if (run != 2 && run != 4) return fail("nel formato y si scrive yy o yyyy");
        part.kind = run == 4 ? Kind::kYear4 : Kind::kYear2;
        break;
      case 'm':
        if (run > 2)
          return fail(
              "nel formato i nomi dei mesi (mmm, mmmm) dipendono dalla lingua del computer");
        part.kind = IsHour(last_field) ? (run == 2 ? Kind::kMinute2 : Kind::kMinute)
                                       : (run == 2 ? Kind::kMonth2 : Kind::kMonth);
        break;
      case 'd':
        if (run > 2)
          return fail(
              "nel formato i nomi dei giorni (ddd, dddd) dipendono dalla lingua del computer");
        part.kind = run == 2 ? Kind::kDay2 : Kind::kDay;
        break;
      case 'h':
        if (run > 2) return fail("nel formato le ore si scrivono h o hh");
        part.kind = run == 2 ? Kind::kHour2 : Kind::kHour;
        break;
      case 'n':
        if (run > 2) return fail("nel formato i minuti si scrivono n o nn");
        part.kind = run == 2 ? Kind::kMinute2 : Kind::kMinute;
        break;
      case 's':
        if (run > 2) return fail("nel formato i secondi si scrivono s o ss");
        part.kind = run == 2 ? Kind::kSecond2 : Kind::kSecond;
        break;
      case '\\':
        // A backslash takes exactly one following byte as text, whatever the run counted.
        if (i + 1 >= s.size()) return fail("il formato finisce con \\");
        part.text = std::string(s.substr(i + 1, 1));
        i += 2;
        p.parts.push_back(std::move(part));
        continue;
      case '"': {
        // Quoted text ends at the next double quote, with no escape inside; "" gives an empty text
        // part.
        const size_t close = s.find('"', i + 1);
        if (close == std::string_view::npos)
          return fail("un testo tra virgolette non chiuso nel formato");
        part.text = std::string(s.substr(i + 1, close - i - 1));
        i = close + 1;
        p.parts.push_back(std::move(part));
        continue;
      }
      case '-':
      case '/':
      case ':':
      case '.':
      case ',':
      case ' ':
        part.text = std::string(run, c);
        break;
      // Digits, '#' or '0' among date letters, and any letter not handled above refuse the whole
      // pattern.
      default:
        return fail(std::string("il carattere ") + c +
                    " del formato non è previsto (i formati con nome, AM/PM, w, q e i numeri "
                    "con decimali dipendono dalle impostazioni internazionali)");
    }
    if (part.kind != Kind::kText) last_field = part.kind;
    i += run;
    p.parts.push_back(std::move(part));
  }
  return p;
}

// Fields come from ToCivil(d). yyyy pads to four digits, yy keeps the year modulo 100 (2024 gives
// "24"), and the one-letter kinds print with no leading zero.
std::string FormatDate(const FormatPattern& p, Date d) {
  const CivilDateTime c = ToCivil(d);
  std::string out;
  for (const FormatPart& part : p.parts) {
    switch (part.kind) {
      case Kind::kText:
        out += part.text;
        break;
      case Kind::kYear4: {
        char buf[8];
        std::snprintf(buf, sizeof buf, "%04d", c.year);
        out += buf;
        break;
      }
      case Kind::kYear2:
        out += TwoDigits(c.year % 100);
        break;
      case Kind::kMonth:
        out += std::to_string(c.month);
        break;
      case Kind::kMonth2:
        out += TwoDigits(c.month);
        break;
      case Kind::kDay:
        out += std::to_string(c.day);
        break;
      case Kind::kDay2:
        out += TwoDigits(c.day);
        break;
      case Kind::kHour:
        out += std::to_string(c.hour);
        break;
      case Kind::kHour2:
        out += TwoDigits(c.hour);
        break;
      case Kind::kMinute:
        out += std::to_string(c.minute);
        break;
      case Kind::kMinute2:
        out += TwoDigits(c.minute);
        break;
      case Kind::kSecond:
        out += std::to_string(c.second);
        break;
      case Kind::kSecond2:
        out += TwoDigits(c.second);
        break;
    }
  }
  return out;
}

std::string FormatWhole(const FormatPattern& p, int64_t n) {
  const bool negative = n < 0;
  // Negating as unsigned gives the magnitude of INT64_MIN without signed overflow.
  std::string digits =
      std::to_string(negative ? -static_cast<uint64_t>(n) : static_cast<uint64_t>(n));
  // With no zeros in the pattern, zero prints as nothing.
  if (n == 0 && p.min_digits == 0) digits.clear();
  // Padding comes before the sign: min_digits 3 and -7 give "007", then "-007".
  if (static_cast<int>(digits.size()) < p.min_digits) {
    digits.insert(digits.begin(), static_cast<std::size_t>(p.min_digits) - digits.size(), '0');
  }
  if (negative) digits.insert(digits.begin(), '-');
  return digits;
}

std::string PostgresDateTemplate(const FormatPattern& p) {
  std::string out;
  for (const FormatPart& part : p.parts) {
    switch (part.kind) {
      case Kind::kText:
        out += '"';
        for (char c : part.text) {
          if (c == '"' || c == '\\') out += '\\';
          out += c;
        }
        out += '"';
        break;
      case Kind::kYear4:
        out += "YYYY";
        break;
      case Kind::kYear2:
        out += "YY";
        break;
      case Kind::kMonth:
        out += "FMMM";
        break;
      case Kind::kMonth2:
        out += "MM";
        break;
      case Kind::kDay:
        out += "FMDD";
        break;
      case Kind::kDay2:
        out += "DD";
        break;
      case Kind::kHour:
        out += "FMHH24";
        break;
      case Kind::kHour2:
        out += "HH24";
        break;
      case Kind::kMinute:
        out += "FMMI";
        break;
      case Kind::kMinute2:
        out += "MI";
        break;
      case Kind::kSecond:
        out += "FMSS";
        break;
      case Kind::kSecond2:
        out += "SS";
        break;
    }
  }
  return out;
}

}  // namespace narvos::db::jet
