// Test support for the reference loading and the directory steps: one small
// generated program folder per test binary, and a fresh copy of its product
// database for each test.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/callengine.h"
#include "platform/db/db.h"
#include "tools/fixtures.h"

namespace narvos::engine::testing {

// The shared folder (built on first use, removed at exit).
inline const fixtures::ProgramFolder& CartellaPiccola() {
  static const fixtures::ProgramFolder* folder = [] {
    auto dir = std::filesystem::temp_directory_path() /
               ("narvos_anagrafica_" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    auto* f = new fixtures::ProgramFolder(
        fixtures::BuildProgramFolder(dir, fixtures::FixturePlan::Small()));
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(std::filesystem::temp_directory_path() /
                                      ("narvos_anagrafica_" + std::to_string(::getpid())),
                                  ec);
    });
    return f;
  }();
  return *folder;
}

// A fresh copy of the folder's product database, removed with the object.
class CopiaDatabase {
 public:
  CopiaDatabase() {
    static int n = 0;
    const auto& src = CartellaPiccola().product_db;
    path_ = src.parent_path() / ("copia_" + std::to_string(++n) + ".mdb");
    std::filesystem::copy_file(src, path_, std::filesystem::copy_options::overwrite_existing);
    for (const char* s : {"-wal", "-shm"}) {
      std::filesystem::path side = src.string() + s;
      std::filesystem::remove(path_.string() + s);
      if (std::filesystem::exists(side)) std::filesystem::copy_file(side, path_.string() + s);
    }
  }
  ~CopiaDatabase() {
    std::error_code ec;
    for (const char* s : {"", "-wal", "-shm"}) std::filesystem::remove(path_.string() + s, ec);
  }
  std::string path() const { return path_.string(); }
  std::unique_ptr<db::Connection> Apri() const {
    db::OpenOptions o;
    o.wal = true;
    return db::OpenSqliteFile(path_.string(), o);
  }

 private:
  std::filesystem::path path_;
};

// Records the loading events in order as text.
class RegistratoreCache : public ChiamateListener {
 public:
  std::vector<std::string> eventi;
  void CacheStart(int32_t& totale) override {
    eventi.push_back("CacheStart " + std::to_string(totale));
  }
  void CacheChange(int32_t& fatti, int32_t& totale, std::string& nome) override {
    eventi.push_back("CacheChange " + std::to_string(fatti) + "/" + std::to_string(totale) + " " +
                     nome);
  }
  void CacheDone() override { eventi.push_back("CacheDone"); }
};

}  // namespace narvos::engine::testing
