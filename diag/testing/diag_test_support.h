// What the collector's tests share: stand-in programs on PATH, a program
// folder with what the collection gathers, a Debian package database of the
// test's own, and scripted message boxes and save dialog.
#pragma once

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "diag/collection/servizi.h"
#include "diag/pages/servizi_pagine.h"
#include "diag_lib_strings.h"
#include "platform/test_support.h"
#include "tools/diagnostic_files.h"
#include "tools/fixtures.h"

namespace narvos::diag::prova {

namespace fs = std::filesystem;

// The program's own texts.
inline Testi TestiProgramma() {
  return [](int n) { return strings::DiagLibStringTable().LoadResString(n); };
}

// The lines of a text whose lines end in CR LF (the report, the dump).
inline std::vector<std::string> Righe(const std::string& testo) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at < testo.size()) {
    size_t end = testo.find("\r\n", at);
    if (end == std::string::npos) end = testo.size();
    out.push_back(testo.substr(at, end - at));
    at = end + 2;
  }
  return out;
}

// A shell script `nome` in `cartella` running `corpo`.
inline fs::path StandIn(const fs::path& cartella, const std::string& nome,
                        const std::string& corpo) {
  fs::create_directories(cartella);
  const fs::path p = cartella / nome;
  narvos::testing::WriteBytes(p, "#!/bin/sh\n" + corpo + "\n");
  fs::permissions(p, fs::perms::owner_all);
  return p;
}

// A program's standard output.
inline std::string Output(const std::string& command) {
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
  }
  return out;
}

// PATH set to `primo` followed by the system's folders (where the real gcab
// lies), or to `primo` alone.
inline std::string PathCon(const fs::path& primo, bool anche_sistema = true) {
  return primo.string() + (anche_sistema ? ":/usr/local/bin:/usr/bin:/bin" : "");
}

// A generated program folder with the files the collection gathers.
inline fixtures::ProgramFolder CartellaConDiagnostica(const fs::path& dir) {
  const fixtures::FixtureModel model = fixtures::BuildModel(fixtures::FixturePlan::Small());
  auto folder = fixtures::BuildProgramFolder(dir, model);
  fixtures::AddDiagnosticFiles(folder, model);
  return folder;
}

// A package database under `root`: each package owns the files given, as
// paths from the root.
struct Pacchetto {
  std::string nome, versione;
  std::vector<std::string> file;
};
inline void ScriviDatabasePacchetti(const fs::path& root, const std::vector<Pacchetto>& pacchetti) {
  const fs::path admin = root / "var/lib/dpkg";
  fs::create_directories(admin / "info");
  std::string status;
  for (const auto& p : pacchetti) {
    status += "Package: " + p.nome + "\nStatus: install ok installed\nArchitecture: amd64\n" +
              "Version: " + p.versione + "\n\n";
    std::string list;
    for (const auto& f : p.file) list += f + "\n";
    narvos::testing::WriteBytes(admin / "info" / (p.nome + ":amd64.list"), list);
  }
  narvos::testing::WriteBytes(admin / "status", status);
}

// Message boxes recorded, never shown.
class MessaggiRegistrati : public Messaggi {
 public:
  struct Voce {
    std::string testo, titolo;
    IconaMessaggio icona;
  };
  void Mostra(const std::string& testo, const std::string& titolo, IconaMessaggio icona) override {
    voci.push_back({testo, titolo, icona});
  }
  std::vector<Voce> voci;
};

// A save dialog that answers from a script (nullopt: cancelled).
class DialogoScriptato : public DialogoFile {
 public:
  std::optional<fs::path> Salva(const RichiestaSalvataggio& richiesta) override {
    richieste.push_back(richiesta);
    return risposta;
  }
  std::optional<fs::path> risposta;
  std::vector<RichiestaSalvataggio> richieste;
};

// The collection page as the run sees it, recorded.
class VistaRegistrata : public VistaRaccolta {
 public:
  void ImpostaStato(const std::string& testo, bool grassetto) override {
    stati.push_back(testo);
    stato_grassetto = grassetto;
  }
  void AggiungiInfo(const std::string& riga) override { info.push_back(riga); }
  void RidisegnaInfo() override {}
  void ElaboraEventi() override {}
  void Messaggio(const std::string& testo, const std::string& titolo) override {
    messaggi.push_back(titolo + ": " + testo);
  }
  std::vector<std::string> stati, info, messaggi;
  bool stato_grassetto = false;
};

}  // namespace narvos::diag::prova
