// Databank names on Windows that the system would read otherwise than written (a trailing
// dot or blank, a stream, a device): the write fails and says why, and no other file is
// written; names with blanks and letters of the code page work.
#include <gtest/gtest.h>

#include "databank/databank.h"
#include "store_fixture.h"

namespace qel::databank::testing {
namespace {

TEST_F(StoreTest, NamesWindowsWouldReadOtherwiseAreRefusedAndWriteNothing) {
  drive_.Write("C:\\Apps\\PM\\Data", "Name=Bo\r\n");
  for (const char* name : {"C:\\Apps\\PM\\Data.", "Data.", "C:\\Apps\\PM\\Data:x", "CON", "C:\\Apps\\PM.\\Data"}) {
    SCOPED_TRACE(name);
    const WriteResult result = DatabankSet(name, "Name", "Omega");
    EXPECT_EQ(result, SetOutcome::kFailed);
    ASSERT_TRUE(result.failure);
    EXPECT_EQ(result.failure->kind, FailureKind::kInvalid);
    EXPECT_EQ(DatabankQuery(name, "Name"), "");
    EXPECT_EQ(EnsureDatabank(name).kind(), FailureKind::kInvalid);
  }
  EXPECT_EQ(drive_.Read("C:\\Apps\\PM\\Data"), "Name=Bo\r\n");
  EXPECT_EQ(FolderNames("C:\\Apps\\PM"), std::vector<std::string>{"Data"});
}

TEST_F(StoreTest, NamesWithBlanksAndLettersOfTheCodePageWork) {
  for (const char* name : {"C:\\Apps\\My Folder\\Data Bank", "Caf\xe9 \xfc" "ber"}) {
    SCOPED_TRACE(name);
    std::filesystem::create_directories(drive_.Host("C:\\Apps\\My Folder"));
    EXPECT_EQ(DatabankSet(name, "Key", "short"), SetOutcome::kAppended);
    EXPECT_EQ(DatabankSet(name, "Key", "a much wider value"), SetOutcome::kRewritten);
    EXPECT_EQ(DatabankQuery(name, "Key"), "a much wider value");
  }
  EXPECT_EQ(drive_.Read("C:\\Apps\\PM\\Caf\xe9 \xfc" "ber"), "Key=a much wider value\r\n");
}

}  // namespace
}  // namespace qel::databank::testing
