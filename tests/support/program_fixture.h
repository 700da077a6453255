// The real qel-project-manager, end to end, for the tests that run it.
//
// A scratch drive C with the built program placed in C:\Apps\PM (so that its folder, locator
// and record databanks lie on the drive), and a root databank that records C:\Apps\PM as the
// family's temporary folder, so that STATUS is C:\Apps\PM\STATUS (a test that wants the
// defaults removes C:\FileLoc). Start runs the program from there without a display (Qt's
// offscreen platform) and with a private runtime folder, in the folder around the drive; the
// tests then wait, with deadlines, until the databanks or the output show what they need, and
// close the program with a close request (SIGTERM) as a user closing its window would.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "support/child_process.h"
#include "support/scratch.h"

namespace qel::testing {

// Places a built program at a host path: a hard link, else a copy; executable by its owner.
void PlaceProgram(const std::string& built, const std::string& host);

class ProgramFixture : public ::testing::Test {
 protected:
  // The program's drive path: C:\Apps\PM\ and kProgramFileName.
  static const std::string kProgram;
  static constexpr auto kWaitDeadline = std::chrono::seconds(90);
  static constexpr auto kExitDeadline = std::chrono::seconds(30);

  // built_program: the program as the build made it.
  explicit ProgramFixture(const std::string& built_program);
  ~ProgramFixture() override;  // kills the program if it still runs

  // The line the program prints at start-up when it runs without a display, as these runs do.
  static constexpr const char* kHeadlessLine =
      "qel-project-manager: no display (neither DISPLAY nor WAYLAND_DISPLAY is set): running "
      "without a window; Ctrl-C or SIGTERM closes the program\n";

  // Changes to the environment of a run, as ChildProcess::Launch::env takes them.
  using Environment = std::map<std::string, std::optional<std::string>>;

  // Starts the program (one run at a time); from another drive path of drive C: (where the
  // test placed it with PlaceProgram) when one is given, with env changed.
  void Start(const std::string& program = kProgram, const Environment& env = {});
  void Start(const Environment& env) { Start(kProgram, env); }
  // What Start starts: for a test that runs further copies of the program side by side.
  ChildProcess::Launch ProgramLaunch(const std::string& program = kProgram,
                                     const Environment& env = {}) const;
  // Waits until condition holds; fails the test when the deadline passes or the program ends
  // first.
  void WaitFor(const std::string& what, const std::function<bool()>& condition,
               std::chrono::milliseconds deadline = kWaitDeadline);
  // Waits until the record databank of application holds key = value.
  void WaitForRecord(const std::string& application, const std::string& key,
                     const std::string& value);
  // Waits until the output holds text.
  void WaitForOutput(const std::string& text);
  // Whether the program still runs.
  bool Running();
  // Its process id (0 when it was not started).
  int ProgramId() const;
  // Sends sig (SIGTERM: a close request as closing the window makes, see program_window.h)
  // and waits for the end (failing the test, and killing it, when it does not end
  // in time).
  ChildProcess::Result Stop(int sig = SIGTERM);
  // Asks the program to close by ask (a CloseRequestWay's, again while it has made no window
  // yet) and waits for the end, as Stop does.
  ChildProcess::Result StopBy(bool (*ask)(int process_id));
  // Closes the program with SIGTERM: it must end on its own, with status 0.
  void Close();
  // Kills the program if it runs, without a word (for a fixture's teardown).
  void KillProgram();

  // What the last run wrote: its stdout, then its stderr, without kHeadlessLine.
  std::string Output() const;
  // The same with kHeadlessLine.
  std::string FullOutput() const;
  std::string Status() const { return drive_.Read("C:\\Apps\\PM\\STATUS"); }
  std::string Records(const std::string& application) const {
    return drive_.Read("C:\\Apps\\PM\\" + application);
  }

  ScratchDrive drive_;
  std::string outside_;  // the folder around drive C, the program's working folder

 private:
  std::string runtime_dir_;
  std::unique_ptr<ChildProcess> run_;
  std::string last_output_;
};

}  // namespace qel::testing
