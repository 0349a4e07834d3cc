/*
 * Writes into a generated program folder the files a diagnostic collector reads. For each driver
 * named in the product database's Pabx table, it appends a Prescanning section naming the
 * companion library when the driver file has none, then writes that library. It spreads the
 * model's sites over two recorder folders, giving each site a data file and a history file of
 * synthetic exchange lines, and points Siti.sFileDati at the data file inside one transaction.
 * After the commit and close it writes each recorder's settings and log and two program logs, all
 * through WriteFile, so every file is noted in the plan.
 */
#include "tools/diagnostic_files.h"

#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/cp1252.h"
#include "platform/paths.h"
#include "platform/db/values.h"

namespace narvos::fixtures {

namespace fs = std::filesystem;

namespace {

// Lines until `bytes` is reached, each made by `line(i)`.
template <typename Line>
std::string Lines(int64_t bytes, Line line) {
  // Appends whole lines until the text reaches `bytes`, then cuts it back to exactly that length,
  // so the last line is usually cut short partway.
  std::string out;
  for (int i = 0; static_cast<int64_t>(out.size()) < bytes; ++i) out += line(i);
  out.resize(static_cast<size_t>(bytes));
  return out;
}

std::string TwoDigits(int n) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%02d", n % 100);
  return buf;
}

// A line as the exchange prints it: date, time, extension, line, number,
// duration.
std::string CallLine(const Site& site, int i) {
  const int day = 1 + i % 28, month = 1 + (i / 28) % 12;
  const int minute = (i * 7) % 1440;
  return TwoDigits(day) + "/" + TwoDigits(month) + "/25 " + TwoDigits(minute / 60) + ":" +
         TwoDigits(minute % 60) + " " + std::to_string(200 + i % 50) + " " +
         std::to_string(1 + i % site.lines) + " " + site.area + std::to_string(5550000 + i * 13) +
         " 00:0" + std::to_string(i % 10) + ":" + TwoDigits(i * 11 % 60) + "\r\n";
}

}  // namespace

void AddDiagnosticFiles(const ProgramFolder& folder, const FixtureModel& model) {
  auto product = db::OpenSqliteFile(folder.product_db.string());

  // The driver in use, with its companion library.
  const fs::path drivers = folder.work_dir / "driver";
  for (auto cur = product->Query("SELECT DISTINCT sNomeDriver FROM Pabx"); !cur->Eof();
       cur->MoveNext()) {
    const fs::path driver = drivers / cur->Get(0).AsText();
    std::string text;
    paths::ReadFile(driver, &text);
    // The check stops repeated runs from appending a second Prescanning section to the same driver
    // file.
    if (text.find("[Prescanning]") == std::string::npos) {
      WriteFile(model.plan, driver, text + "[Prescanning]\r\nDllFile=" + kPbxLibrary + "\r\n");
    }
  }
  WriteFile(model.plan, drivers / kPbxLibrary,
            std::string("\x7f"
                        "ELF fixture library of the PBX driver\n"));

  // Two recorder folders, the sites alternating between them.
  const fs::path recorders[] = {folder.root / "NarvosRec1", folder.root / "NarvosRec2"};
  // Pointers into model.sites, grouped by recorder for RecorderSettings; they stay valid only as
  // long as `model` does.
  std::vector<const Site*> sites[2];
  for (const fs::path& recorder : recorders) MakeFolders(model.plan, recorder);
  db::Transaction tx(*product);
  for (size_t i = 0; i < model.sites.size(); ++i) {
    const Site& site = model.sites[i];
    // Even positions go to NarvosRec1 and odd ones to NarvosRec2, so with three sites the first
    // and third share NarvosRec1.
    const int k = static_cast<int>(i % 2);
    const fs::path data = recorders[k] / (site.codice + ".dat");
    const db::Value p[] = {data.string(), site.codice};
    product->Execute("UPDATE Siti SET sFileDati = ? WHERE sCodice = ?", p);
    sites[k].push_back(&site);
    WriteFile(model.plan, data,
              Lines(kRecorderDataBytes, [&](int n) { return CallLine(site, n); }));
    WriteFile(model.plan, recorders[k] / ("Storico" + site.codice + ".txt"),
              Lines(kRecorderHistoryBytes,
                    [&](int n) { return "STORICO " + site.codice + " " + CallLine(site, n); }));
  }
  // The sFileDati updates are committed and the database closed before the settings files are
  // written.
  tx.Commit();
  product->Close();
  for (int k = 0; k < 2; ++k) {
    // Each recorder gets its own serial port name, COM1 or COM2, and its settings text is
    // converted from UTF-8 to CP1252 before writing.
    WriteFile(
        model.plan, recorders[k] / "Narvosrec.ini",
        Utf8ToCp1252(RecorderSettings(sites[k], recorders[k], "COM" + std::to_string(k + 1))));
    WriteFile(model.plan, recorders[k] / "Narvosrec.log",
              "01/01/2025 08:00:00 Avvio registrazione\r\n01/01/2025 08:00:01 Porta COM" +
                  std::to_string(k + 1) + " aperta\r\n");
  }

  // Logs of the suite's programs in the program folder.
  WriteFile(model.plan, folder.root / "Wizard.log", "01/01/2025 09:00:00 Avvio configurazione\r\n");
  WriteFile(model.plan, folder.root / "process.log",
            "01/01/2025 10:00:00 Elaborazione avviata\r\n");
}

}  // namespace narvos::fixtures
