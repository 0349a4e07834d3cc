// The log of sqlsetup, `NarvosSqlConf.log` in the program folder: UTF-8, each
// line ended by CR LF, appended to and never truncated. It is written only
// while the language file's `LOG` `sLog` is exactly "1", read again for every
// line. A stamped line is "dd/mm hh:mm:ss", a tab, "OK:" or "!!!KO!!!:" and
// the text; a bare line is the text alone. A line break inside a text (a
// driver's message spans lines) becomes a blank, so that each logged line
// ends with its own CR LF. No password is ever logged:
// connection texts are logged with "PWD=xxxxxxxxxx".
//
// A log that cannot be written never stops the work that was logging: the
// line is lost and the cause goes to standard error.
#pragma once

#include <string>
#include <string_view>

#include "dbtools/sqlsetup/environment.h"
#include "platform/db/values.h"

namespace narvos::sqlsetup {

// Appends `text` as a bare line when the log is switched on.
void ScriviLogSqlConf(const Environment& env, std::string_view text);
// A stamped line with "OK:" / "!!!KO!!!:".
void LogOk(const Environment& env, std::string_view text);
void LogKo(const Environment& env, std::string_view text);

// "05/03 09:07:03": day and month, 24-hour time with seconds, no year.
std::string StampaOra(const CivilDateTime& t);

}  // namespace narvos::sqlsetup
