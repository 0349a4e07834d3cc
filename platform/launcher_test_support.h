// For tests: a reader of desktop entries written from the Desktop Entry
// rules, as a launcher menu reads them, so that a test can check what a
// written launcher would run. Anything the rules do not allow fails the test.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace narvos::launcher::testing {

// A reader of desktop entries written from the Desktop Entry rules, as a
// launcher menu reads them: the string-level escapes are undone first, then
// the command line is split and unquoted, then "%%" becomes "%".
inline std::string UnescapeValue(std::string_view v) {
  std::string out;
  for (size_t i = 0; i < v.size(); ++i) {
    if (v[i] != '\\' || i + 1 == v.size()) {
      out += v[i];
      continue;
    }
    const char next = v[++i];
    switch (next) {
      case 's':
        out += ' ';
        break;
      case 'n':
        out += '\n';
        break;
      case 't':
        out += '\t';
        break;
      case 'r':
        out += '\r';
        break;
      case '\\':
        out += '\\';
        break;
      default:  // not a string escape: left for the quoting rules
        out += '\\';
        out += next;
    }
  }
  return out;
}

// Splits an unescaped Exec value into arguments; fails the test on anything
// the rules do not allow (a reserved character outside quotes, an unknown
// escape inside them, a field code, an open quote).
inline std::vector<std::string> SplitExec(std::string_view exec) {
  constexpr std::string_view kReserved = "\t\n\"'\\><~|&;$*?#()`";
  std::vector<std::string> args;
  size_t i = 0;
  while (i < exec.size()) {
    if (exec[i] == ' ') {
      ++i;
      continue;
    }
    std::string arg;
    if (exec[i] == '"') {
      for (++i;; ++i) {
        if (i >= exec.size()) {
          ADD_FAILURE() << "open quote in " << exec;
          return args;
        }
        if (exec[i] == '"') break;
        if (exec[i] == '`' || exec[i] == '$')
          ADD_FAILURE() << "unescaped " << exec[i] << " in " << exec;
        if (exec[i] == '\\') {
          ++i;
          const std::string_view escapable = "\"`$\\";
          if (i >= exec.size() || escapable.find(exec[i]) == std::string_view::npos) {
            ADD_FAILURE() << "bad escape in " << exec;
            return args;
          }
        }
        arg += exec[i];
      }
      ++i;
    } else {
      for (; i < exec.size() && exec[i] != ' '; ++i) {
        if (kReserved.find(exec[i]) != std::string_view::npos) {
          ADD_FAILURE() << "unquoted reserved character in " << exec;
        }
        arg += exec[i];
      }
    }
    std::string expanded;
    for (size_t k = 0; k < arg.size(); ++k) {
      if (arg[k] == '%') {
        if (k + 1 < arg.size() && arg[k + 1] == '%') {
          expanded += '%';
          ++k;
        } else {
          ADD_FAILURE() << "field code in " << exec;
        }
      } else {
        expanded += arg[k];
      }
    }
    args.push_back(expanded);
  }
  return args;
}

// The keys of the [Desktop Entry] group, values unescaped except Exec, which
// stays raw for SplitExec.
inline std::map<std::string, std::string> ParseEntry(const std::string& text) {
  std::map<std::string, std::string> keys;
  size_t pos = 0;
  bool in_group = false;
  while (pos < text.size()) {
    const size_t end = text.find('\n', pos);
    const std::string line = text.substr(pos, end - pos);
    pos = end == std::string::npos ? text.size() : end + 1;
    if (line.empty() || line[0] == '#') continue;
    if (line[0] == '[') {
      in_group = line == "[Desktop Entry]";
      continue;
    }
    const size_t eq = line.find('=');
    EXPECT_NE(eq, std::string::npos) << line;
    if (!in_group || eq == std::string::npos) continue;
    EXPECT_EQ(keys.count(line.substr(0, eq)), 0u) << "repeated key " << line;
    keys[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return keys;
}

inline std::vector<std::string> ExecArguments(const std::string& entry_text) {
  return SplitExec(UnescapeValue(ParseEntry(entry_text)["Exec"]));
}

}  // namespace narvos::launcher::testing
