// "The process's" object of a module: the one object that the module's free operations act
// on, installed by the program's main (or a test) for as long as an Installation lives.
//
//   Store* process_store = nullptr;                      // in the module's .cc only
//   Store::Scope::Scope(Store& s) : Installation(process_store, s) {}
//   Store& ProcessStore() { return Installed(process_store, "the databank store"); }
#pragma once

namespace qel {

// Ends the process with one line naming what was used before it was made.
[[noreturn]] void NothingInstalled(const char* what);

// Installs object in slot for the life of the installation; the one installed before comes
// back afterwards.
template <typename T>
class Installation {
 public:
  Installation(T*& slot, T& object) : slot_(slot), previous_(slot) { slot = &object; }
  ~Installation() { slot_ = previous_; }
  Installation(const Installation&) = delete;
  Installation& operator=(const Installation&) = delete;

 private:
  T*& slot_;
  T* previous_;
};

// The object in slot. REQUIRES: one is installed (otherwise the process ends, naming `what`).
template <typename T>
T& Installed(T* slot, const char* what) {
  if (slot == nullptr) NothingInstalled(what);
  return *slot;
}

}  // namespace qel
