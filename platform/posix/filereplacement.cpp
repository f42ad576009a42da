// Replacing a file through its open folder on POSIX systems; see filereplacement.h.
#include "platform/filereplacement.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <deque>
#include <vector>

#include "platform/exception.h"
#include "platform/paths.h"
#include "platform/posix/uniquefd.h"

namespace mirvo {

namespace {

// As many links as the kernel follows in one path before it gives up (ELOOP).
constexpr int MaxLinksFollowed = 40;

[[noreturn]] void Fail(const std::string& target, int error, const std::string& why = {}) {
  throw Exception(FormatMessage(SFCreateError, target) + why, TErrorKind::Io, error);
}

std::deque<std::string> Components(const std::string& path) {
  std::deque<std::string> parts;
  for (std::string::size_type at = 0; at <= path.size();) {
    auto end = path.find('/', at);
    if (end == std::string::npos) end = path.size();
    std::string part = path.substr(at, end - at);
    if (!part.empty() && part != ".") parts.push_back(std::move(part));
    at = end + 1;
  }
  return parts;
}

// The text of the link that link (opened with O_PATH | O_NOFOLLOW) is, read through the open
// link so that it is the text of the link that was judged.
bool LinkText(int link, std::string& text) {
  std::vector<char> buffer(256);
  for (;;) {
    const ssize_t got = ::readlinkat(link, "", buffer.data(), buffer.size());
    if (got < 0) return false;
    if (static_cast<size_t>(got) < buffer.size()) {
      text.assign(buffer.data(), static_cast<size_t>(got));
      return true;
    }
    buffer.resize(buffer.size() * 2);
  }
}

// Judges a link found in folder (an open folder) and gives its text; throws when it may have been
// planted by another user or when too many links were followed.
std::string FollowedLink(const std::string& target, int folder, int link, int& linksFollowed) {
  struct stat holder {}, itself {};
  if (::fstat(folder, &holder) != 0 || ::fstat(link, &itself) != 0) Fail(target, errno);
  if (FollowingLinkIsRefused(holder.st_mode, holder.st_uid, itself.st_uid, ::geteuid()))
    Fail(target, EACCES, std::string(": ") + SPlantedLink);
  if (++linksFollowed > MaxLinksFollowed) Fail(target, ELOOP);
  std::string text;
  if (!LinkText(link, text)) Fail(target, errno);
  if (text.empty()) Fail(target, ENOENT);
  return text;
}

// Opens the folder that path names, relative to start unless it is absolute, one component at a
// time and without letting the system follow any link: each link met is judged and its text
// walked in its place.
TUniqueFd OpenFolder(const std::string& target, const std::string& path, int start, int& linksFollowed) {
  const bool absolute = !path.empty() && path[0] == '/';
  TUniqueFd current(::openat(start, absolute ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!current.Valid()) Fail(target, errno);
  std::deque<std::string> pending = Components(path);
  while (!pending.empty()) {
    const std::string part = std::move(pending.front());
    pending.pop_front();
    TUniqueFd next(::openat(current.Get(), part.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (!next.Valid()) Fail(target, errno);
    struct stat info {};
    if (::fstat(next.Get(), &info) != 0) Fail(target, errno);
    if (S_ISDIR(info.st_mode)) {
      current = std::move(next);
      continue;
    }
    if (!S_ISLNK(info.st_mode)) Fail(target, ENOTDIR);
    const std::string text = FollowedLink(target, current.Get(), next.Get(), linksFollowed);
    std::deque<std::string> parts = Components(text);
    pending.insert(pending.begin(), parts.begin(), parts.end());
    if (text[0] == '/') {
      current.Reset(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
      if (!current.Valid()) Fail(target, errno);
    }
  }
  return current;
}

// A fresh name for the temporary file, beside the final name and named after it, within the
// system's 255 bytes.
std::string TemporaryName(const std::string& name) {
  uint64_t bits = 0;
  if (::getrandom(&bits, sizeof bits, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bits)) {
    timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    bits ^= static_cast<uint64_t>(now.tv_nsec) ^ (static_cast<uint64_t>(::getpid()) << 32) ^
            static_cast<uint64_t>(now.tv_sec);
  }
  char suffix[16];
  std::snprintf(suffix, sizeof suffix, ".%08llx", static_cast<unsigned long long>(bits & 0xFFFFFFFFull));
  return "." + name.substr(0, 230) + suffix;
}

}  // namespace

struct TFileReplacement::TState {
  std::string Target;  // as the caller gave it, for messages
  TUniqueFd Folder;    // the folder that holds the final name
  std::string Name;    // the final name in Folder, once any link under the given name was followed
  std::string Temporary;
  std::unique_ptr<TFileStream> Stream;
  TFileIdentity Identity;

  ~TState() {
    Stream.reset();
    if (!Temporary.empty()) ::unlinkat(Folder.Get(), Temporary.c_str(), 0);
  }
};

TFileReplacement::TFileReplacement(const std::string& target, TLinkAtName atName)
    : FState(std::make_unique<TState>()) {
  TState& state = *FState;
  state.Target = target;
  if (target.empty()) Fail(target, ENOENT);
  state.Name = ExtractFileName(target);
  if (state.Name.empty() || state.Name == "." || state.Name == "..") Fail(target, EISDIR);
  int linksFollowed = 0;
  state.Folder = OpenFolder(target, ExtractFilePath(target), AT_FDCWD, linksFollowed);

  struct stat info {};
  bool exists = false;
  for (;;) {
    TUniqueFd found(::openat(state.Folder.Get(), state.Name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (!found.Valid()) {
      if (errno != ENOENT) Fail(target, errno);
      break;
    }
    if (::fstat(found.Get(), &info) != 0) Fail(target, errno);
    if (S_ISLNK(info.st_mode) && atName == TLinkAtName::Replace) break;
    if (!S_ISLNK(info.st_mode)) {
      exists = true;
      break;
    }
    const std::string text = FollowedLink(target, state.Folder.Get(), found.Get(), linksFollowed);
    const std::string name = ExtractFileName(text);
    if (name.empty() || name == "." || name == "..") Fail(target, EISDIR);
    const std::string folder = ExtractFilePath(text);
    if (!folder.empty()) state.Folder = OpenFolder(target, folder, state.Folder.Get(), linksFollowed);
    state.Name = name;
  }
  if (exists) {
    if (S_ISDIR(info.st_mode)) Fail(target, EISDIR);
    if (!S_ISREG(info.st_mode)) Fail(target, 0, " (not a regular file)");
    // A file that may not be written in place is not replaced either.
    if (::faccessat(state.Folder.Get(), state.Name.c_str(), W_OK, AT_EACCESS | AT_SYMLINK_NOFOLLOW) != 0)
      Fail(target, errno);
  }
  if (::faccessat(state.Folder.Get(), ".", W_OK | X_OK, AT_EACCESS) != 0) Fail(target, errno);

  for (int attempt = 0; attempt < 100 && !state.Stream; ++attempt) {
    const std::string candidate = TemporaryName(state.Name);
    const int fd = ::openat(state.Folder.Get(), candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                            0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      Fail(target, errno);
    }
    state.Temporary = candidate;
    state.Stream.reset(new TFileStream(ExtractFilePath(target) + candidate, fd));
    struct stat created {};
    if (::fstat(fd, &created) != 0) Fail(target, errno);
    state.Identity = TFileIdentity{static_cast<uint64_t>(created.st_dev), static_cast<uint64_t>(created.st_ino)};
  }
  if (!state.Stream) Fail(target, EEXIST);
}

TFileReplacement::~TFileReplacement() = default;

TFileStream& TFileReplacement::Stream() { return *FState->Stream; }

const TFileIdentity& TFileReplacement::Identity() const { return FState->Identity; }

void TFileReplacement::Commit(unsigned freshMode, bool keepOwnMode) {
  TState& state = *FState;
  if (state.Temporary.empty()) Fail(state.Target, EINVAL);
  // What stands under the name now: the file whose place is taken.
  struct stat replaced {};
  const bool replacing = ::fstatat(state.Folder.Get(), state.Name.c_str(), &replaced, AT_SYMLINK_NOFOLLOW) == 0;
  mode_t mode = static_cast<mode_t>(freshMode & 0777 & ~CurrentUmask());
  if (replacing && S_ISREG(replaced.st_mode)) {
    if (replaced.st_uid != ::geteuid()) mode &= static_cast<mode_t>(~(S_IWGRP | S_IWOTH));
    else if (keepOwnMode) mode = replaced.st_mode & 0777;
  }
  TFileStream& stream = *state.Stream;
  // A file that replaces an older one reaches the device before the rename, so a crash leaves
  // one of the two whole.
  if (replacing) stream.Sync();
  if (::fchmod(stream.FHandle, mode) != 0) Fail(state.Target, errno);
  stream.Close();
  if (::renameat(state.Folder.Get(), state.Temporary.c_str(), state.Folder.Get(), state.Name.c_str()) != 0)
    Fail(state.Target, errno);
  state.Temporary.clear();
}

}  // namespace mirvo
