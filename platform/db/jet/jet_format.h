// Format(x, pattern) with the patterns a selection may give it: a date's
// (yyyy, yy, m, mm, d, dd, h, hh, n, nn, s, ss; m and mm right after an hour
// are minutes, as in Jet; any other text between quotes or after a
// backslash, and the marks - / : . , and blank as they are), or a whole
// number's ("000", "#0": digits, at least as many as the zeros). Patterns
// whose text depends on the computer's regional settings (month and day
// names, the decimal mark, AM/PM, named formats) are refused.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/db/values.h"

namespace narvos::db::jet {

struct FormatPart {
  enum class Kind {
    kText,
    kYear4,
    kYear2,
    kMonth,
    kMonth2,
    kDay,
    kDay2,
    kHour,
    kHour2,
    kMinute,
    kMinute2,
    kSecond,
    kSecond2
  } kind = Kind::kText;
  std::string text;  // kText
};

struct FormatPattern {
  bool date = true;               // a date's pattern; else a whole number's
  std::vector<FormatPart> parts;  // a date's
  int min_digits = 0;             // a whole number's: its zeros
};

// The pattern read, or why it is refused (in `error`).
std::optional<FormatPattern> ReadFormat(std::string_view pattern, std::string* error);

// The text Format gives for a date (day number) or a whole number.
std::string FormatDate(const FormatPattern& p, Date d);
std::string FormatWhole(const FormatPattern& p, int64_t n);

// The server's to_char template of a date's pattern.
std::string PostgresDateTemplate(const FormatPattern& p);

}  // namespace narvos::db::jet
