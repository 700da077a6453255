// ChildProcess on Windows: CreateProcessW, anonymous pipes for the standard streams, and a
// thread per stream that moves the bytes (stdin out, stdout and stderr in) so that no stream
// can fill up while the test is busy elsewhere.
//
// Windows has no signals: Signal ends the process at once (TerminateProcess) with the exit
// status 128 + the signal, and the result reports that signal, as a signal that ended it.
#include "support/child_process.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string_view>
#include <thread>
#include <utility>

#include "platform/win32/command_line.h"
#include "support/child_output.h"

namespace qel::testing {
namespace {

using Clock = std::chrono::steady_clock;
using platform::win32::AppendQuoted;
using std::chrono::milliseconds;

// ---- Text at the edge: the program's texts are bytes of the ANSI code page.

std::wstring Wide(std::string_view text) {
  if (text.empty()) return std::wstring();
  const int length = static_cast<int>(text.size());
  const int needed = MultiByteToWideChar(CP_ACP, 0, text.data(), length, nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(needed), L'\0');
  MultiByteToWideChar(CP_ACP, 0, text.data(), length, wide.data(), needed);
  return wide;
}

std::string Narrow(std::wstring_view text) {
  if (text.empty()) return std::string();
  const int length = static_cast<int>(text.size());
  const int needed =
      WideCharToMultiByte(CP_ACP, 0, text.data(), length, nullptr, 0, nullptr, nullptr);
  std::string narrow(static_cast<std::size_t>(needed), '\0');
  WideCharToMultiByte(CP_ACP, 0, text.data(), length, narrow.data(), needed, nullptr, nullptr);
  return narrow;
}

std::string ErrorText(DWORD error) {
  wchar_t* text = nullptr;
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring wide = n > 0 && text != nullptr ? std::wstring(text, n) : std::wstring();
  if (text != nullptr) LocalFree(text);
  while (!wide.empty() && (wide.back() == L'\r' || wide.back() == L'\n' || wide.back() == L'.' ||
                           wide.back() == L' ')) {
    wide.pop_back();
  }
  return wide.empty() ? "error " + std::to_string(error) : Narrow(wide);
}

bool SameName(std::wstring_view a, std::wstring_view b) {
  return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                              static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

// This process's environment with the launch's changes, as a block for CreateProcessW. Names
// match without regard to case, as Windows has them.
std::wstring EnvironmentBlock(const ChildProcess::Launch& launch) {
  std::vector<std::wstring> entries;
  if (wchar_t* strings = GetEnvironmentStringsW()) {
    for (const wchar_t* entry = strings; *entry != L'\0';) {
      const std::wstring text(entry);
      entry += text.size() + 1;
      // "=C:=C:\x" entries (the current folder of each drive) have no name of their own.
      const std::size_t equals = text.find(L'=', 1);
      const std::wstring name = text.substr(0, equals);
      bool changed = false;
      for (const auto& change : launch.env) changed |= SameName(name, Wide(change.first));
      if (!changed) entries.push_back(text);
    }
    FreeEnvironmentStringsW(strings);
  }
  for (const auto& [name, value] : launch.env) {
    if (value) entries.push_back(Wide(name) + L"=" + Wide(*value));
  }
  std::stable_sort(
      entries.begin(), entries.end(), [](const std::wstring& a, const std::wstring& b) {
        return CompareStringOrdinal(a.c_str(), -1, b.c_str(), -1, TRUE) == CSTR_LESS_THAN;
      });
  std::wstring block;
  for (const std::wstring& entry : entries) {
    block += entry;
    block += L'\0';
  }
  block += L'\0';
  return block;
}

void CloseHandleOf(HANDLE& handle) {
  if (handle != nullptr && handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  handle = nullptr;
}

}  // namespace

// ---- The process and the threads that move its bytes

struct ChildProcess::Impl : ChildOutput {
  HANDLE process = nullptr;
  DWORD pid = 0;
  bool ended = false;
  DWORD exit_code = 0;
  int ended_by = 0;  // the signal Signal (or the deadline) ended it with
  bool timed_out = false;
  std::string error;

  // Our ends of the pipes, each owned by the thread that moves its bytes.
  HANDLE in_write = nullptr;
  HANDLE out_read = nullptr;
  HANDLE err_read = nullptr;
  std::thread out_thread;
  std::thread err_thread;
  std::thread in_thread;
  // The system's handles of the reading threads, for cancelling a read that never ends.
  HANDLE out_thread_handle = nullptr;
  HANDLE err_thread_handle = nullptr;

  void Start(const Launch& launch);
  void Read(HANDLE pipe, std::string* text, bool* open, HANDLE* self);
  void WriteStdin();
  bool TryReap();
  void End(int signal);
  // Waits (up to grace) until stdout and stderr ended, then ends the threads.
  void FinishOutput(milliseconds grace);
  Result MakeResult() const;
};

void ChildProcess::Impl::Start(const Launch& launch) {
  if (launch.user) {
    error =
        "cannot start " + launch.program + ": running as another user is not supported on Windows";
    return;
  }
  const std::wstring program = Wide(launch.program);
  std::wstring command_line;
  AppendQuoted(command_line, program);
  for (const std::string& arg : launch.args) {
    // An argument ends at a NUL byte, as it does on Linux.
    command_line += L' ';
    AppendQuoted(command_line, Wide(arg.substr(0, arg.find('\0'))));
  }
  std::wstring environment = EnvironmentBlock(launch);
  const std::wstring cwd = Wide(launch.cwd);

  // Every handle is made not inheritable; the program's three become inheritable only while
  // it is being started (below), so that no program another thread starts meanwhile gets them.
  HANDLE out_write = nullptr;
  HANDLE err_write = nullptr;
  HANDLE in_read = nullptr;
  const bool stdin_pipe = launch.stdin_bytes.has_value() || launch.stdin_open;
  bool made = CreatePipe(&out_read, &out_write, nullptr, 0) &&
              CreatePipe(&err_read, &err_write, nullptr, 0);
  if (made && stdin_pipe) {
    made = CreatePipe(&in_read, &in_write, nullptr, 0);
  } else if (made) {
    in_read = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                          OPEN_EXISTING, 0, nullptr);
    made = in_read != INVALID_HANDLE_VALUE;
  }
  const auto close_all = [&] {
    for (HANDLE* handle : {&out_read, &out_write, &err_read, &err_write, &in_read, &in_write}) {
      CloseHandleOf(*handle);
    }
  };
  if (!made) {
    error = "cannot make pipes: " + ErrorText(GetLastError());
    close_all();
    return;
  }

  // The program inherits its three standard handles and nothing else of ours.
  HANDLE inherited[] = {in_read, out_write, err_write};
  SIZE_T size = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::vector<char> list_memory(size);
  auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(list_memory.data());
  const bool have_list = InitializeProcThreadAttributeList(list, 1, 0, &size) &&
                         UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST,
                                                   inherited, sizeof inherited, nullptr, nullptr);
  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = in_read;
  startup.StartupInfo.hStdOutput = out_write;
  startup.StartupInfo.hStdError = err_write;
  if (have_list) startup.lpAttributeList = list;
  PROCESS_INFORMATION started{};
  BOOL created = FALSE;
  DWORD create_error = ERROR_SUCCESS;
  {
    static std::mutex starting;
    std::lock_guard<std::mutex> one_at_a_time(starting);
    for (HANDLE theirs : inherited)
      SetHandleInformation(theirs, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    // Wine fails a start now and then with ERROR_INTERNAL_ERROR when many programs start at
    // once: such a start is tried again, a few times.
    for (int attempt = 0; attempt < 5; ++attempt) {
      created = CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, TRUE,
                               CREATE_UNICODE_ENVIRONMENT | DETACHED_PROCESS |
                                   (have_list ? EXTENDED_STARTUPINFO_PRESENT : 0),
                               environment.data(), cwd.empty() ? nullptr : cwd.c_str(),
                               &startup.StartupInfo, &started);
      create_error = GetLastError();
      if (created || create_error != ERROR_INTERNAL_ERROR) break;
      Sleep(50);
    }
    for (HANDLE theirs : inherited) SetHandleInformation(theirs, HANDLE_FLAG_INHERIT, 0);
  }
  if (have_list) DeleteProcThreadAttributeList(list);
  CloseHandleOf(out_write);
  CloseHandleOf(err_write);
  CloseHandleOf(in_read);
  if (!created) {
    std::string step = "CreateProcessW";
    if (!cwd.empty() && GetFileAttributesW(cwd.c_str()) == INVALID_FILE_ATTRIBUTES) {
      step = "working folder " + launch.cwd;
    }
    error = "cannot start " + launch.program + ": " + step + ": " + ErrorText(create_error);
    close_all();
    return;
  }
  CloseHandle(started.hThread);
  process = started.hProcess;
  pid = started.dwProcessId;

