/*
 * Checks the server address and user for control characters, then drives one db::DataSourceWriter
 * through a fixed list of steps that remove, list, create and fill the data source and finally
 * write the file, logging each step before it runs. The first step that throws db::DbError ends
 * the run; its description goes to the log and to `causa`. ScriviImpostazioni writes four settings
 * keys one at a time, and goes on after a refused key so that the others still go in.
 */
#include "dbtools/sqlsetup/crea_dsn.h"

#include <algorithm>
#include <exception>
#include <functional>

#include "dbtools/sqlsetup/refinder.h"
#include "dbtools/sqlsetup/sql_conf_log.h"
#include "platform/causes.h"
#include "platform/db/db.h"
#include "platform/ini.h"

namespace narvos::sqlsetup {

namespace {

bool HasControlCharacter(std::string_view text) {
  // The cast keeps bytes from 0x80 up (UTF-8 letters) from being negative, so only 0x00–0x1F and
  // 0x7F count: "SRV\nDriver=x" is refused, while "\xC3\xA0ndrea" passes because 0xC3 becomes 195.
  return std::any_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
}

}  // namespace

bool CreaDsn(const Environment& env, const IndirizzoServer& server, std::string_view lingua,
             std::string_view last_user, const OrigineDati& origine, std::string* causa) {
  CRefinder testi(env, std::string(lingua));
  // The check comes before the writer exists, so a refused value leaves odbc.ini untouched and
  // logs no step.
  if (HasControlCharacter(server.host) || HasControlCharacter(server.porta) ||
      HasControlCharacter(last_user)) {
    ScriviLogSqlConf(env, "Nome del server o utente non valido: contiene caratteri di controllo");
    return false;
  }
  try {
    db::DataSourceWriter writer;
    ScriviLogSqlConf(env, "Apro " + writer.file());
    // Each step: its log line, then the step; a failed step ends the creation.
    const std::pair<std::string, std::function<void()>> steps[] = {
        {"Rimuovo " + origine.nome, [&] { writer.Remove(origine.nome); }},
        {"Setto " + origine.driver + "," + origine.nome,
         [&] { writer.List(origine.nome, origine.driver); }},
        {"Creo Chiave " + origine.nome, [&] { writer.Create(origine.nome, origine.driver); }},
        {"Setto valore Database", [&] { writer.Set(origine.nome, "Database", origine.database); }},
        {"Setto valore Servername", [&] { writer.Set(origine.nome, "Servername", server.host); }},
        {"Setto valore Port", [&] { writer.Set(origine.nome, "Port", server.porta); }},
        {"Setto valore Username", [&] { writer.Set(origine.nome, "Username", last_user); }},
        // The file replaced whole, then read back through the driver manager.
        {"Scrivo " + writer.file(), [&] { writer.Write(); }},
    };
    // The log line comes before its step, so a "Set fallito" line always follows the name of the
    // step that failed.
    for (const auto& [line, step] : steps) {
      ScriviLogSqlConf(env, line);
      try {
        step();
      } catch (const db::DbError& e) {
        ScriviLogSqlConf(env, "Set fallito: " + DescribeError(e));
        // `causa` is optional; when it is given, it receives the same text as the log line.
        if (causa) *causa = DescribeError(e);
        return false;
      }
    }
    ScriviLogSqlConf(env, "Fine configurazione DSN");
    return true;
  } catch (const ProgramEnded&) {
    // ProgramEnded is rethrown unchanged instead of being reported as a failed creation.
    throw;
  } catch (const std::exception& e) {
    env.boxes->Show(
        {DescribeError(e) + testi.CercaTesto("sTitle", true), std::string(kProgramName)});
    // This path returns false with `causa` left unset, unlike a failed step.
    LogKo(env, "Errore durante la creazione del DSN! " + DescribeError(e));
    return false;
  }
}

bool ScriviImpostazioni(const Environment& env, const std::filesystem::path& file,
                        std::string_view login, std::string_view password,
                        const OrigineDati& origine) {
  const ini::IniFile settings(file, {.owner_only = true});
  const std::pair<std::string_view, std::string_view> keys[] = {
      {"DBForImp", origine.nome},
      {"DSNNarvos", origine.nome},
      {"LoginID", login},
      {"PwdID", password},
  };
  // `ok` is only ever cleared, so one bad key makes the whole call false while the later keys are
  // still tried.
  bool ok = true;
  for (const auto& [key, value] : keys) {
    // A fresh error code for each key, so one key's failure is not reported for the next.
    std::error_code ec;
    if (HasControlCharacter(value)) {
      // A line break would add lines to the file.
      LogKo(env, "Non scrivo " + std::string(key) + ": contiene caratteri di controllo");
      ok = false;
    } else if (!settings.Write("Configurazione", key, value, &ec)) {
      LogKo(env,
            "Non riesco a scrivere " + std::string(key) + ": " + DescribeError(ec, file.string()));
      ok = false;
    }
  }
  return ok;
}

}  // namespace narvos::sqlsetup
