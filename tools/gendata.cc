// gendata: builds a demo program folder (settings files, product database
// with reference data and call rows, carriers' price lists, prefix database)
// deterministically from a seed and a size: DIR is created, and a DIR that
// holds a product database already is refused (exit status 1, the folder
// named), with or without the options below, which go with the command
// that builds the folder. `DbForImp` names the database relative to DIR, and
// the recorder folder NarvosRec1 records every site.
//
//   gendata [--calls N] [--seed S] [--destinations D] [--carriers C]
//           [--sites K] [--extensions E] [--contacts R] [--days G]
//           [--older-release] [--diagnostic-files] [--before-wizard] DIR
//
// --older-release makes the folder an installation of an older release, as
// the database updater finds it: setup.mdb, preselection.mdb, older-form
// price lists (in lire) in the program folder and in WorkDir/Carrier, and a
// product database in lire without the tables later releases added.
//
// --diagnostic-files adds what the diagnostic collector gathers: the PBX
// driver's companion library, two recorder folders with their settings,
// data, history and log files, and log files in the program folder.
//
// --before-wizard makes the folder an installation before the set-up wizard
// first runs (tools/before_wizard.h): reference data but no site, carrier or
// call, the price lists in the program folder, one recording site in
// NarvosRec1 and a few PBX drivers; --calls, --sites, --extensions and
// --contacts have no effect then.
#include <charconv>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <string_view>

#include "tools/before_wizard.h"
#include "tools/diagnostic_files.h"
#include "tools/fixtures.h"
#include "tools/older_release.h"

namespace {

void Usage() {
  std::fprintf(stderr,
               "usage: gendata [--calls N] [--seed S] [--destinations D] [--carriers C]\n"
               "               [--sites K] [--extensions E] [--contacts R] [--days G]\n"
               "               [--older-release] [--diagnostic-files] [--before-wizard] DIR\n");
}

bool ParseNumber(std::string_view text, int64_t* out) {
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *out);
  return ec == std::errc() && end == text.data() + text.size() && *out >= 0;
}

}  // namespace

int main(int argc, char** argv) {
  narvos::fixtures::FixturePlan plan;
  std::string dir;
  bool older_release = false;
  bool diagnostic_files = false;
  bool before_wizard = false;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "-h" || arg == "--help") {
      Usage();
      return 0;
    }
    if (arg == "--older-release") {
      older_release = true;
      continue;
    }
    if (arg == "--diagnostic-files") {
      diagnostic_files = true;
      continue;
    }
    if (arg == "--before-wizard") {
      before_wizard = true;
      continue;
    }
    if (arg.rfind("--", 0) == 0) {
      if (i + 1 >= argc) {
        Usage();
        return 2;
      }
      int64_t v = 0;
      if (!ParseNumber(argv[++i], &v)) {
        std::fprintf(stderr, "gendata: %s needs a whole number\n", argv[i - 1]);
        return 2;
      }
      if (arg == "--calls") plan.calls = v;
      else if (arg == "--seed") plan.seed = static_cast<uint64_t>(v);
      else if (arg == "--destinations") plan.destinations = static_cast<int>(v);
      else if (arg == "--carriers") plan.carriers = static_cast<int>(v);
      else if (arg == "--sites") plan.sites = static_cast<int>(v);
      else if (arg == "--extensions") plan.extensions = static_cast<int>(v);
      else if (arg == "--contacts") plan.contacts = static_cast<int>(v);
      else if (arg == "--days") plan.days = static_cast<int>(v);
      else {
        std::fprintf(stderr, "gendata: unknown option %s\n", argv[i - 1]);
        Usage();
        return 2;
      }
    } else if (dir.empty()) {
      dir = arg;
    } else {
      Usage();
      return 2;
    }
  }
  if (dir.empty()) {
    Usage();
    return 2;
  }
  try {
    const narvos::fixtures::FixtureModel model = narvos::fixtures::BuildModel(plan);
    if (before_wizard) {
      auto installation = narvos::fixtures::BuildInstallationBeforeWizard(dir, model);
      std::printf("%s: installation before the wizard\n", installation.root.c_str());
      return 0;
    }
    auto folder = narvos::fixtures::BuildProgramFolder(dir, model);
    if (older_release) narvos::fixtures::AddOlderRelease(folder, model);
    if (diagnostic_files) narvos::fixtures::AddDiagnosticFiles(folder, model);
    std::printf("%s: %lld calls\n", folder.root.c_str(), static_cast<long long>(plan.calls));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "gendata: %s\n", e.what());
    return 1;
  }
  return 0;
}
