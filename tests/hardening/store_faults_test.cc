// The store in this process: the inputs the fuzzers found, and a disk that fills (or fails)
// at every write step of every kind of write, after which the old content must survive and
// nothing may be left behind.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "databank/databank.h"
#include "databank/store_state.h"
#include "hardening.h"
#include "platform/drive_path.h"
#include "platform/fault_injection.h"
#include "platform/files.h"
#include "support/modules.h"
#include "support/scratch.h"

namespace qel::hardening {
namespace {

namespace db = qel::databank;
namespace fs = std::filesystem;

constexpr const char* kData = "C:\\Apps\\PM\\Data";

class StoreFaultTest : public ::testing::Test {
 protected:
  StoreFaultTest() {
    store_.emplace();
    drive_.Write("C:\\FileLoc", "Temporary path=C:\\TEMP\r\n");
    fs::create_directories(drive_.Host("C:\\TEMP"));
  }
  ~StoreFaultTest() override { platform::FailNthWriteForTesting(0, 0); }

  // What lies in the databank's folder and the temporary folder besides the databank.
  std::vector<std::string> Leftovers() const {
    std::vector<std::string> names = FolderNames(drive_.Host("C:\\TEMP"));
    for (const std::string& name : FolderNames(drive_.Host("C:\\Apps\\PM"))) {
      if (name != "Data") names.push_back(name);
    }
    return names;
  }

