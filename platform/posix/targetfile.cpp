// POSIX file below a target folder: openat/mkdirat per component with O_NOFOLLOW, an exclusive
// temporary file, renameat into place, or for a whole content at hand one exclusive create under
// the final name; see targetfile.h.
#include "platform/targetfile.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <utility>

#include "platform/exception.h"
#include "platform/files.h"
#include "platform/posix/targetdirectorystate.h"
#include "platform/posix/uniquefd.h"

namespace mirvo {

namespace {

// renameat2 (Linux 3.15) through the system call: glibc has a wrapper since 2.28, musl before
// 1.2.5 has none. Older kernels answer ENOSYS, which Commit's fallback takes.
constexpr unsigned RenameNoReplace = 1;  // RENAME_NOREPLACE of <linux/fs.h>
int RenameAt2(int fromFolder, const char* from, int toFolder, const char* to, unsigned flags) {
  return static_cast<int>(::syscall(SYS_renameat2, fromFolder, from, toFolder, to, flags));
}

}  // namespace

struct TTargetFile::TState {
  std::shared_ptr<TUniqueFd> Folder;  // the final folder, entered without following links
  TUniqueFd File;                     // the file being written; closed by Commit
  std::string Name;                   // final name inside Folder
  // Inside Folder, the name this object created and removes unless the file is finished: the
  // temporary file, or the final name itself for CreateWhole. Empty once finished or removed.
  std::string PendingName;
  // Folders this file's walk created, outermost first, each with the folder it was made in:
  // removed again (when still empty) if the file is never committed.
  std::vector<std::pair<std::shared_ptr<TUniqueFd>, std::string>> Created;
  TTargetDirectory::TState* Target = nullptr;

