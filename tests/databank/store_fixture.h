// What the databank store's tests share: a scratch drive with a root databank that names
// C:\TEMP as the temporary folder; a store of the test's own, started, with empty caches;
// and helpers to read the I/O log and to change a file behind the store's back.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "databank/databank.h"
#include "databank/store_state.h"
#include "support/host_files.h"
#include "support/scratch.h"

namespace qel::databank::testing {

inline constexpr const char* kLogFile = "C:\\Apps\\PM\\Database_IO.log";

class StoreTest : public ::testing::Test {
 protected:
  StoreTest() {
    drive_.Write("C:\\FileLoc", "Temporary path=C:\\TEMP\r\n");
    drive_.Write("C:\\TEMP\\.keep", "");
    // Started, with empty caches (the start-up's own query fills a read-cache slot).
    NewStore();
    store().Start();
    ReadCache() = {};
    WriteCache() = {};
  }

  // A store of its own, not started, installed for the free operations: a fresh process.
  void NewStore(StoreOptions options = {}) {
    scope_.reset();
    store_ = std::make_unique<Store>(std::move(options));
    scope_ = std::make_unique<Store::Scope>(*store_);
  }

  Store& store() { return *store_; }
  Store::State& state() { return store_->state(); }
  // The switches of the store in force; a test may change them between two calls.
  StoreOptions& Options() { return state().options; }
  Cache<CacheSlot>& ReadCache() { return state().read_cache; }
  Cache<CacheSlot>& WriteCache() { return state().write_cache; }
  Cache<SerialSlot>& SerialCache() { return state().serial_cache; }
  Cache<LineCountSlot>& LineCountCache() { return state().line_count_cache; }
  const std::string& MethodNote() { return state().method_note; }

  // The names in a folder of the drive, hidden ones included, sorted.
  std::vector<std::string> FolderNames(const std::string& drive_path) const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(drive_.Host(drive_path))) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  // The texts of the I/O log's lines (what follows "| "), in order.
  std::vector<std::string> LogTexts() const {
    std::vector<std::string> texts;
    const std::string log = drive_.Read(kLogFile);
    std::size_t start = 0;
    while (start < log.size()) {
      std::size_t end = log.find("\r\n", start);
      if (end == std::string::npos) end = log.size();
      const std::string line = log.substr(start, end - start);
      const std::size_t bar = line.find("| ");
      texts.push_back(bar == std::string::npos ? line : line.substr(bar + 2));
      start = end + 2;
    }
    return texts;
  }

  using FileTime = std::filesystem::file_time_type;

  // Sets the file's modification time an hour back: older than any racy margin (files.h), so
  // that the store trusts the stamp of what it reads from the file from then on.
  void Settle(const std::string& drive_path) const {
    SetModificationTime(drive_path, ModificationTime(drive_path) - std::chrono::hours(1));
  }

  // Sets the file's modification time an hour ahead: what the store reads from it stays racy
  // (files.h) for the whole test, whatever the test's pace.
  void KeepRacy(const std::string& drive_path) const {
    SetModificationTime(drive_path, ModificationTime(drive_path) + std::chrono::hours(1));
  }

  // Writes bytes over the file's start without changing its length, inode or modification
  // time: a change no stamp can see, to tell a cache answer from a file answer (for a file
  // that was settled, Settle, when it was read; a racy one is read again).
  void ChangeKeepingStamp(const std::string& drive_path, const std::string& bytes) const {
    const std::string host = drive_.Host(drive_path);
    const FileTime before = ModificationTime(drive_path);
    ASSERT_EQ(std::filesystem::file_size(host), bytes.size());
    FILE* f = std::fopen(host.c_str(), "r+b");
    ASSERT_NE(f, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    SetModificationTime(drive_path, before);
  }

  void SetModificationTime(const std::string& drive_path, FileTime time) const {
    qel::testing::SetModificationTimeOf(drive_.Host(drive_path), time);
  }

  FileTime ModificationTime(const std::string& drive_path) const {
    return qel::testing::ModificationTimeOf(drive_.Host(drive_path));
  }

  qel::testing::ScratchDrive drive_;

 private:
  std::unique_ptr<Store> store_;
  std::unique_ptr<Store::Scope> scope_;
};

}  // namespace qel::databank::testing
