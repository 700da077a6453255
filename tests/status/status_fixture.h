// What the registry tests share: a scratch drive, the modules of the test's own process with
// STATUS.log switched on, and a user interface that records.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "platform/ui.h"
#include "support/databank_file.h"
#include "support/modules.h"
#include "support/scratch.h"

namespace qel::status {

// Records warnings instead of showing them, and counts event processing.
class RecordingUi : public platform::HeadlessUi {
 public:
  void ShowWarning(const std::string& title, const std::string& text) override {
    warnings.emplace_back(title, text);
  }
  void ProcessEvents() override {
    ++events_processed;
    HeadlessUi::ProcessEvents();
  }
  std::vector<std::pair<std::string, std::string>> warnings;
  int events_processed = 0;
};

class StatusFixture : public ::testing::Test {
 protected:
  // The STATUS databank of these tests.
  static constexpr const char* kStatus = "C:\\STATUS";

  StatusFixture();
  ~StatusFixture() override;

  // A fresh process: every module is made anew (with STATUS.log on), the files stay.
  void Restart() { modules_.Restart(); }
  // The registry's options for the next Restart.
  RegistryOptions& NextRegistryOptions() { return modules_.options().registry; }

  // Writes the root databank so that it names kStatus, and STATUS with content.
  void WriteStatus(const std::string& content);
  std::string ReadStatus() const { return drive_.Read(kStatus); }
  // The texts of the lines of STATUS.log, without their time stamps.
  std::vector<std::string> LogTexts() const;
  // How many lines of STATUS.log have exactly this text.
  int CountLog(const std::string& text) const;

  testing::ScratchDrive drive_;
  testing::TestModules modules_;
  RecordingUi ui_;
};

// head followed by "FillN=xxx" entries up to exactly size bytes (size - head >= 100).
std::string FilledTo(const std::string& head, std::size_t size);

// Whether each of expected occurs in lines, in this order (other lines may come between).
::testing::AssertionResult ContainsInOrder(const std::vector<std::string>& lines,
                                           const std::vector<std::string>& expected);

// The keys of a databank's entry lines, in file order.
using qel::testing::KeysOf;

}  // namespace qel::status