  ~TState() {
    File.Reset();
    if (!PendingName.empty()) ::unlinkat(Folder->Get(), PendingName.c_str(), 0);
    if (Created.empty()) return;
    // The cached folder may be one of those about to go.
    Target->LastFolder.reset();
    Target->LastFolderPath.clear();
    Folder.reset();
    for (auto at = Created.rbegin(); at != Created.rend(); ++at) ::unlinkat(at->first->Get(), at->second.c_str(), AT_REMOVEDIR);
  }
};

namespace {

// Temporary names: random once per thread, then counted on, so a file costs no system call for
// its name. O_EXCL makes any name safe; a taken one just moves on to a fresh random start.
std::string TemporaryCandidate(bool fresh) {
  thread_local uint64_t next = 0;
  thread_local bool seeded = false;
  if (fresh || !seeded) {
    uint64_t bits = 0;
    if (::getrandom(&bits, sizeof bits, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bits)) {
      timespec now {};
      ::clock_gettime(CLOCK_REALTIME, &now);
      bits = static_cast<uint64_t>(now.tv_nsec) ^ (static_cast<uint64_t>(::getpid()) << 32) ^
             static_cast<uint64_t>(now.tv_sec);
    }
    next = bits;
    seeded = true;
  }
  char text[32];
  std::snprintf(text, sizeof text, ".mirvo-%012llx.part", static_cast<unsigned long long>(next++ & 0xFFFFFFFFFFFFull));
  return text;
}

[[noreturn]] void Fail(const char* pattern, const std::string& name, int error) {
  throw Exception(FormatMessage(pattern, name), TErrorKind::Io, error);
}

// The mode a temporary file is created with: the final mode of a file that is not a program,
// never writable by others while it is being written.
constexpr mode_t TemporaryMode = 0644;

// The mode a finished file gets.
mode_t FinalMode(const TFileAttributes& attributes) {
  if (attributes.Mode >= 0) return static_cast<mode_t>(ModeToRestore(static_cast<unsigned>(attributes.Mode)));
  return static_cast<mode_t>((attributes.Executable ? 0755u : 0666u) & ~CurrentUmask());
}

// The times for futimens or utimensat: the access time left alone, the modification time set.
struct timespec* StoredTimes(const TFileAttributes& attributes, struct timespec (&times)[2]) {
  if (!attributes.HasTime) return nullptr;
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = static_cast<time_t>(attributes.Seconds);
  times[1].tv_nsec = static_cast<long>(attributes.Nanoseconds);
  return times;
}

// Mode and time on an open file, after its last write (a write clears set-user-ID).
int ApplyAttributes(int fd, const TFileAttributes& attributes, bool setMode) {
  if (setMode && ::fchmod(fd, FinalMode(attributes)) != 0) return errno;
  struct timespec times[2];
  if (StoredTimes(attributes, times) && ::futimens(fd, times) != 0) return errno;
  return 0;
}

}  // namespace

unsigned ModeToRestore(unsigned stored) {
  stored &= 07777u;
  if (IsPrivilegedUser()) return stored;
  return stored & ~06000u & ~CurrentUmask();
}

TTargetFile::TTargetFile(const TTargetDirectory& target, const std::vector<std::string>& folders,
                         const std::string& name, TNothingOpen)
    : FState(std::make_unique<TState>()) {
  FState->Name = name;
  FState->Target = target.FState.get();
  for (const auto& folder : folders) {
    FRelativePath += folder;
    FRelativePath += '/';
  }
  FRelativePath += name;
}

TTargetFile::TTargetFile(const TTargetDirectory& target, const std::vector<std::string>& folders,
                         const std::string& name)
    : TTargetFile(target, folders, name, TNothingOpen{}) {
  const std::string folderPath = FRelativePath.substr(0, FRelativePath.size() - name.size());
  // Twice at most: a cached folder that another writer removed meanwhile (empty, after a failed
  // entry) is walked again from the target.
  for (int walk = 0; walk < 2 && !FState->File.Valid(); ++walk) {
    EnterFolders(target, folders, folderPath, walk > 0);
    for (int attempt = 0; attempt < 100 && !FState->File.Valid(); ++attempt) {
      std::string candidate = TemporaryCandidate(attempt > 0);
      int fd = ::openat(FState->Folder->Get(), candidate.c_str(),
                        O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, TemporaryMode);
      if (fd >= 0) {
        FState->File.Reset(fd);
        FState->PendingName = candidate;
      } else if (errno == ENOENT && walk == 0 && !folders.empty()) {
        break;
      } else if (errno != EEXIST) {
        Fail(SFCreateError, FRelativePath, errno);
      }
    }
  }
  if (!FState->File.Valid()) Fail(SFCreateError, FRelativePath, EEXIST);
}

bool TTargetFile::CreateWhole(const TTargetDirectory& target, const std::vector<std::string>& folders,
                              const std::string& name, const void* content, size_t size,
                              const TFileAttributes& attributes) {
  TTargetFile file(target, folders, name, TNothingOpen{});
  TState& state = *file.FState;
  const std::string folderPath = file.FRelativePath.substr(0, file.FRelativePath.size() - name.size());
  // The final mode at once where the system's umask gives it (for any user but root, always): a
  // mode only root keeps, or bits that the umask would take away, are given once the content is
  // written.
  const bool stored = attributes.Mode >= 0;
  const auto storedMode = static_cast<mode_t>(attributes.Mode & 07777);
  const mode_t mode = !stored             ? (attributes.Executable ? 0755 : 0666)
                      : IsPrivilegedUser() ? storedMode & 0777
                                           : storedMode & 01777;
  const bool modeLater = stored && (FinalMode(attributes) != (mode & ~static_cast<mode_t>(CurrentUmask())));
  for (int walk = 0; walk < 2 && !state.File.Valid(); ++walk) {
    file.EnterFolders(target, folders, folderPath, walk > 0);
    // O_EXCL: anything under the name, a symbolic link included, fails with EEXIST untouched.
    int fd = ::openat(state.Folder->Get(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd >= 0) {
      state.File.Reset(fd);
      state.PendingName = name;
    } else if (errno == EEXIST) {
      return false;
    } else if (errno != ENOENT || walk > 0 || folders.empty()) {
      Fail(SFCreateError, file.FRelativePath, errno);
    }
  }
  if (!state.File.Valid()) Fail(SFCreateError, file.FRelativePath, ENOENT);
  file.Write(content, static_cast<int64_t>(size));
  if (const int error = ApplyAttributes(state.File.Get(), attributes, modeLater)) Fail(SFCreateError, file.FRelativePath, error);
  if (::close(state.File.Release()) != 0) throw Exception(SWriteError, TErrorKind::Io, errno);
  state.PendingName.clear();
  state.Created.clear();
  return true;
}

void TTargetFile::EnterFolders(const TTargetDirectory& target, const std::vector<std::string>& folders,
                               const std::string& folderPath, bool again) {
  // Files of one folder usually come together: the folder entered for the previous file is
  // used again through its open handle, which still names the real folder it was opened as.
  TTargetDirectory::TState& cache = *target.FState;
  if (!cache.Root) {
    auto root = std::make_shared<TUniqueFd>(::fcntl(target.Handle(), F_DUPFD_CLOEXEC, 0));
    if (!root->Valid()) Fail("Cannot create folder %s", target.Path(), errno);
    cache.Root = std::move(root);
  }
  if (folders.empty()) {
    FState->Folder = cache.Root;
    return;
  }
  if (!again && cache.LastFolder && cache.LastFolderPath == folderPath) {
    FState->Folder = cache.LastFolder;
    return;
  }
  std::shared_ptr<TUniqueFd> current = cache.Root;
  std::string walked;
  for (const auto& folder : folders) {
    walked += folder;
    walked += '/';
    // O_NOFOLLOW with O_DIRECTORY: a link planted under a folder's name fails here (ENOTDIR)
    // instead of leading out. O_PATH: a folder that may be written but not listed will do.
    const int flags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    auto next = std::make_shared<TUniqueFd>(::openat(current->Get(), folder.c_str(), flags));
    if (!next->Valid() && errno == ENOENT) {
      if (::mkdirat(current->Get(), folder.c_str(), 0777) == 0) FState->Created.emplace_back(current, folder);
      else if (errno != EEXIST) Fail("Cannot create folder %s", walked, errno);
      next->Reset(::openat(current->Get(), folder.c_str(), flags));
    }
    if (!next->Valid()) Fail("Cannot create folder %s", walked, errno);
    current = std::move(next);
  }
  FState->Folder = current;
  cache.LastFolder = current;
  cache.LastFolderPath = folderPath;
}

TTargetFile::~TTargetFile() = default;

int64_t TTargetFile::Read(void* buffer, int64_t count) {
  auto* out = static_cast<char*>(buffer);
  int64_t done = 0;
  while (done < count) {
    ssize_t got = ::read(FState->File.Get(), out + done, static_cast<size_t>(count - done));
    if (got < 0) {
      if (errno == EINTR) continue;
      throw Exception(SReadError, TErrorKind::Io, errno);
    }
    if (got == 0) break;
    done += got;
  }
  return done;
}

void TTargetFile::Write(const void* buffer, int64_t count) {
  const auto* in = static_cast<const char*>(buffer);
  int64_t done = 0;
  while (done < count) {
    ssize_t put = ::write(FState->File.Get(), in + done, static_cast<size_t>(count - done));
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) throw Exception(SWriteError, TErrorKind::Io, put < 0 ? errno : ENOSPC);
    done += put;
  }
}

int64_t TTargetFile::Seek(int64_t offset, TSeekOrigin origin) {
  int whence = origin == TSeekOrigin::Beginning ? SEEK_SET : origin == TSeekOrigin::Current ? SEEK_CUR : SEEK_END;
  off_t result = ::lseek(FState->File.Get(), static_cast<off_t>(offset), whence);
  if (result < 0) throw Exception(SReadError, TErrorKind::Io, errno);
  return result;
}

int64_t TTargetFile::Size() {
  struct stat info {};
  if (::fstat(FState->File.Get(), &info) != 0) throw Exception(SReadError, TErrorKind::Io, errno);
  return info.st_size;
}

void TTargetFile::SetSize(int64_t size) {
  if (::ftruncate(FState->File.Get(), static_cast<off_t>(size)) != 0)
    throw Exception(SWriteError, TErrorKind::Io, errno);
}

bool TTargetFile::FinalNameExists() const {
  struct stat info {};
  return ::fstatat(FState->Folder->Get(), FState->Name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT;
}

bool TTargetFile::Commit(bool replace, const TFileAttributes& attributes) {
  TState& state = *FState;
  if (state.PendingName.empty()) Fail(SFCreateError, FRelativePath, EINVAL);
  const mode_t umask = static_cast<mode_t>(CurrentUmask());
  const bool setMode = attributes.Mode >= 0 || FinalMode(attributes) != (TemporaryMode & ~umask);
  if (const int error = ApplyAttributes(state.File.Get(), attributes, setMode)) Fail(SFCreateError, FRelativePath, error);
  if (::close(state.File.Release()) != 0) Fail(SFCreateError, FRelativePath, errno);
  const int folder = state.Folder->Get();
  const char* from = state.PendingName.c_str();
  const char* to = state.Name.c_str();
  if (replace) {
    // rename replaces the directory entry itself: a link under that name is replaced, not followed.
    if (::renameat(folder, from, folder, to) != 0) Fail(SFCreateError, FRelativePath, errno);
  } else if (RenameAt2(folder, from, folder, to, RenameNoReplace) != 0) {
    if (errno == EEXIST) return false;  // the destructor removes the temporary
    if (errno != EINVAL && errno != ENOSYS) Fail(SFCreateError, FRelativePath, errno);
    // A file system without RENAME_NOREPLACE: link() never replaces and never follows the new name.
    if (::linkat(folder, from, folder, to, 0) != 0) {
      if (errno == EEXIST) return false;
      Fail(SFCreateError, FRelativePath, errno);
    }
    ::unlinkat(folder, from, 0);
  }
  state.PendingName.clear();
  state.Created.clear();
  return true;
}

namespace {

// A link made under a temporary name in folder, then renamed over name: the name itself is
// replaced, never followed. make creates the link at the name it is given and returns errno.
template <typename TMake>
int ReplaceWithLink(int folder, const std::string& name, TMake&& make) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string candidate = TemporaryCandidate(attempt > 0);
    const int error = make(candidate);
    if (error == EEXIST) continue;
    if (error != 0) return error;
    if (::renameat(folder, candidate.c_str(), folder, name.c_str()) != 0) {
      const int failed = errno;
      ::unlinkat(folder, candidate.c_str(), 0);
      return failed;
    }
    return 0;
  }
  return EEXIST;
}

}  // namespace

