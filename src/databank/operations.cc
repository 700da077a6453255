// The free operations of databank.h: each trims its caller's texts in place and hands them to
// the process's store.
#include "databank/databank.h"
#include "databank/format.h"

namespace qel::databank {

std::string ResolveDatabankPath(TextRef name) { return ProcessStore().ResolvePath(name.Trimmed()); }

const std::string& DatabankTempDir() { return ProcessStore().TempDir(); }

// SplitLine yields views into the caller's line, so the key is copied into a string that stays
// valid after that line is gone; an empty line or one without a key gives whatever SplitLine
// returns for it.
std::string KeyOfLine(std::string_view line) { return std::string(SplitLine(line).key); }

std::string ValueOfLine(std::string_view line) { return std::string(SplitLine(line).value); }

std::string DatabankQuery(TextRef databank, TextRef key) {
  return ProcessStore().Query(databank.Trimmed(), key.Trimmed());
}

WriteResult DatabankSet(TextRef databank, TextRef key, TextRef value) {
  return ProcessStore().Set(databank.Trimmed(), key.Trimmed(), value.Trimmed());
}

std::int32_t NextFreeSerial(TextRef databank, TextRef base_key) {
  return ProcessStore().NextFreeSerial(databank.Trimmed(), base_key.Trimmed());
}

WriteResult AppendSerial(TextRef databank, TextRef base_key, TextRef value) {
  return ProcessStore().AppendSerial(databank.Trimmed(), base_key.Trimmed(), value.Trimmed());
}

WriteResult RemoveEntry(TextRef databank, TextRef key) {
  return ProcessStore().RemoveEntry(databank.Trimmed(), key.Trimmed());
}

std::int32_t LineCount(TextRef databank) { return ProcessStore().LineCount(databank.Trimmed()); }

// Unlike the databank name, the suffix is handed on untrimmed, so any leading or trailing spaces
// in it take part in the match.
bool FileEntryEndsWith(TextRef databank, std::string_view suffix) {
  return ProcessStore().FileEntryEndsWith(databank.Trimmed(), suffix);
}

std::vector<Entry> DatabankEntries(TextRef databank) {
  Result<std::vector<Entry>> entries = ProcessStore().Entries(databank.Trimmed());
  // A failed read (missing file, unreadable content) becomes an empty list, so callers cannot tell
  // a failure from a databank without entries.
  return entries ? std::move(*entries) : std::vector<Entry>{};
}

WriteResult CompactDatabank(TextRef databank) { return ProcessStore().Compact(databank.Trimmed()); }

Status EnsureDatabank(TextRef name) { return ProcessStore().Ensure(name.Trimmed()); }

// Unlike the other operations, this one leaves the caller's text upper-cased as well as trimmed,
// and the store is asked to forget that upper-cased name.
void ForgetCached(TextRef name) {
  std::string& text = name.get();
  text = ToUpper(Trim(text));
  ProcessStore().ForgetCached(text);
}

void LogDatabankIO(std::string_view text) { ProcessStore().LogIO(text); }

}  // namespace qel::databank
