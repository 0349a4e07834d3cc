// For tests: a key store of their own in a temporary file, named by
// NARVOS_REGISTRY while the object lives (the previous setting comes back
// afterwards).
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>

#include "platform/registry.h"
#include "shared/registry_lib.h"

namespace narvos {

class TestKeyStore {
 public:
  TestKeyStore() {
    static int counter = 0;
    file_ = std::filesystem::temp_directory_path() /
            ("narvos_shared_registry_" + std::to_string(getpid()) + "_" +
             std::to_string(++counter) + ".txt");
    std::filesystem::remove(file_);
    if (const char* old = std::getenv("NARVOS_REGISTRY")) saved_ = old;
    setenv("NARVOS_REGISTRY", file_.c_str(), 1);
  }
  ~TestKeyStore() {
    if (saved_) {
      setenv("NARVOS_REGISTRY", saved_->c_str(), 1);
    } else {
      unsetenv("NARVOS_REGISTRY");
    }
    std::error_code ec;
    std::filesystem::remove(file_, ec);
  }
  TestKeyStore(const TestKeyStore&) = delete;
  TestKeyStore& operator=(const TestKeyStore&) = delete;

  // An empty store: every key missing.
  void Clear() { std::filesystem::remove(file_); }

  // Creates the OEM key with these text values (none: a key without values).
  void SetOem(const std::map<std::string, std::string>& values) {
    ASSERT_EQ(store().CreateKey(kChiaveOEM), reg::Status::kOk);
    for (const auto& [name, value] : values) SetString(std::string(kChiaveOEM), name, value);
  }
  void SetString(const std::string& key, const std::string& name, const std::string& value) {
    ASSERT_EQ(store().SetString(key, name, value), reg::Status::kOk);
  }
  void SetExpand(const std::string& key, const std::string& name, const std::string& value) {
    ASSERT_EQ(store().SetString(key, name, value, reg::ValueType::kExpandSz), reg::Status::kOk);
  }
  void SetDword(const std::string& key, const std::string& name, int32_t value) {
    ASSERT_EQ(store().SetDword(key, name, static_cast<uint32_t>(value)), reg::Status::kOk);
  }
  // A store file that exists but cannot be parsed.
  void MakeUnreadable() { std::ofstream(file_) << "not a key store\n[\n"; }

  reg::KeyStore store() const { return reg::KeyStore(file_); }

 private:
  std::filesystem::path file_;
  std::optional<std::string> saved_;
};

}  // namespace narvos