  qel::testing::ScratchDrive drive_;
  std::optional<qel::testing::ScopedStore> store_;
};

// ---- Inputs the fuzzers found

struct FoundCase {
  const char* name;
  const char* before;
  std::function<void()> operation;
  const char* after;
};
void PrintTo(const FoundCase& c, std::ostream* os) { *os << c.name; }

class FuzzFindingTest : public StoreFaultTest, public ::testing::WithParamInterface<FoundCase> {};

// store_fuzzer: a line with an empty value hides the later lines of its key from every
// reader (a query of the key removes them all). A rewrite for another key dropped the empty
// line alone and so brought "x=5" to light: an entry nobody wrote appeared.
TEST_P(FuzzFindingTest, RewriteKeepsWhatReadersSee) {
  const FoundCase& c = GetParam();
  drive_.Write(kData, c.before);
  const auto before = ReaderView(drive_.Read(kData));
  c.operation();
  EXPECT_EQ(drive_.Read(kData), c.after);
  auto after = ReaderView(drive_.Read(kData));
  for (const auto& [key, value] : after) {
    if (before.count(key) == 0) {
      // Only the key the operation wrote may be new.
      EXPECT_TRUE(key == "OTHER" || key == "FILE1") << key << "=" << value << " appeared";
    }
  }
  EXPECT_EQ(db::DatabankQuery(kData, "x"), ValueIn(c.before, "x").value_or(""));
}

INSTANTIATE_TEST_SUITE_P(
    Found, FuzzFindingTest,
    ::testing::Values(FoundCase{"WiderValueOfAnotherKey", "x=\r\nx=5\r\nother=1\r\n",
                                [] { db::DatabankSet(kData, "other", "a longer value"); },
                                "other=a longer value\r\n"},
                      FoundCase{"RemovalOfAnotherKey", "x =  \r\nk=1\r\n X=5\r\nTitle\r\n",
                                [] { db::RemoveEntry(kData, "k"); }, "Title\r\n"},
                      FoundCase{"QueryRemovingAnEmptyValue", "a=\r\nx=\r\nx=5\r\nother=1\r\n",
                                [] { EXPECT_EQ(db::DatabankQuery(kData, "a"), ""); },
                                "other=1\r\n"},
                      FoundCase{"SerialAppendOverAnEmptyEntry", "File1=\r\nx=\r\nx=5\r\n",
                                [] { db::AppendSerial(kData, "File", "f"); }, "File1=f\r\n"},
                      // Later lines of a key whose first line holds a value stay as they were.
                      FoundCase{"DuplicatesOfAVisibleKeyStay", "x=1\r\nx=\r\nx=5\r\nother=1\r\n",
                                [] { db::DatabankSet(kData, "other", "a longer value"); },
                                "x=1\r\nx=5\r\nother=a longer value\r\n"}),
    [](const ::testing::TestParamInfo<FoundCase>& info) { return info.param.name; });

// ---- A NUL byte in a databank name

// The system takes a host name as ending at its first NUL: "N<NUL>UL" must not be taken for
// the databank N. Such a name names no file; writes fail and reads find nothing.
TEST_F(StoreFaultTest, NameWithANulByteNamesNoFile) {
  drive_.Write("C:\\Apps\\PM\\N", "k=untouched\r\n");
  const std::string name("C:\\Apps\\PM\\N\0UL", 15);
  EXPECT_EQ(platform::HostPathOf(name), std::nullopt);
  EXPECT_EQ(db::DatabankSet(name, "k", "v"), db::SetOutcome::kFailed);
  EXPECT_EQ(db::AppendSerial(name, "File", "v"), db::SetOutcome::kFailed);
  (void)db::EnsureDatabank(name);
  EXPECT_EQ(db::DatabankQuery(name, "k"), "");
  EXPECT_EQ(drive_.Read("C:\\Apps\\PM\\N"), "k=untouched\r\n");
  EXPECT_EQ(FolderNames(drive_.Host("C:\\Apps\\PM")), std::vector<std::string>{"N"});
}

// ---- A disk that fills during a write

struct WriteKind {
  const char* name;
  const char* before;  // nullptr: no file
  std::function<db::WriteResult()> write;
  const char* after;  // the file once the write succeeds (its start, for a creation)
};
void PrintTo(const WriteKind& w, std::ostream* os) { *os << w.name; }

class FullDiskTest : public StoreFaultTest, public ::testing::WithParamInterface<WriteKind> {
 protected:
  void ExpectWritten(const WriteKind& w) const {
    const std::string now = drive_.Read(kData);
    if (std::string_view(w.name) == "Creation") {
      EXPECT_EQ(now.rfind(w.after, 0), 0u) << now;
    } else {
      EXPECT_EQ(now, w.after);
    }
  }
};

// The n-th write step fails and so does every later one (a full disk stays full), for n = 1,
// 2, ... until the write needs fewer steps: each time the write reports a failure, the file
// holds exactly its old bytes (or is still missing), nothing is left beside it or in the
// temporary folder, and no cache answers with the value that was not written. Once the disk
// has room again the same write succeeds.
TEST_P(FullDiskTest, OldContentSurvivesEveryFailingStep) {
  const WriteKind& w = GetParam();
  for (const int error : {ENOSPC, EIO}) {
    for (int n = 1;; ++n) {
      SCOPED_TRACE("step " + std::to_string(n) + ", errno " + std::to_string(error));
      store_.emplace();
      if (w.before != nullptr) {
        drive_.Write(kData, w.before);
      } else {
        fs::remove(drive_.Host(kData));
      }
      // The store is started, and its caches hold the old values, before the disk fills.
      for (const char* key : {"Name", "k", "File1", "INTERNAL FLAG"}) db::DatabankQuery(kData, key);

      platform::FailNthWriteForTesting(n, error);
      const db::WriteResult result = w.write();
      platform::FailNthWriteForTesting(0, 0);
      if (!result.failed()) {
        ASSERT_GT(n, 1) << "the write needs no step that can fail";
        ExpectWritten(w);
        break;
      }
      if (w.before != nullptr) {
        EXPECT_EQ(drive_.Read(kData), w.before);
      } else {
        // A failed write to a missing databank may leave it empty, which reads as missing.
        EXPECT_EQ(drive_.Read(kData), "");
      }
      EXPECT_EQ(Leftovers(), std::vector<std::string>{});
      // The step that failed is there for a message to the user.
      const std::optional<Failure>& failure = result.failure;
      ASSERT_TRUE(failure.has_value());
      EXPECT_EQ(failure->os_error, error) << failure->Text();
      const std::string now = w.before != nullptr ? drive_.Read(kData) : "";
      for (const char* key : {"Name", "k", "File1", "File2", "INTERNAL FLAG"}) {
        EXPECT_EQ(db::DatabankQuery(kData, key), ValueIn(now, key).value_or("")) << key;
      }
      ASSERT_LT(n, 50);
    }
  }
  EXPECT_EQ(Leftovers(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Writes, FullDiskTest,
    ::testing::Values(
        WriteKind{"Append", "Name=Alpha\r\n", [] { return db::DatabankSet(kData, "k", "v"); },
                  "Name=Alpha\r\nk=v\r\n"},
        WriteKind{"AppendCreatingTheFile", nullptr, [] { return db::DatabankSet(kData, "k", "v"); },
                  "k=v\r\n"},
        WriteKind{"InPlace", "Name=Alpha\r\nk=1\r\n",
                  [] { return db::DatabankSet(kData, "Name", "Bo"); }, "Name=Bo   \r\nk=1\r\n"},
        WriteKind{"Rewrite", "Name=Alpha\r\nk=1\r\n",
                  [] { return db::DatabankSet(kData, "Name", "Alphabet soup"); },
                  "k=1\r\nName=Alphabet soup\r\n"},
        WriteKind{"Removal", "Name=Alpha\r\nk=1\r\n", [] { return db::RemoveEntry(kData, "Name"); },
                  "k=1\r\n"},
        WriteKind{"SerialAppend", "File1=a\r\n",
                  [] { return db::AppendSerial(kData, "File", "b"); }, "File1=a\r\nFile2=b\r\n"},
        WriteKind{"Compaction", "  Name = Alpha \r\n\r\nk=1\r\nk=2\r\n",
                  [] { return db::CompactDatabank(kData); }, "Name=Alpha\r\nk=1\r\n"},
        WriteKind{"Creation", nullptr,
                  [] {
                    const Status ensured = db::EnsureDatabank(kData);
                    db::WriteResult result;
                    result.outcome = ensured ? db::SetOutcome::kAppended : db::SetOutcome::kFailed;
                    if (!ensured) result.failure = ensured.failure();
                    return result;
                  },
                  "INTERNAL FLAG = EXISTS!\r\n"}),
    [](const ::testing::TestParamInfo<WriteKind>& info) { return info.param.name; });

}  // namespace
}  // namespace qel::hardening
