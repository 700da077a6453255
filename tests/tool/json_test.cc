// list --json and status --json through the real binary, parsed back with a JSON library:
// every byte of a databank comes back, whatever it holds.
#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "support/child_process.h"
#include "support/scratch.h"

namespace qel {
namespace {

using Result = testing::ChildProcess::Result;
using namespace std::string_literals;

// Runs qel-databank; its output with the console's line ends made "\n" (FromConsole).
Result RunTool(const std::vector<std::string>& args) {
  // The child gets 60 seconds; a hung tool ends as a failed Result rather than stalling the test
  // run.
  Result r = testing::ChildProcess::Run(
      {.program = qel::testing::BuiltProgram(QEL_DATABANK_BIN), .args = args},
      std::chrono::seconds(60));
  // Both streams are made "\n"-ended, so every expectation below can spell line ends as "\n"
  // whatever the console wrote.
  r.out = testing::FromConsole(r.out);
  r.err = testing::FromConsole(r.err);
  return r;
}

// The bytes a JSON string stands for, by the rule of qel-databank(1), written here anew: each
// character U+EF80..U+EFFF is the byte (code - 0xEF00), any other its UTF-8 encoding.
std::string BytesOf(const std::string& utf8) {
  std::string bytes;
  for (std::size_t i = 0; i < utf8.size();) {
    const auto lead = static_cast<unsigned char>(utf8[i]);
    // The sequence length comes from the lead byte alone: below 0x80 one byte, below 0xE0 two,
    // below 0xF0 three, otherwise four.
    const std::size_t n = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    // Only a three-byte sequence can encode U+EF80..U+EFFF, so only those are decoded and checked
    // against the range.
    if (n == 3) {
      // Worked example: byte 0xE9 arrives as EE BF A9; (0xE << 12) | (0x3F << 6) | 0x29 = 0xEFE9,
      // and 0xEFE9 - 0xEF00 gives back 0xE9.
      const std::uint32_t code = ((lead & 0x0Fu) << 12) |
                                 ((static_cast<unsigned char>(utf8[i + 1]) & 0x3Fu) << 6) |
                                 (static_cast<unsigned char>(utf8[i + 2]) & 0x3Fu);
      if (code >= 0xEF80 && code <= 0xEFFF) {
        bytes += static_cast<char>(code - 0xEF00);
        i += 3;
        continue;
      }
    }
    // Any other sequence is copied as it stands, so real UTF-8 such as C3 A9 stays those two
    // bytes.
    bytes += utf8.substr(i, n);
    i += n;
  }
  return bytes;
}

class JsonTest : public ::testing::Test {
 protected:
  // With QEL_PROGRAM_DIR set, a bare databank name such as "Data" resolves to C:\Apps\PM\Data.
  JsonTest() { drive_.SetEnv("QEL_PROGRAM_DIR", "C:\\Apps\\PM"); }
  testing::ScratchDrive drive_;
};

TEST_F(JsonTest, ListGivesEveryEntryBackByteForByte) {
  // The keys and values cover quotes, backslashes, controls, Latin-1, valid and broken UTF-8,
  // private-use characters inside the mapping range, a non-UTF-8 key and an embedded NUL. The "s"
  // literal keeps the NUL, which a plain char literal would cut off.
  const struct {
    std::string key;
    std::string value;
  } entries[] = {
      {"quotes", "say \"hi\" and 'bye'"},
      {"backslashes", "C:\\Apps\\My App\\ \\\\server\\share\\"},
      {"controls", "\x01\x02\x1b[31mred\x1b[0m\t|\x7f|\x1f"},
      {"latin-1", "\xe9t\xe9 \xff\xfe"},
      {"utf-8", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"},
      {"private use", "\xee\xbe\x80\xee\xbf\xbf"},
      {"broken utf-8", "\xc3(\xe2\x82\xf0\x9f\x98 \xc0\xaf \xed\xa0\x80"},
      {"k\xe9y \xff", "v"},
      {"nul", "a\0b"s},
      {"equals", "a=b = c="},
  };
  // The title line and "empty=" must not be listed; the size check below requires exactly the
  // entries.
  std::string file = "Title line\r\nempty=\r\n";
  for (const auto& e : entries) file += e.key + "=" + e.value + "\r\n";
  drive_.Write("C:\\Apps\\PM\\Data", file);

  const Result r = RunTool({"list", "--json", "Data"});
  ASSERT_EQ(r.code, 0) << r;
  EXPECT_EQ(r.err, "");
  nlohmann::json document;
  // A parse failure throws; the assertion stops the test there and prints the raw output.
  ASSERT_NO_THROW(document = nlohmann::json::parse(r.out)) << r.out;
  EXPECT_EQ(document["databank"], "C:\\Apps\\PM\\Data");
  const nlohmann::json& listed = document["entries"];
  ASSERT_EQ(listed.size(), std::size(entries)) << r.out;
  for (std::size_t i = 0; i < listed.size(); ++i) {
    SCOPED_TRACE(entries[i].key);
    // Comparing after BytesOf checks the round trip byte for byte, not just the JSON text.
    EXPECT_EQ(BytesOf(listed[i]["key"].get<std::string>()), entries[i].key);
    EXPECT_EQ(BytesOf(listed[i]["value"].get<std::string>()), entries[i].value);
  }
  // Text that is UTF-8 reads as itself.
  EXPECT_EQ(listed[4]["value"], "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80");
  // The same databank with --json before the command, and the plain list of the same bytes.
  EXPECT_EQ(RunTool({"--json", "list", "Data"}).out, r.out);
  std::string plain;
  for (const auto& e : entries) plain += e.key + "=" + e.value + "\n";
  EXPECT_EQ(RunTool({"list", "Data"}).out, plain);
}

TEST_F(JsonTest, EmptyDatabankIsAnEmptyList) {
  drive_.Write("C:\\Apps\\PM\\Data", "");
  // Here --json follows the databank name, so the option is accepted after the command's arguments
  // too.
  const Result r = RunTool({"list", "Data", "--json"});
  ASSERT_EQ(r.code, 0) << r;
  EXPECT_EQ(nlohmann::json::parse(r.out)["entries"], nlohmann::json::array());
}

TEST_F(JsonTest, StatusGivesTheApplications) {
  drive_.Write("C:\\FileLoc", "STATUS=C:\\Reg\\STATUS\r\n");
  drive_.Write("C:\\Reg\\STATUS",
               "Local ID=7\r\n"
               "Project running=Yes\r\n"
               "Project last login date=12-07-2026\r\n"
               "Project last login time=09:34:12\r\n"
               "Project path=C:\\Apps\\PM\\qel-project-manager.EXE\r\n"
               "Re\"do\\do\xff running= yes \r\n"
               "Old running=No\r\n");
  const Result r = RunTool({"status", "--json"});
  ASSERT_EQ(r.code, 0) << r;
  const nlohmann::json document = nlohmann::json::parse(r.out);
  EXPECT_EQ(document["status"], "C:\\Reg\\STATUS");
  // An application without a path or login line gets null; last_login joins the date and time with
  // one space.
  const nlohmann::json expected = nlohmann::json::parse(R"([
    {"name": "Project", "running": true, "path": "C:\\Apps\\PM\\qel-project-manager.EXE",
     "last_login": "12-07-2026 09:34:12"},
    {"name": "Re\"do\\do\uefff", "running": true, "path": null, "last_login": null},
    {"name": "Old", "running": false, "path": null, "last_login": null}
  ])");
  EXPECT_EQ(document["applications"], expected) << r.out;
}

TEST_F(JsonTest, JsonAppliesToListAndStatusOnly) {
  drive_.Write("C:\\Apps\\PM\\Data", "a=1\r\n");
  const Result r = RunTool({"get", "--json", "Data", "a"});
  // Exit status 2, with nothing on stdout, as for the other refused arguments.
  EXPECT_EQ(r.code, 2) << r;
  EXPECT_EQ(r.out, "");
  EXPECT_THAT(r.err, ::testing::HasSubstr("--json"));
}

}  // namespace
}  // namespace qel
