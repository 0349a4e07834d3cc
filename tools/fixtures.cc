/*
 * Builds a complete demo program folder on disk from a fixture model, and writes the recorder's
 * settings text. BuildProgramFolder fixes every path under one absolute, normalized root and
 * refuses a root that already holds the product database. It then writes the price lists, the
 * prefix database and the product database, which it reopens once in WAL mode, and the settings
 * files last. The INI texts that carry paths or site names pass through ToCp1252 before they are
 * written.
 */
#include "tools/fixtures.h"

#include <string>
#include <string_view>

#include "schema/schema.h"

namespace narvos::fixtures {

namespace fs = std::filesystem;

namespace {

// Our INI files are in the Windows code page on disk; the texts here are
// ASCII apart from paths, whose Latin-1 letters map one to one.
std::string ToCp1252(std::string_view utf8) {
  // ASCII bytes are kept. A two-byte UTF-8 sequence becomes its code point when that is below
  // 0x100, and '?' otherwise. Any other non-ASCII byte gives one '?' and its continuation bytes
  // are skipped. Example: "à" is C3 A0, so cp = (0x03 << 6) | 0x20 = 0xE0, a single byte.
  std::string out;
  for (size_t i = 0; i < utf8.size(); ++i) {
    auto c = static_cast<unsigned char>(utf8[i]);
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if ((c & 0xE0) == 0xC0 && i + 1 < utf8.size()) {
      unsigned cp = ((c & 0x1Fu) << 6) | (static_cast<unsigned char>(utf8[i + 1]) & 0x3Fu);
      out.push_back(cp < 0x100 ? static_cast<char>(cp) : '?');
      ++i;
    } else {
      out.push_back('?');
      while (i + 1 < utf8.size() && (static_cast<unsigned char>(utf8[i + 1]) & 0xC0) == 0x80) ++i;
    }
  }
  return out;
}

}  // namespace

std::string RecorderSettings(const std::vector<const Site*>& sites, const fs::path& folder,
                             const std::string& com) {
  std::string text = "[General]\r\nCom=" + com + "\r\nLog=" +
                     (folder / "Narvosrec.log").string() + "\r\n[Siti]\r\n";
  for (const Site* site : sites) text += site->codice + "=" + site->nome + "\r\n";
  // Exactly one site takes the continuous branch with the shared exchange file. No site, or
  // several sites, take the hourly branch; with no site the text ends after an empty Siti section.
  const bool continuous = sites.size() == 1;
  for (size_t i = 0; i < sites.size(); ++i) {
    const std::string& code = sites[i]->codice;
    text += "[" + code + "]\r\n";
    text += "SitoAbilitato=1\r\nSTimeRead=20\r\nSTimeWrite=20\r\nMTimeRead=60\r\n";
    text += "MTimeWrite=60\r\nFlagCRLF=0\r\nDispositivo=COM\r\nMODEM=0\r\nHandshake=HDW\r\n";
    text += "Xon= 17\r\nXoff= 19\r\nBaud=9600\r\nBitDati=8\r\nParita=N\r\nStop=1\r\n";
    if (continuous) {
      text += "Ricorrenza=0\r\nOra=12.00 01/01/2025\r\nOgni=1\r\n";
    } else {
      // Every hour, the sites' start times spread over the hour.
      const size_t minute = 60 * i / sites.size();
      text += "Ricorrenza=-1\r\nOgni= 3600\r\nOra=00:" + std::string(minute < 10 ? "0" : "") +
              std::to_string(minute) + " 01/01/2025\r\n";
    }
    text += "AggData=0\r\nAggOra=0\r\nEliminaNull=0\r\nCorreggiCR=0\r\n";
    text += "Dati=" + (folder / (code + ".dat")).string() + "\r\n";
    const std::string exchange = continuous ? "VRemoto.txt" : "VRemoto" + code + ".txt";
    text += "Dati2=" + (folder / exchange).string() + "\r\n";
    text += "Storico=" + (folder / ("Storico" + code + ".txt")).string() + "\r\n";
    text += "Modello=Generico\r\nStringaModem=AT\r\nStringaReset=ATZ\r\nNumeroTel=ATDT\r\n";
    text += "Importazione=3\r\nFileTimeout=0\r\nSpazioTimeout=0\r\nTimeoutFineImp=15\r\n";
    text += "CharToDel=00\r\n";
  }
  return text;
}

std::string FolderInUse(const fs::path& root, const fs::path& product_db) {
  return "la cartella " + root.string() + " contiene già una cartella di programma (" +
         product_db.string() + " esiste già): indicare una cartella che non esiste ancora";
}


std::vector<fs::path> WriteDeliveredPriceLists(const ProgramFolder& folder,
                                               const FixtureModel& model) {
  // Writes into the program folder root itself, not into WorkDir/Carrier, where BuildProgramFolder
  // puts its own copies.
  return CreatePriceLists(folder.root, model);
}

ProgramFolder BuildProgramFolder(const fs::path& dir, const FixturePlan& plan) {
  return BuildProgramFolder(dir, BuildModel(plan));
}

ProgramFolder BuildProgramFolder(const fs::path& dir, const FixtureModel& model) {
  ProgramFolder f;
  const FixturePlan& plan = model.plan;
  // The root exists before its path is made absolute. The product database check follows at once,
  // so a reused root is refused before any subfolder or file is added to it.
  MakeFolders(plan, dir);
  f.root = fs::absolute(dir).lexically_normal();
  f.work_dir = f.root;
  f.ini = f.root / "Narvos2000.ini";
  f.vproc_ini = f.root / "vproc.ini";
  f.product_db = f.root / "Narvos2000.mdb";
  f.prefissi_db = f.root / "Prefissi.mdb";
  f.recorder_dir = f.root / "NarvosRec1";
  if (fs::exists(f.product_db)) throw std::runtime_error(FolderInUse(f.root, f.product_db));
  MakeFolders(plan, f.work_dir / "Carrier");
  MakeFolders(plan, f.work_dir / "driver");
  MakeFolders(plan, f.recorder_dir);

  f.price_lists = CreatePriceLists(f.work_dir / "Carrier", model);
  CreatePrefissi(f.prefissi_db, model);
  {
    // The block scope ends the creating connection before the file is reopened. Reference data and
    // calls share one transaction, committed only after both writes return.
    WillMakeDatabase(plan, f.product_db);
    auto conn = schema::CreateProductDatabase(f.product_db);
    db::Transaction tx(*conn);
    WriteReferenceData(*conn, model, f.work_dir);
    WriteCalls(*conn, model, model.plan.calls);
    tx.Commit();
  }
  {
    // Switch the product database to WAL, as the engine and the import
    // program use it; the mode stays with the file.
    db::OpenOptions wal;
    // Only opening and closing with wal set happens here. The header test shows that the mode
    // sticks, while Prefissi.mdb stays in rollback-journal mode.
    wal.wal = true;
    auto conn = db::OpenSqliteFile(f.product_db.string(), wal);
    conn->Close();
  }

  WriteFile(
      plan, f.work_dir / "driver" / kPbxDriver,
      std::string("[Centralino]\r\nMarca=") + kPbxBrand + "\r\nModello=" + kPbxModel + "\r\n");
  std::string ini = "[Configurazione]\r\n";
  ini += "Client=NO\r\n";
  ini += "VersioneDB=ACCESS\r\n";
  // DbForImp holds only the file name while WorkDir is absolute. The whole text is converted
  // because WorkDir may contain Latin-1 letters.
  ini += "DbForImp=" + f.product_db.filename().string() + "\r\n";
  ini += "WorkDir=" + f.work_dir.string() + "\r\n";
  ini += "DSNNarvos=NarvosPro\r\n";
  ini += "LoginID=\r\n";
  ini += "PwdID=\r\n";
  WriteFile(plan, f.ini, ToCp1252(ini), 0600);

  std::string vproc =
      "[Filter]\r\n"
      "From=\r\n"
      "Until=\r\n"
      "Where=\r\n"
      "Order=\r\n"
      "[Setup]\r\n"
      "Table=Chiamate\r\n"
      "Loop=NO\r\n"
      "Operations=111111111111111101\r\n"
      "Verbose=0\r\n"
      "TipoAggiornamento=1\r\n"
      "TipoCache=2\r\n"
      "NoUndo=0\r\n"
      "NoCount=0\r\n";
  WriteFile(plan, f.vproc_ini, vproc);

  // The recorder records every site (whose data files Siti.sFileDati names
  // in this folder).
  std::vector<const Site*> sites;
  // These pointers into model.sites are valid only while model lives; they serve only the call
  // below.
  for (const Site& site : model.sites) sites.push_back(&site);
  WriteFile(plan, f.recorder_dir / "Narvosrec.ini",
            ToCp1252(RecorderSettings(sites, f.recorder_dir, "COM1")));
  return f;
}

}  // namespace narvos::fixtures
