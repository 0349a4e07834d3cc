// The common file dialog, as the wizard's pages ask for a file on disk. A
// dialog the administrator cancels answers nothing, which the pages treat as
// "keep what was there".
#pragma once

#include <optional>
#include <string>

namespace narvos::wizard {

struct FileDialogRequest {
  std::string title;  // empty: the platform's own title
  // Pairs of a description and a pattern, separated by "|":
  // "Driver del centralino (*.drv)|*.drv" (several patterns with ";").
  std::string filter;
  std::string default_extension;  // added to a name typed without one ("drv")
  std::string initial_folder;     // empty: the current folder
  bool file_must_exist = true;    // only an existing file can be chosen
};

class FileDialogs {
 public:
  virtual ~FileDialogs() = default;
  // Asks for a file to open; its full path, or nullopt when cancelled.
  virtual std::optional<std::string> Open(const FileDialogRequest& request) = 0;
};

}  // namespace narvos::wizard
