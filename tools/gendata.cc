// gendata: builds a demo program folder (settings files, product database
// with reference data and call rows, carriers' price lists, prefix database)
// deterministically from a seed and a size: DIR is created, and a DIR that
// holds a product database already is refused (exit status 1, the folder
// named), with or without the options below, which go with the command
// that builds the folder. `DbForImp` names the database relative to DIR, and
// the recorder folder NarvosRec1 records every site.
//
// A size beyond what it builds (kSizes below: 100 000 000 calls, at most
// 1 000 000 a day) is refused before anything is written (exit status 2, the
// limit named). A run that fails for any other reason (a full disk, no
// memory, an interrupt: SIGINT, SIGTERM or SIGHUP at any step) removes the
// files and folders it made, and only those, before it ends with exit status
// 1: a folder that was not there goes (with the folders made above it); in
// one that was, what it held and what other programs put there meanwhile
// stay, and a file the run replaced (a Narvos2000.ini) stays replaced.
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
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/causes.h"
#include "tools/before_wizard.h"
#include "tools/diagnostic_files.h"
#include "tools/fixture_databases.h"
#include "tools/fixtures.h"
#include "tools/older_release.h"

namespace {

namespace fs = std::filesystem;

void Usage() {
  std::fprintf(stderr,
               "uso: gendata [--calls N] [--seed S] [--destinations D] [--carriers C]\n"
               "             [--sites K] [--extensions E] [--contacts R] [--days G]\n"
               "             [--older-release] [--diagnostic-files] [--before-wizard] DIR\n");
}

bool ParseNumber(std::string_view text, int64_t* out) {
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *out);
  return ec == std::errc() && end == text.data() + text.size() && *out >= 0;
}

// The most of each size that gendata builds. Every row but the calls is
// held in memory, and so is one day of calls, sorted by time before it is
// written: a size beyond these is refused before anything is written.
struct Size {
  std::string_view option;
  int64_t most;
};
constexpr Size kSizes[] = {
    {"--calls", 100'000'000},  {"--destinations", 1'000'000}, {"--carriers", 3},  {"--sites", 5},
    {"--extensions", 100'000}, {"--contacts", 1'000'000},     {"--days", 36'600},
};
constexpr int64_t kMostCallsADay = 1'000'000;

// Removes what a failed build made (FixturePlan::made), the last made first:
// how many files and folders, or -1 when one could not be removed (a folder
// the build made that holds another program's file stays).
std::uintmax_t Undo(const std::vector<fs::path>& made) {
  std::uintmax_t removed = 0;
  bool left = false;
  for (auto it = made.rbegin(); it != made.rend(); ++it) {
    std::error_code ec;
    if (fs::remove(*it, ec)) {
      ++removed;
    } else if (ec) {
      left = true;
    }
  }
  return left ? static_cast<std::uintmax_t>(-1) : removed;
}

// Set by SIGINT, SIGTERM and SIGHUP: the calls stop at once, any other step
// at its end, and the build fails and removes what it made, as any failed
// build.
std::atomic<bool> g_stop{false};

void Stop(int) { g_stop = true; }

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
        std::fprintf(stderr, "gendata: %s vuole un numero intero non negativo\n", argv[i - 1]);
        return 2;
      }
      for (const Size& size : kSizes) {
        if (arg == size.option && v > size.most) {
          std::fprintf(stderr, "gendata: %s %lld: al massimo %lld\n", argv[i - 1],
                       static_cast<long long>(v), static_cast<long long>(size.most));
          return 2;
        }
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
        std::fprintf(stderr, "gendata: opzione sconosciuta %s\n", argv[i - 1]);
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
  const int64_t days = std::max(plan.days, 1);
  if (!before_wizard && plan.calls > days * kMostCallsADay) {
    std::fprintf(stderr,
                 "gendata: --calls %lld in --days %lld: al massimo %lld chiamate al giorno\n",
                 static_cast<long long>(plan.calls), static_cast<long long>(days),
                 static_cast<long long>(kMostCallsADay));
    return 2;
  }
  // A system call a signal lands in carries on (SA_RESTART): the step
  // notices the signal at its end.
  struct sigaction stop {};
  stop.sa_handler = Stop;
  stop.sa_flags = SA_RESTART;
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal_number, &stop, nullptr);
  std::vector<fs::path> made;
  plan.stop = &g_stop;
  plan.made = &made;
  using narvos::fixtures::StopIfAsked;
  try {
    const narvos::fixtures::FixtureModel model = narvos::fixtures::BuildModel(plan);
    if (before_wizard) {
      auto installation = narvos::fixtures::BuildInstallationBeforeWizard(dir, model);
      StopIfAsked(plan);
      std::printf("%s: installazione prima della procedura guidata\n", installation.root.c_str());
      return 0;
    }
    auto folder = narvos::fixtures::BuildProgramFolder(dir, model);
    StopIfAsked(plan);
    if (older_release) {
      narvos::fixtures::AddOlderRelease(folder, model);
      StopIfAsked(plan);
    }
    if (diagnostic_files) {
      narvos::fixtures::AddDiagnosticFiles(folder, model);
      StopIfAsked(plan);
    }
    std::printf("%s: %lld chiamate\n", folder.root.c_str(), static_cast<long long>(plan.calls));
  } catch (const std::exception& e) {
    const std::uintmax_t removed = Undo(made);
    const char* undone = removed == static_cast<std::uintmax_t>(-1) ? "; resta quanto scritto in "
                         : removed > 0                              ? "; tolto quanto scritto in "
                                                                    : nullptr;
    if (undone) {
      std::fprintf(stderr, "gendata: %s%s%s\n", narvos::DescribeError(e).c_str(), undone,
                   dir.c_str());
    } else {
      std::fprintf(stderr, "gendata: %s\n", narvos::DescribeError(e).c_str());
    }
    return 1;
  }
  return 0;
}