  out_open = err_open = true;
  out_thread = std::thread([this] { Read(out_read, &out, &out_open, &out_thread_handle); });
  err_thread = std::thread([this] { Read(err_read, &err, &err_open, &err_thread_handle); });
  if (in_write != nullptr) {
    stdin_bytes = launch.stdin_bytes.value_or("");
    stdin_close = !launch.stdin_open;
    in_thread = std::thread([this] { WriteStdin(); });
  }
}

void ChildProcess::Impl::Read(HANDLE pipe, std::string* text, bool* open, HANDLE* self) {
  {
    std::lock_guard<std::mutex> lock(mutex);
    DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), self, 0, FALSE,
                    DUPLICATE_SAME_ACCESS);
  }
  char buffer[65536];
  for (;;) {
    DWORD n = 0;
    if (!ReadFile(pipe, buffer, sizeof buffer, &n, nullptr) || n == 0) break;
    std::lock_guard<std::mutex> lock(mutex);
    text->append(buffer, n);
    changed.notify_all();
  }
  std::lock_guard<std::mutex> lock(mutex);
  *open = false;
  changed.notify_all();
}

void ChildProcess::Impl::WriteStdin() {
  std::size_t written = 0;
  for (;;) {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [&] { return written < stdin_bytes.size() || stdin_close; });
    if (written >= stdin_bytes.size()) break;  // and stdin is to close
    const std::string piece =
        stdin_bytes.substr(written, std::min<std::size_t>(stdin_bytes.size() - written, 65536));
    lock.unlock();
    DWORD n = 0;
    if (!WriteFile(in_write, piece.data(), static_cast<DWORD>(piece.size()), &n, nullptr)) break;
    written += n;
  }
  std::lock_guard<std::mutex> lock(mutex);
  CloseHandleOf(in_write);
}

