// The stamp of a file from what stat tells of it; see TFileStamp in files.h.
#pragma once

#include <sys/stat.h>

#include "platform/files.h"

namespace mirvo {

inline TFileStamp StampOf(const struct stat& info) {
  TFileStamp stamp;
  stamp.Size = info.st_size;
  stamp.ModifiedNs = static_cast<int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
  stamp.ChangedNs = static_cast<int64_t>(info.st_ctim.tv_sec) * 1000000000 + info.st_ctim.tv_nsec;
  stamp.Device = static_cast<uint64_t>(info.st_dev);
  stamp.Inode = static_cast<uint64_t>(info.st_ino);
  stamp.IsDirectory = S_ISDIR(info.st_mode);
  stamp.Mode = static_cast<uint32_t>(info.st_mode);
  stamp.LinkCount = static_cast<uint32_t>(info.st_nlink);
  return stamp;
}

}  // namespace mirvo
