// The scan with the store's caches on and off leaves the same bytes.
//
// One scripted family (a STATUS databank, application folders, record databanks left by an
// earlier run and by hand) is put on two drives alike. The program's start-up and scan run
// on each (perf_scan_helper, a real process), once with caching on and once with
// CachingDisabled, twice in a row (a first start and a second one after files were added).
// During each scan, other processes write the record databanks and the databank locator at
// fixed points (when the scan comes to a given file): appends, an in-place overwrite, a
// removal (a gap in the "File" series), a rewrite, and a foreign line without line end.
// Afterwards every file of the two drives must be byte for byte the same, "TDS" values aside
// (a "TDS" added to an existing databank holds the file's modification time).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "common/text.h"
#include "support/child_process.h"
#include "support/databank_file.h"
#include "support/scratch.h"

#ifndef PERF_SCAN_HELPER
#error "PERF_SCAN_HELPER must name the helper program"
#endif

namespace qel {
namespace {

namespace fs = std::filesystem;

constexpr auto kRunDeadline = std::chrono::seconds(180);

std::string ReadBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteBytes(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// The bytes with the value of every "TDS" line replaced by "*" (line ends kept).
std::string WithoutTds(const std::string& bytes) {
  std::string out;
  std::size_t start = 0;
  while (start < bytes.size()) {
    std::size_t end = bytes.find_first_of("\r\n", start);
    if (end == std::string::npos) end = bytes.size();
    std::size_t next = end;
    while (next < bytes.size() && (bytes[next] == '\r' || bytes[next] == '\n') && next - end < 2) {
      ++next;
    }
    const std::string line = bytes.substr(start, end - start);
    const std::size_t eq = line.find('=');
    if (eq != std::string::npos && EqualsIgnoreCase(Trim(line.substr(0, eq)), "TDS")) {
      out += line.substr(0, eq + 1) + "*";
    } else {
      out += line;
    }
    out += bytes.substr(end, next - end);
    start = next;
  }
  return out;
}

// Every file under root (relative path -> bytes, "TDS" values masked).
std::map<std::string, std::string> Tree(const fs::path& root) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    files[fs::relative(entry.path(), root).string()] = WithoutTds(ReadBytes(entry.path()));
  }
  return files;
}

// The values of a databank's lines whose key begins with "File" (any case), in file order.
std::vector<std::string> FileValues(const std::string& bytes) {
  std::vector<std::string> values;
  for (const testing::DatabankEntry& entry : testing::EntriesOf(bytes)) {
    if (ToLower(entry.key).starts_with("file")) values.push_back(entry.value);
  }
  return values;
}

std::string FileName(int i) {
  char name[32];
  std::snprintf(name, sizeof name, "Item %03d.dat", i);
  return name;
}

class ScanDifferentialTest : public ::testing::Test {
 protected:
  ScanDifferentialTest() : root_(fs::path(drive_.c_root()).parent_path()) {
    for (const char* mode : {"on", "off"})
      fs::create_directories(root_ / mode / "c" / "Apps" / "PM");
    // The family's temporary folder, and so STATUS, in the program's folder.
    Put("FileLoc", "Temporary path=C:\\Apps\\PM\r\n");
  }

  // Writes the same bytes on both drives.
  void Put(const std::string& relative, const std::string& bytes) {
    for (const char* mode : {"on", "off"}) WriteBytes(root_ / mode / "c" / relative, bytes);
  }
  void AddFiles(const std::string& folder, int from, int to) {
    for (int i = from; i <= to; ++i) Put("Apps/" + folder + "/" + FileName(i), "x");
  }

