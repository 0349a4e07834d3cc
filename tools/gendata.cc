// gendata: builds a demo program folder (settings files, product database
// with reference data and call rows, carriers' price lists, prefix database)
// deterministically from a seed and a size: DIR is created, and a DIR that
// holds a product database already is refused (exit status 1, the folder
// named), with or without the options below, which go with the command
// that builds the folder. `DbForImp` names the database relative to DIR, and
// the recorder folder NarvosRec1 records every site.
//
// A size beyond what it builds (kSizes below: 100 000 000 calls, at most
// 1 000 000 a day) or below the least it builds with (a carrier, a site, a
// day, an extension a site) is refused before anything is written (exit
// status 2, the limit named). A run that fails for any other reason (a full
// disk, no memory, an interrupt: SIGINT, SIGTERM or SIGHUP at any step, each
// unless its caller set it to be ignored) removes the files and folders it
// made, and only those, before it ends with exit status 1: a folder that was
// not there goes (with the folders made above it); in one that was, what it
// held and what other programs put there meanwhile stay, and a file the run
// replaced (a Narvos2000.ini) stays replaced. A folder it made in which
// another program put a file stays with that file, and the message says so.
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
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "platform/causes.h"
#include "platform/process.h"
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

enum class Number { kOk, kNotANumber, kTooLarge };

// A whole number of decimal digits; kTooLarge when it is one beyond what a
// 64-bit integer holds.
Number ParseNumber(std::string_view text, int64_t* out) {
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *out);
  if (end != text.data() + text.size() || text.starts_with('-')) return Number::kNotANumber;
  if (ec == std::errc::result_out_of_range) return Number::kTooLarge;
  return ec == std::errc() ? Number::kOk : Number::kNotANumber;
}

// The least and the most of each option that gendata builds with. Every
// row but the calls is held in memory, and so is one day of calls, sorted
// by time before it is written: a size beyond these is refused before
// anything is written, and so is one below the least (a build needs a
// carrier, a site and a day).
struct Size {
  std::string_view option;
  int64_t least;
  int64_t most;
};
constexpr Size kSizes[] = {
    {"--calls", 0, 100'000'000},
    {"--seed", 0, std::numeric_limits<int64_t>::max()},
    {"--destinations", 0, 1'000'000},
    {"--carriers", 1, 3},
    {"--sites", 1, 5},
    // At least one a site, refused once --sites is known.
    {"--extensions", 0, 100'000},
    {"--contacts", 0, 1'000'000},
    {"--days", 1, 36'600},
};
constexpr int64_t kMostCallsADay = 1'000'000;

const Size* SizeOf(std::string_view option) {
  for (const Size& size : kSizes) {
    if (size.option == option) return &size;
  }
  return nullptr;
}

// What the undo of a failed build did.
struct Undone {
  std::uintmax_t removed = 0;        // files and folders removed
  std::vector<fs::path> for_others;  // folders it made, kept for other programs' files in them
  fs::path failed;                   // the first of its own it could not remove
  std::error_code why;
};

// Removes what a failed build made (FixturePlan::made), the last made first.
// A folder the build made that holds another program's file stays.
Undone Undo(const std::vector<fs::path>& made) {
  Undone undone;
  for (auto it = made.rbegin(); it != made.rend(); ++it) {
    std::error_code ec;
    if (fs::remove(*it, ec)) {
      ++undone.removed;
    } else if ((ec == std::errc::directory_not_empty || ec == std::errc::file_exists) &&
               fs::is_directory(fs::symlink_status(*it))) {
      undone.for_others.push_back(*it);
    } else if (ec && undone.failed.empty()) {
      undone.failed = *it;
      undone.why = ec;
    }
  }
  return undone;
}

// What the message of a failed build adds about DIR: what the undo took
// away and what stays, and why; empty when nothing had been made.
std::string UndoneText(const Undone& u, const std::string& dir) {
  if (!u.failed.empty()) {
    return "; resta parte di quanto scritto in " + dir + ": " +
           narvos::DescribeError(u.why, u.failed.string());
  }
  if (u.removed == 0 && u.for_others.empty()) return "";
  std::string text = "; tolto quanto scritto in " + dir;
  if (!u.for_others.empty()) {
    text += "; restano solo i file che altri programmi hanno messo in ";
    for (size_t i = 0; i < u.for_others.size(); ++i) {
      text += (i == 0 ? "" : ", ") + u.for_others[i].string();
    }
  }
  return text;
}

// Set by SIGINT, SIGTERM and SIGHUP: the calls stop at once, any other step
// at its end, and the build fails and removes what it made, as any failed
// build.
std::atomic<bool> g_stop{false};

void Stop(int) { g_stop = true; }

}  // namespace

int main(int argc, char** argv) {
  narvos::process::IgnoreBrokenPipes();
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
      const Size* size = SizeOf(arg);
      if (size == nullptr) {
        std::fprintf(stderr, "gendata: opzione sconosciuta %s\n", argv[i]);
        Usage();
        return 2;
      }
      int64_t v = 0;
      const Number number = ParseNumber(argv[++i], &v);
      if (number == Number::kNotANumber) {
        std::fprintf(stderr, "gendata: %s vuole un numero intero non negativo\n", argv[i - 1]);
        return 2;
      }
      if (number == Number::kTooLarge || v > size->most) {
        std::fprintf(stderr, "gendata: %s %s: al massimo %lld\n", argv[i - 1], argv[i],
                     static_cast<long long>(size->most));
        return 2;
      }
      if (v < size->least) {
        std::fprintf(stderr, "gendata: %s %s: almeno %lld\n", argv[i - 1], argv[i],
                     static_cast<long long>(size->least));
        return 2;
      }
      if (arg == "--calls") plan.calls = v;
      else if (arg == "--seed") plan.seed = static_cast<uint64_t>(v);
      else if (arg == "--destinations") plan.destinations = static_cast<int>(v);
      else if (arg == "--carriers") plan.carriers = static_cast<int>(v);
      else if (arg == "--sites") plan.sites = static_cast<int>(v);
      else if (arg == "--extensions") plan.extensions = static_cast<int>(v);
      else if (arg == "--contacts") plan.contacts = static_cast<int>(v);
      else if (arg == "--days")
        plan.days = static_cast<int>(v);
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
  if (plan.extensions < plan.sites) {
    std::fprintf(stderr, "gendata: --extensions %d: almeno %d, uno per sede (--sites %d)\n",
                 plan.extensions, plan.sites, plan.sites);
    return 2;
  }
  const int64_t days = plan.days;
  if (!before_wizard && plan.calls > days * kMostCallsADay) {
    std::fprintf(stderr,
                 "gendata: --calls %lld in --days %lld: al massimo %lld chiamate al giorno\n",
                 static_cast<long long>(plan.calls), static_cast<long long>(days),
                 static_cast<long long>(kMostCallsADay));
    return 2;
  }
  // A system call a signal lands in carries on (SA_RESTART): the step
  // notices the signal at its end. A signal the caller set to be ignored
  // (nohup's SIGHUP, SIGINT in a script's background job) stays ignored.
  struct sigaction stop {};
  stop.sa_handler = Stop;
  stop.sa_flags = SA_RESTART;
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction inherited {};
    if (sigaction(signal_number, nullptr, &inherited) == 0 && inherited.sa_handler == SIG_IGN) {
      continue;
    }
    sigaction(signal_number, &stop, nullptr);
  }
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
    const std::string undone = UndoneText(Undo(made), dir);
    std::fprintf(stderr, "gendata: %s%s\n", narvos::DescribeError(e).c_str(), undone.c_str());
    return 1;
  }
  return 0;
}
