#include <signal.h>

#include <algorithm>
#include <charconv>

#include "platform/paths.h"
#include "platform/process.h"
#include "platform/test_support.h"
#include "wizard/testing/vminer_standin.h"

namespace narvos::wizard::testing {

namespace fs = std::filesystem;

fs::path InstallVminer(const fs::path& folder, std::string_view name) {
  const fs::path target = folder / std::string(name);
  // Overwriting lets a test install again over an earlier copy. The permissions set next come to
  // 0755.
  fs::copy_file(NARVOS_VMINER_STANDIN, target, fs::copy_options::overwrite_existing);
  fs::permissions(target, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
  return target;
}

std::vector<VminerLogLine> ReadVminerLog(const fs::path& log) {
  std::vector<VminerLogLine> lines;
  std::string text;
  if (!paths::ReadFile(log, &text)) return lines;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) break;  // a line still being written
    std::vector<std::string> fields;
    size_t start = pos;
    for (;;) {
      const size_t tab = text.find('\t', start);
      // A tab past `end` belongs to a later line, so the last field stops at the newline. For
      // example, "command\t123\t4\tfine" gives event "command", pid 123 and fields {"4", "fine"}.
      if (tab == std::string::npos || tab > end) {
        fields.emplace_back(text, start, end - start);
        break;
      }
      fields.emplace_back(text, start, tab - start);
      start = tab + 1;
    }
    pos = end + 1;
    if (fields.size() < 2) continue;
    VminerLogLine line;
    line.event = fields[0];
    // If the pid field does not parse, the pid stays 0.
    std::from_chars(fields[1].data(), fields[1].data() + fields[1].size(), line.pid);
    line.fields.assign(fields.begin() + 2, fields.end());
    lines.push_back(std::move(line));
  }
  return lines;
}

std::vector<VminerLogLine> VminerLogEvents(const fs::path& log, std::string_view event) {
  std::vector<VminerLogLine> lines = ReadVminerLog(log);
  std::erase_if(lines, [&](const VminerLogLine& l) { return l.event != event; });
  return lines;
}

void KillInstances(const fs::path& program) {
  for (const process::RunningProcess& p : process::FindByExecutable(program)) {
    kill(p.pid, SIGKILL);
  }
  // Returns only once process::FindByExecutable reports no instance, so the next test starts
  // without them.
  narvos::testing::WaitUntil([&] { return process::FindByExecutable(program).empty(); });
}

}  // namespace narvos::wizard::testing