  // Runs the scan on the drive of mode with the planned writes; fails on a deadline or an
  // exit status other than 0.
  void Scan(const std::string& mode, const std::string& plan) {
    const fs::path plan_file = root_ / ("plan." + mode + ".txt");
    WriteBytes(plan_file, plan);
    const std::string drive_c = (root_ / mode / "c").string();
    const testing::ChildProcess::Result r =
        testing::ChildProcess::Run({.program = testing::BuiltProgram(PERF_SCAN_HELPER),
                                    .args = {"scan", mode, plan_file.string()},
                                    .env = {{"QEL_DRIVE_C", drive_c}}},
                                   kRunDeadline);
    if (r.timed_out) FAIL() << "the scan with caching " << mode << " did not end";
    EXPECT_TRUE(r.succeeded()) << "the scan with caching " << mode << " failed:\n"
                               << r.out << r.err;
  }

  void ScanBoth(const std::string& plan) {
    Scan("on", plan);
    Scan("off", plan);
  }

  std::string Records(const std::string& mode, const std::string& application) const {
    return ReadBytes(root_ / mode / "c" / "Apps" / "PM" / application);
  }

  void ExpectSameDrives() {
    const auto on = Tree(root_ / "on" / "c");
    const auto off = Tree(root_ / "off" / "c");
    std::vector<std::string> names_on, names_off;
    for (const auto& [name, bytes] : on) names_on.push_back(name);
    for (const auto& [name, bytes] : off) names_off.push_back(name);
    ASSERT_EQ(names_on, names_off);
    for (const auto& [name, bytes] : on) {
      EXPECT_EQ(bytes, off.at(name)) << "file " << name << " differs";
    }
  }

