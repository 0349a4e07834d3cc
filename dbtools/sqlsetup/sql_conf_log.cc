/*
 * Appends time-stamped OK or KO lines to the log file, but only when sLog in the language file's
 * LOG section is "1". A failed write is reported on standard error and does not stop the program.
 * LogOk and LogKo put the time and a marker before the text. Each then passes through
 * ScriviLogSqlConf, which reads the switch anew on every call.
 */
#include "dbtools/sqlsetup/sql_conf_log.h"

#include <cstdio>
#include <iostream>
#include <system_error>

#include "dbtools/sqlsetup/refinder.h"
#include "platform/causes.h"
#include "platform/paths.h"

namespace narvos::sqlsetup {

void ScriviLogSqlConf(const Environment& env, std::string_view text) {
  // The language file's check runs first: without it the program ends here.
  CRefinder log_switch(env, std::string(kSezioneLog));
  // Only the exact text "1" turns logging on. A missing key, an empty value or "0" all skip it,
  // because LeggiTesto gives no default.
  if (log_switch.LeggiTesto("sLog") != "1") return;
  const std::filesystem::path file = env.LogFile();
  // Each entry ends with a carriage return and a line feed.
  if (std::error_code ec = paths::AppendToFile(file, WithoutLineBreaks(text) + "\r\n", 0644)) {
    std::cerr << "sqlsetup: impossibile scrivere il log: " << DescribeError(ec, file.string())
              << "\n";
  }
}

std::string StampaOra(const CivilDateTime& t) {
  char buf[32];
  // Each field is taken modulo 100 so it prints as two digits; 9 March at 14:05:07 gives "09/03
  // 14:05:07".
  std::snprintf(buf, sizeof buf, "%02d/%02d %02d:%02d:%02d", t.day % 100, t.month % 100,
                t.hour % 100, t.minute % 100, t.second % 100);
  return buf;
}

namespace {

void LogStamped(const Environment& env, std::string_view marker, std::string_view text) {
  std::string line = StampaOra(env.now());
  line += '\t';
  line += marker;
  line += text;
  ScriviLogSqlConf(env, line);
}

}  // namespace

void LogOk(const Environment& env, std::string_view text) { LogStamped(env, "OK:", text); }

void LogKo(const Environment& env, std::string_view text) { LogStamped(env, "!!!KO!!!:", text); }

}  // namespace narvos::sqlsetup