TLinkOutcome TTargetFile::MakeSymbolicLink(const TTargetDirectory& target, const std::vector<std::string>& folders,
                                             const std::string& name, const std::string& text, bool replace,
                                             const TFileAttributes& attributes) {
  TTargetFile file(target, folders, name, TNothingOpen{});
  TState& state = *file.FState;
  const std::string folderPath = file.FRelativePath.substr(0, file.FRelativePath.size() - name.size());
  file.EnterFolders(target, folders, folderPath, true);
  const int folder = state.Folder->Get();
  auto make = [&](const std::string& at) {
    return ::symlinkat(text.c_str(), folder, at.c_str()) == 0 ? 0 : errno;
  };
  const int error = replace ? ReplaceWithLink(folder, name, make) : make(name);
  if (error == EEXIST && !replace) return TLinkOutcome::Exists;
  if (error == EPERM || error == ENOSYS || error == EOPNOTSUPP) return TLinkOutcome::Unsupported;
  if (error != 0) Fail(SFCreateError, file.FRelativePath, error);
  state.Created.clear();
  struct timespec times[2];
  if (StoredTimes(attributes, times) && ::utimensat(folder, name.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0)
    Fail(SFCreateError, file.FRelativePath, errno);
  return TLinkOutcome::Made;
}

TLinkOutcome TTargetFile::MakeHardLink(const TTargetDirectory& target, const std::vector<std::string>& folders,
                                         const std::string& name, const std::vector<std::string>& fromFolders,
                                         const std::string& fromName, bool replace) {
  TTargetFile from(target, fromFolders, fromName, TNothingOpen{});
  from.EnterFolders(target, fromFolders, from.FRelativePath.substr(0, from.FRelativePath.size() - fromName.size()), true);
  struct stat info {};
  if (::fstatat(from.FState->Folder->Get(), fromName.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode))
    return TLinkOutcome::Unsupported;
  TTargetFile file(target, folders, name, TNothingOpen{});
  TState& state = *file.FState;
  file.EnterFolders(target, folders, file.FRelativePath.substr(0, file.FRelativePath.size() - name.size()), true);
  const int source = from.FState->Folder->Get(), folder = state.Folder->Get();
  // Flags 0: a link under the first name would be linked itself, never followed.
  auto make = [&](const std::string& at) {
    return ::linkat(source, fromName.c_str(), folder, at.c_str(), 0) == 0 ? 0 : errno;
  };
  const int error = replace ? ReplaceWithLink(folder, name, make) : make(name);
  if (error == EEXIST && !replace) return TLinkOutcome::Exists;
  if (error == EXDEV || error == EPERM || error == EMLINK || error == ENOSYS || error == EOPNOTSUPP)
    return TLinkOutcome::Unsupported;
  if (error != 0) Fail(SFCreateError, file.FRelativePath, error);
  state.Created.clear();
  return TLinkOutcome::Made;
}

void TTargetFile::MakeFolder(const TTargetDirectory& target, const std::vector<std::string>& folders) {
  if (folders.empty()) return;
  TTargetFile file(target, folders, "", TNothingOpen{});
  file.EnterFolders(target, folders, file.FRelativePath, false);
  file.FState->Created.clear();
}

void TTargetFile::SetFolderAttributes(const TTargetDirectory& target, const std::vector<std::string>& folders,
                                      const TFileAttributes& attributes) {
  if (folders.empty()) return;
  std::vector<std::string> parents(folders.begin(), folders.end() - 1);
  const std::string& name = folders.back();
  TTargetFile file(target, parents, name, TNothingOpen{});
  file.EnterFolders(target, parents, file.FRelativePath.substr(0, file.FRelativePath.size() - name.size()), true);
  file.FState->Created.clear();
  const int parent = file.FState->Folder->Get();
  TUniqueFd folder(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!folder.Valid()) Fail("Cannot create folder %s", file.FRelativePath, errno);
  if (const int error = ApplyAttributes(folder.Get(), attributes, attributes.Mode >= 0))
    Fail("Cannot create folder %s", file.FRelativePath, error);
}

}  // namespace mirvo