  testing::ScratchDrive drive_;  // a private temporary folder, and a clean environment
  fs::path root_;
};

// A planned write: when the scan lists folder and asks for the name at index.
std::string At(const std::string& folder, int index, const std::vector<std::string>& args) {
  std::string line = "C:\\Apps\\" + folder + "\t" + std::to_string(index);
  for (const std::string& a : args) line += "\t" + a;
  return line + "\n";
}

std::string Address(const std::string& folder, int i) {
  return "qel://7/C:\\Apps\\" + folder + "\\" + FileName(i);
}

TEST_F(ScanDifferentialTest, CachingOnAndOffWriteTheSameBytes) {
  const std::string pm = "C:\\Apps\\PM\\";
  // Alpha: a folder of 120 files, never scanned before.
  AddFiles("Alpha", 1, 120);
  // Beta: a record databank written by hand and by others: lines the readers pass over, a
  // lone LF, a duplicate key, a blank value, keys beginning with "file" in other cases,
  // paths recorded in other letter cases or behind another prefix, and a last line without
  // its line end.
  AddFiles("Beta", 1, 60);
  Put("Apps/PM/Beta",
      "INTERNAL FLAG = EXISTS!\r\n"
      "Beta record databank\r\n"
      "File1=qel://7/C:\\Apps\\Beta\\" +
          FileName(1) +
          "\r\n"
          "File2=QEL://7/c:\\apps\\beta\\" +
          ToLower(FileName(2)) +
          "\r\n"
          "\r\n"
          "  file4  =  qel://3/Z:\\mirror\\C:\\Apps\\Beta\\" +
          FileName(4) +
          "  \r\n"
          "File5=\r\n"
          "FILES=C:\\Apps\\Beta\\" +
          FileName(6) +
          "\n"
          "File2=qel://7/C:\\Apps\\Beta\\" +
          FileName(7) +
          "\r\n"
          "=qel://7/C:\\Apps\\Beta\\" +
          FileName(8) +
          "\r\n"
          "Filed under=C:\\Apps\\Beta\\" +
          FileName(9) +
          "\r"
          "File7=qel://7/C:\\Apps\\Beta\\" +
          FileName(10));
  // Gamma: registered, but its folder is gone (skipped).
  // Delta: whose records move to another databank in the middle of its scan.
  AddFiles("Delta", 1, 40);
  std::string status = "Local ID=7\r\n";
  for (const char* name : {"Alpha", "Beta", "Gamma", "Delta"}) {
    const std::string n = name;
    status += n + " running=No\r\n" + n + " path=C:\\Apps\\" + n + "\\" + n + ".EXE\r\n" + n +
              " ID=" + n + " v1\r\n" + n + " Author=" + n + " authors\r\n";
  }
  Put("Apps/PM/STATUS", status);

  // First start, with writes of other programs during the scan.
  const std::string first_plan =
      // another program records a file the scan has not come to yet
      At("Alpha", 10, {"append-serial", pm + "Alpha", "File", Address("Alpha", 50)}) +
      // an entry goes: the next record fills the gap
      At("Alpha", 20, {"remove", pm + "Alpha", "File3"}) +
      // a foreign editor appends a line without its line end
      At("Alpha", 30,
         {"raw-append", pm + "Alpha", "File900=qel://7/C:\\Apps\\Alpha\\" + FileName(60)}) +
      // an in-place overwrite by another program: the file keeps its length
      At("Alpha", 40, {"set", pm + "Alpha", "File1", "qel://7/C:\\Apps\\Alpha\\" + FileName(70)}) +
      // a rewrite by another program (a value wider than its line)
      At("Alpha", 80, {"set", pm + "Alpha", "File2", Address("Alpha", 2) + " (moved)"}) +
      At("Beta", 3, {"set", pm + "Beta", "File5", Address("Beta", 30)}) +
      At("Beta", 12,
         {"raw-append", pm + "Beta",
          "\\r\\nfile=qel://7/C:\\Apps\\Beta\\" + FileName(40) + "\\r\\n"}) +
      // the locator sends the rest of Delta's records elsewhere
      At("Delta", 5, {"set", pm + "Databank.loc", "Delta", pm + "DeltaMoved"}) +
      At("Delta", 20, {"append-serial", pm + "DeltaMoved", "File", Address("Delta", 30)});
  ScanBoth(first_plan);
  ExpectSameDrives();

  // The runs did the work the test is about.
  const std::vector<std::string> alpha = FileValues(Records("on", "Alpha"));
  EXPECT_EQ(std::count(alpha.begin(), alpha.end(), Address("Alpha", 50)), 1);
  EXPECT_EQ(std::count(alpha.begin(), alpha.end(), Address("Alpha", 60)), 1);
  EXPECT_NE(std::find(alpha.begin(), alpha.end(), Address("Alpha", 120)), alpha.end());
  EXPECT_NE(Records("on", "Alpha").find("File3=qel://"), std::string::npos);
  const std::vector<std::string> beta = FileValues(Records("on", "Beta"));
  EXPECT_EQ(std::count(beta.begin(), beta.end(), Address("Beta", 2)), 0);  // recorded in lower case
  EXPECT_EQ(std::count(beta.begin(), beta.end(), Address("Beta", 4)), 0);  // behind another prefix
  EXPECT_EQ(std::count(beta.begin(), beta.end(), Address("Beta", 40)), 1);  // the foreign line
  EXPECT_EQ(std::count(beta.begin(), beta.end(), Address("Beta", 60)), 1);
  EXPECT_FALSE(FileValues(Records("on", "DeltaMoved")).empty());

  // Second start: new files, and others write again during the scan.
  AddFiles("Alpha", 121, 160);
  AddFiles("Beta", 61, 75);
  const std::string second_plan =
      At("Alpha", 0, {"remove", pm + "Alpha", "File10"}) +
      At("Alpha", 130, {"append-serial", pm + "Alpha", "File", Address("Alpha", 150)}) +
      At("Beta", 70, {"set", pm + "Beta", "Run path", "elsewhere"});
  ScanBoth(second_plan);
  ExpectSameDrives();
  const std::vector<std::string> again = FileValues(Records("on", "Alpha"));
  EXPECT_EQ(std::count(again.begin(), again.end(), Address("Alpha", 150)), 1);
  EXPECT_EQ(std::count(again.begin(), again.end(), Address("Alpha", 160)), 1);
  EXPECT_NE(Records("on", "Alpha").find("File10=qel://"), std::string::npos);
}

}  // namespace
}  // namespace qel