bool ChildProcess::Impl::TryReap() {
  if (ended) return true;
  if (WaitForSingleObject(process, 0) != WAIT_OBJECT_0) return false;
  GetExitCodeProcess(process, &exit_code);
  ended = true;
  return true;
}

void ChildProcess::Impl::End(int signal) {
  if (TryReap()) return;
  ended_by = signal;
  TerminateProcess(process, static_cast<UINT>(128 + signal));
  WaitForSingleObject(process, INFINITE);
  GetExitCodeProcess(process, &exit_code);
  ended = true;
}

void ChildProcess::Impl::FinishOutput(milliseconds grace) {
  {
    std::unique_lock<std::mutex> lock(mutex);
    // A program that started one of its own may have passed our pipes on to it: the wait for
    // their end is bounded, and a read still waiting then is cancelled.
    changed.wait_for(lock, grace, [&] { return !out_open && !err_open; });
    for (HANDLE thread : {out_thread_handle, err_thread_handle}) {
      if (thread != nullptr) CancelSynchronousIo(thread);
    }
    stdin_close = true;
    changed.notify_all();
  }
  for (std::thread* thread : {&out_thread, &err_thread}) {
    if (thread->joinable()) thread->join();
  }
  if (in_thread.joinable()) {
    // The child has ended, so a write to its stdin fails at once.
    in_thread.join();
  }
  CloseHandleOf(out_read);
  CloseHandleOf(err_read);
  CloseHandleOf(out_thread_handle);
  CloseHandleOf(err_thread_handle);
}

ChildProcess::Result ChildProcess::Impl::MakeResult() const {
  Result r;
  r.error = error;
  r.started = process != nullptr;
  r.timed_out = timed_out;
  if (r.started && ended) {
    r.code = static_cast<int>(exit_code);
    if (ended_by != 0 && exit_code == static_cast<DWORD>(128 + ended_by)) r.signal = ended_by;
  }
  std::lock_guard<std::mutex> lock(mutex);
  r.out = out;
  r.err = err;
  return r;
}

// ---- ChildProcess

std::string ChildProcess::ThisProgram() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return "";
    if (n < buffer.size()) {
      buffer.resize(n);
      return Narrow(buffer);
    }
    buffer.resize(buffer.size() * 2);
  }
}

bool ChildProcess::Alive(int id) {
  const HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(id));
  if (process == nullptr) return false;
  const bool running = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
  CloseHandle(process);
  return running;
}

void ChildProcess::UseBytesOnStandardStreams() {
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
}

std::string FromConsole(const std::string& text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    // A line end the console does not expect is shown, so that a comparison fails on it.
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) {
      bytes += "<LF without CR>";
      continue;
    }
    bytes += text[i];
  }
  return bytes;
}

ChildProcess::ChildProcess(const Launch& launch) : impl_(std::make_unique<Impl>()) {
  impl_->Start(launch);
}

ChildProcess::~ChildProcess() {
  if (!impl_) return;
  if (impl_->process != nullptr) {
    impl_->End(kKillSignal);
    impl_->FinishOutput(std::chrono::seconds(5));
    CloseHandleOf(impl_->process);
  }
}

ChildProcess::ChildProcess(ChildProcess&&) noexcept = default;
ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    ChildProcess gone(std::move(*this));
    impl_ = std::move(other.impl_);
  }
  return *this;
}

bool ChildProcess::started() const { return impl_->process != nullptr; }
int ChildProcess::id() const {
  return impl_->process != nullptr ? static_cast<int>(impl_->pid) : 0;
}

bool ChildProcess::Running() { return started() && !impl_->TryReap(); }

ChildOutput& ChildProcess::Output() const { return *impl_; }

void ChildProcess::CloseStdin() {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->stdin_close = true;
  impl_->changed.notify_all();
}

bool ChildProcess::Signal(int signal) {
  if (!started() || impl_->TryReap()) return false;
  impl_->End(signal);
  return true;
}

ChildProcess::Result ChildProcess::Wait(milliseconds deadline) {
  if (!started()) return impl_->MakeResult();
  if (!impl_->ended) {
    const DWORD ms = static_cast<DWORD>(std::max<long long>(0, deadline.count()));
    if (WaitForSingleObject(impl_->process, ms) == WAIT_OBJECT_0) {
      impl_->TryReap();
    } else {
      impl_->End(kKillSignal);
      impl_->timed_out = true;
    }
  }
  impl_->FinishOutput(std::chrono::seconds(5));
  return impl_->MakeResult();
}

}  // namespace qel::testing
