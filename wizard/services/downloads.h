// The maker's download component as the wizard gets it: a new component for
// each download page, with its own progress window. The program's
// components go to the download site over libcurl (services/qt_downloads.h);
// tests get components that talk to a local test server.
#pragma once

#include <memory>
#include <string>

#include "platform/download/downloader.h"

namespace narvos::wizard {

class Downloads {
 public:
  virtual ~Downloads() = default;
  // A new download component; null, with the cause in `error`, when it
  // cannot be set up.
  virtual std::unique_ptr<download::Downloader> Create(std::string* error) = 0;
};

}  // namespace narvos::wizard
