/*
 * Runs the built program end to end from a scratch drive. The constructor places the program, a
 * root databank and a private runtime folder. Start launches a single ChildProcess. WaitFor and
 * its two helpers poll the databanks or the output until a deadline. Stop, StopBy and Close end
 * the run and copy its output into last_output_ before dropping run_, so Output still answers
 * afterwards.
 */
#include "support/program_fixture.h"

#include <filesystem>
#include <thread>

#include "support/databank_file.h"
#include "support/program_window.h"

namespace qel::testing {

namespace fs = std::filesystem;

void PlaceProgram(const std::string& built, const std::string& host) {
  fs::create_directories(fs::path(host).parent_path());
  std::error_code ec;
  // A hard link needs no copy of the binary; a failure, such as one across file systems, only sets
  // ec, and the copy below is tried instead.
  fs::create_hard_link(built, host, ec);
  if (ec) fs::copy_file(built, host, fs::copy_options::overwrite_existing);
  // Adds owner read, write and execute, so a copied file is still runnable.
  fs::permissions(host, fs::perms::owner_all, fs::perm_options::add);
}

const std::string ProgramFixture::kProgram = std::string("C:\\Apps\\PM\\") + kProgramFileName;

ProgramFixture::ProgramFixture(const std::string& built_program) {
  PlaceProgram(built_program, drive_.Host(kProgram));
  // Records C:\Apps\PM as the temporary path, so STATUS and the record databanks land in the
  // program's own folder.
  drive_.Write("C:\\FileLoc", "Temporary path=C:\\Apps\\PM\r\n");
  // The parent of drive C is the unique scratch folder, so the working folder lies outside the
  // drive.
  outside_ = fs::path(drive_.c_root()).parent_path().string();
  runtime_dir_ = outside_ + "/runtime";
  fs::create_directories(runtime_dir_);
  // Replaces the mode with owner-only access, the mode a runtime folder is expected to have.
  fs::permissions(runtime_dir_, fs::perms::owner_all, fs::perm_options::replace);
}

ProgramFixture::~ProgramFixture() { KillProgram(); }

// Destroying the ChildProcess ends the run; this is harmless when nothing was started.
void ProgramFixture::KillProgram() { run_.reset(); }

ChildProcess::Launch ProgramFixture::ProgramLaunch(const std::string& program,
                                                   const Environment& env) const {
  ChildProcess::Launch launch;
  launch.program = drive_.Host(program);
  launch.cwd = outside_;
  launch.env = WindowEnvironment(runtime_dir_);
  // Test entries overwrite the defaults; for example, {"DISPLAY", ":0"} replaces the nullopt that
  // unset it.
  for (const auto& [name, value] : env) launch.env[name] = value;
  return launch;
}

void ProgramFixture::Start(const std::string& program, const Environment& env) {
  // A run that has ended but was never stopped may be replaced; a fatal assertion returns only
  // from Start.
  ASSERT_FALSE(run_ && run_->Running()) << "the program runs already";
  // KillProgram leaves last_output_ as it was, so without this an older run's output could show
  // after this one is killed.
  last_output_.clear();
  run_ = std::make_unique<ChildProcess>(ProgramLaunch(program, env));
  // The message is built only on failure, and Wait's result then carries the start error.
  ASSERT_TRUE(run_->started()) << run_->Wait();
}

void ProgramFixture::WaitFor(const std::string& what, const std::function<bool()>& condition,
                             std::chrono::milliseconds deadline) {
  ASSERT_TRUE(run_) << "the program was not started";
  const auto end = std::chrono::steady_clock::now() + deadline;
  // The condition comes first, so one that already holds passes even if the program has ended; at
  // 20 ms a poll, the 90 s default allows about 4500 checks.
  while (!condition()) {
    if (!run_->Running()) {
      FAIL() << "the program ended while waiting for " << what << "; its output:\n" << FullOutput();
    }
    // The deadline is checked after the condition, so the condition is always tried at least once.
    if (std::chrono::steady_clock::now() > end) {
      FAIL() << "gave up waiting for " << what << "; its output:\n" << FullOutput();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

void ProgramFixture::WaitForRecord(const std::string& application, const std::string& key,
                                   const std::string& value) {
  // Records rereads the databank file on each poll, which gives "" while it is missing; the
  // description reads, for example, "app KEY = 1".
  WaitFor(application + " " + key + " = " + value,
          [&] { return ValueIn(Records(application), key) == value; });
}

void ProgramFixture::WaitForOutput(const std::string& text) {
  // Output, not FullOutput, so the headless start-up line cannot satisfy the wait.
  WaitFor("[" + text + "] in its output", [&] { return Output().find(text) != std::string::npos; });
}

bool ProgramFixture::Running() { return run_ && run_->Running(); }

int ProgramFixture::ProgramId() const { return run_ ? run_->id() : 0; }

// SIGTERM goes to StopBy with RequestClose; any other signal is sent through ChildProcess::Stop
// with kExitDeadline.
ChildProcess::Result ProgramFixture::Stop(int sig) {
  if (!run_) {
    ADD_FAILURE() << "the program was not started";
    return {};
  }
  // SIGTERM: a close request, as closing the window makes it.
  if (sig == SIGTERM) return StopBy(&RequestClose);
  const ChildProcess::Result result = run_->Stop(sig, kExitDeadline);
  // Saved before run_ is reset, so Output and FullOutput still have it.
  last_output_ = result.out + result.err;
  if (result.timed_out) {
    ADD_FAILURE() << "the program did not end after signal " << sig << "\n" << last_output_;
  }
  run_.reset();
  return result;
}

ChildProcess::Result ProgramFixture::StopBy(bool (*ask)(int process_id)) {
  if (!run_) {
    ADD_FAILURE() << "the program was not started";
    return {};
  }
  const auto end = std::chrono::steady_clock::now() + kExitDeadline;
  // Asks again every 50 ms while asking fails, the program still runs and the deadline has not
  // passed; the loop stops at the first request that succeeds.
  while (!ask(run_->id()) && run_->Running() && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // A second kExitDeadline, so an unanswered request can take up to about 60 s in all.
  const ChildProcess::Result result = run_->Wait(kExitDeadline);
  last_output_ = result.out + result.err;
  if (result.timed_out)
    ADD_FAILURE() << "the program did not end on a close request\n" << last_output_;
  run_.reset();
  return result;
}

void ProgramFixture::Close() {
  const ChildProcess::Result result = Stop(SIGTERM);
  EXPECT_EQ(result.code, 0) << result;
}

std::string ProgramFixture::Output() const {
  std::string output = FullOutput();
  const std::size_t line = output.find(kHeadlessLine);
  // Removes only the first occurrence of the headless line.
  if (line != std::string::npos) output.erase(line, std::char_traits<char>::length(kHeadlessLine));
  return output;
}

std::string ProgramFixture::FullOutput() const {
  // Lines as "\n", whatever the system's console ends them with.
  return FromConsole(run_ ? run_->Out() + run_->Err() : last_output_);
}

}  // namespace qel::testing
