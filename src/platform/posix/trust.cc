// Whether a file may decide which program we start, on a POSIX host: a walk from "/" down to
// the file, one name at a time (so that every symbolic link on the way is seen and the
// folders it leads through are checked as well), judging each folder and the file by their
// owner and permission bits.
#include "platform/trust.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "common/text.h"
#include "platform/posix/posix_files.h"

namespace qel::platform {
namespace {

constexpr std::string_view kStep = "untrusted";
constexpr int kMostLinks = 40;  // as the kernel's own limit on links in one lookup

bool AllDigits(const std::string& text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// ---- Accounts, from the system's user and group databases

std::optional<struct passwd> UserEntry(uid_t uid, std::string& buffer) {
  buffer.resize(16384);
  struct passwd entry {};
  struct passwd* found = nullptr;
  if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) {
    return std::nullopt;
  }
  return entry;
}

std::optional<uid_t> UserNamed(const std::string& name) {
  if (AllDigits(name)) {
    return static_cast<uid_t>(std::strtoul(name.c_str(), nullptr, 10));
  }
  std::string buffer(16384, '\0');
  struct passwd entry {};
  struct passwd* found = nullptr;
  if (getpwnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 ||
      found == nullptr) {
    return std::nullopt;
  }
  return entry.pw_uid;
}

struct GroupFacts {
  std::string name;
  std::vector<std::string> members;
};

std::optional<GroupFacts> GroupEntry(gid_t gid) {
  std::string buffer(65536, '\0');
  struct group entry {};
  struct group* found = nullptr;
  if (getgrgid_r(gid, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) {
    return std::nullopt;
  }
  GroupFacts facts{entry.gr_name, {}};
  for (char** member = entry.gr_mem; member != nullptr && *member != nullptr; ++member) {
    facts.members.emplace_back(*member);
  }
  return facts;
}

std::optional<gid_t> GroupNamed(const std::string& name) {
  if (AllDigits(name)) {
    return static_cast<gid_t>(std::strtoul(name.c_str(), nullptr, 10));
  }
  std::string buffer(65536, '\0');
  struct group entry {};
  struct group* found = nullptr;
  if (getgrnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 ||
      found == nullptr) {
    return std::nullopt;
  }
  return entry.gr_gid;
}

std::string UserText(uid_t uid) {
  std::string buffer;
  const auto entry = UserEntry(uid, buffer);
  return "user [" + std::string(entry ? entry->pw_name : "?") + "] (" + std::to_string(uid) + ")";
}

std::string GroupText(gid_t gid) {
  const auto entry = GroupEntry(gid);
  return "group [" + (entry ? entry->name : std::string("?")) + "] (" + std::to_string(gid) + ")";
}

// Whom the user who runs us trusts: that user, root, and what QEL_TRUSTED_USERS names.
class Trust {
 public:
  Trust() : user_(geteuid()) {
    const char* named = std::getenv(kTrustedUsersVariable);
    std::string_view list = named == nullptr ? "" : named;
    while (!list.empty()) {
      const std::size_t comma = list.find(',');
      const std::string item = Trim(list.substr(0, comma));
      if (item == "*") {
        everyone_ = true;
      } else if (!item.empty() && item.front() == '%') {
        if (const auto gid = GroupNamed(item.substr(1))) groups_.push_back(*gid);
      } else if (!item.empty()) {
        if (const auto uid = UserNamed(item)) users_.push_back(*uid);
      }
      if (comma == std::string_view::npos) break;
      list.remove_prefix(comma + 1);
    }
  }

  bool everyone() const { return everyone_; }

  bool Owner(uid_t uid) const {
    if (everyone_ || uid == user_ || uid == 0) return true;
    if (std::find(users_.begin(), users_.end(), uid) != users_.end()) return true;
    if (groups_.empty()) return false;
    std::string buffer;
    const auto entry = UserEntry(uid, buffer);
    if (!entry) return false;
    for (const gid_t gid : groups_) {
      if (entry->pw_gid == gid) return true;
      const auto group = GroupEntry(gid);
      if (group && std::find(group->members.begin(), group->members.end(),
                             std::string(entry->pw_name)) != group->members.end()) {
        return true;
      }
    }
    return false;
  }

  // Whether write permission for this group lets nobody but trusted accounts write: a group
  // named as trusted, or the user's own private group (named after the user, the user's
  // primary group, with no other member listed).
  bool Group(gid_t gid) const {
    if (everyone_ || std::find(groups_.begin(), groups_.end(), gid) != groups_.end()) return true;
    std::string buffer;
    const auto user = UserEntry(user_, buffer);
    if (!user || user->pw_gid != gid) return false;
    const auto group = GroupEntry(gid);
    if (!group || group->name != user->pw_name) return false;
    return std::all_of(group->members.begin(), group->members.end(),
                       [&](const std::string& member) { return member == user->pw_name; });
  }

 private:
  uid_t user_;
  bool everyone_ = false;
  std::vector<uid_t> users_;
  std::vector<gid_t> groups_;
};

// ---- The rule

// Why the file with these facts is not trusted; "" when it is.
std::string WhyNotTrustedFile(const struct stat& st, const Trust& trust) {
  if (!trust.Owner(st.st_uid)) return "is owned by " + UserText(st.st_uid);
  if ((st.st_mode & S_IWOTH) != 0 && !trust.everyone()) return "may be written by every user";
  if ((st.st_mode & S_IWGRP) != 0 && !trust.Group(st.st_gid)) {
    return "may be written by " + GroupText(st.st_gid);
  }
  return "";
}

// Why the folder with these facts is not trusted; "" when it is. A sticky folder owned by a
// trusted account may be writable by anyone: others may add names there, but not remove or
// replace ours.
std::string WhyNotTrustedFolder(const std::string& host, const struct stat& st,
                                const Trust& trust) {
  const std::string folder = "folder [" + DrivePathOf(host) + "] ";
  if (!trust.Owner(st.st_uid)) return folder + "is owned by " + UserText(st.st_uid);
  if ((st.st_mode & S_ISVTX) != 0) return "";
  if ((st.st_mode & S_IWOTH) != 0 && !trust.everyone()) {
    return folder + "may be written by every user and is not sticky";
  }
  if ((st.st_mode & S_IWGRP) != 0 && !trust.Group(st.st_gid)) {
    return folder + "may be written by " + GroupText(st.st_gid) + " and is not sticky";
  }
  return "";
}

// The names of a host path, to be walked from the front (kept in reverse, so that the next
// one is at the back); "" and "." dropped.
void PushNames(std::string_view path, std::vector<std::string>& pending) {
  std::vector<std::string> names;
  std::size_t start = 0;
  while (start <= path.size()) {
    const std::size_t slash = path.find('/', start);
    const std::string_view name = path.substr(
        start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (!name.empty() && name != ".") names.emplace_back(name);
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  pending.insert(pending.end(), names.rbegin(), names.rend());
}

std::string Parent(const std::string& folder) {
  const std::size_t slash = folder.rfind('/');
  return slash == 0 || slash == std::string::npos ? "/" : folder.substr(0, slash);
}

std::string Join(const std::string& folder, const std::string& name) {
  return folder == "/" ? "/" + name : folder + "/" + name;
}

}  // namespace

Status CheckTrusted(const MappedPath& path) {
  if (!path.mapped()) return posix::Unmapped(kStep, path);
  const Trust trust;
  const auto refused = [&](std::string why) {
    return Failure{FailureKind::kInvalid, std::string(kStep), path.drive(), 0, std::move(why)};
  };
  const auto failed = [&](int error_number) {
    return posix::FailureOf("cannot inspect", path.drive(), error_number);
  };

  std::vector<std::string> pending;
  std::string folder = "/";
  struct stat st {};
  if (lstat("/", &st) != 0) return failed(errno);
  if (std::string why = WhyNotTrustedFolder("/", st, trust); !why.empty()) return refused(why);
  const bool root_sticky = (st.st_mode & S_ISVTX) != 0;
  bool folder_sticky = root_sticky;
  // A relative host path is walked from the current folder, itself found by name from "/".
  if (path.host().empty() || path.host().front() != '/') {
    std::string here(4096, '\0');
    if (getcwd(here.data(), here.size()) == nullptr) return failed(errno);
    here.resize(std::char_traits<char>::length(here.c_str()));
    PushNames(path.host(), pending);
    PushNames(here, pending);
  } else {
    PushNames(path.host(), pending);
  }

  int links = 0;
  while (!pending.empty()) {
    const std::string name = std::move(pending.back());
    pending.pop_back();
    if (name == "..") {
      folder = Parent(folder);  // a folder already judged on the way down
      if (lstat(folder.c_str(), &st) != 0) return failed(errno);
      folder_sticky = (st.st_mode & S_ISVTX) != 0;
      continue;
    }
    const std::string next = Join(folder, name);
    if (lstat(next.c_str(), &st) != 0) return failed(errno);
    if (S_ISLNK(st.st_mode)) {
      // In a sticky folder the owner of a link may replace it by one that leads elsewhere.
      if (folder_sticky && !trust.Owner(st.st_uid)) {
        return refused("the link [" + DrivePathOf(next) + "] in a sticky folder is owned by " +
                       UserText(st.st_uid));
      }
      if (++links > kMostLinks) return failed(ELOOP);
      std::string target(4096, '\0');
      const ssize_t n = readlink(next.c_str(), target.data(), target.size());
      if (n < 0) return failed(errno);
      if (static_cast<std::size_t>(n) >= target.size()) return failed(ENAMETOOLONG);
      target.resize(static_cast<std::size_t>(n));
      if (!target.empty() && target.front() == '/') {
        folder = "/";
        folder_sticky = root_sticky;
      }
      PushNames(target, pending);
      continue;
    }
    if (pending.empty()) {
      if (S_ISDIR(st.st_mode)) return failed(EISDIR);
      if (!S_ISREG(st.st_mode)) return failed(ENXIO);
      std::string why = WhyNotTrustedFile(st, trust);
      if (why.empty()) return {};
      const bool linked = links > 0;
      return refused((linked ? "its file [" + DrivePathOf(next) + "] " : "the file ") + why);
    }
    if (!S_ISDIR(st.st_mode)) return failed(ENOTDIR);
    if (std::string why = WhyNotTrustedFolder(next, st, trust); !why.empty()) return refused(why);
    folder = next;
    folder_sticky = (st.st_mode & S_ISVTX) != 0;
  }
  return failed(EISDIR);  // the path ended in a folder
}

}  // namespace qel::platform
