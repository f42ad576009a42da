// Extraction of entries below a target folder; see extraction.h.
#include "extract/extraction.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdint>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "extract/extractionplan.h"
#include "platform/exception.h"
#include "platform/targetfile.h"
#include "trust/sha256.h"

namespace mirvo {

namespace {

// Passes what is written on to the file and keeps its first bytes, which tell a program, and, when
// asked to, the SHA-256 of all of it.
class THeadCapture : public TStream {
 public:
  THeadCapture(TStream& file, bool hash) : FFile(file), FHashing(hash) {}
  int64_t Read(void* buffer, int64_t count) override { return FFile.Read(buffer, count); }
  void Write(const void* buffer, int64_t count) override {
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    for (int64_t i = 0; i < count && FHeadLength < sizeof FHead; ++i) FHead[FHeadLength++] = bytes[i];
    if (FHashing) FHash.Update(buffer, static_cast<size_t>(count));
    FFile.Write(buffer, count);
  }
  int64_t Seek(int64_t offset, TSeekOrigin origin) override { return FFile.Seek(offset, origin); }
  void SetSize(int64_t size) override { FFile.SetSize(size); }
  bool IsProgram() const { return IsProgramContent(FHead, FHeadLength); }
  TSha256Digest Digest() { return FHash.Finish(); }

 private:
  TStream& FFile;
  uint8_t FHead[4] = {};
  size_t FHeadLength = 0;
  bool FHashing;
  TSha256 FHash;
};

std::string KeptMessage(const std::string& relativePath) { return PrintableText(relativePath) + ": already exists, kept"; }

// Where entries' names meet. Each entry's path below the target is hashed (letters folded to
// lower case, as a file system that ignores case would see it) as a file key and as the keys of
// its folders; an entry meets another when its file key is another's file key or folder key, or
// one of its folder keys is another's file key. Hashes that collide only make an entry wait for
// the caller's thread, which is always safe.
//
// Only the file keys are kept, sorted with their entries; folder keys are made again, entry by
// entry, and looked up there. So the tables take a few bytes per entry, however deep the paths:
// an archive of a million paths of a hundred folders each costs what a million flat names cost.
// Entries whose names the planner refuses (a ".." component) are left out of the tables.
class TNameMeetings {
 public:
  explicit TNameMeetings(const TEntryList& entries, const std::vector<bool>& selected)
      : FFolderKeys(entries.size(), 0), FMeets(entries.size(), false) {
    std::vector<std::pair<uint64_t, uint32_t>> files;  // file key, entry
    for (size_t i = 0; i < entries.size(); ++i) {
      if (!selected[i]) continue;
      bool refused = false;
      const uint64_t key = Keys(entries[i], refused, [&](uint64_t folder) { FFolderKeys[i] = folder; });
      // A name that the planner refuses is never written: it meets nothing.
      if (!refused) files.emplace_back(key, static_cast<uint32_t>(i));
    }
    std::sort(files.begin(), files.end());
    // The same file key twice: every entry of it meets.
    for (size_t at = 0; at < files.size();) {
      size_t end = at + 1;
      while (end < files.size() && files[end].first == files[at].first) ++end;
      if (end - at > 1)
        for (size_t k = at; k < end; ++k) FMeets[files[k].second] = true;
      at = end;
    }
    // A folder key that is a file key: the entry with that folder and the entries with that file.
    // The file keys are looked up in a table of their own first, one probe or two for a key that
    // is none, since there are as many folder keys as folders in every path.
    size_t slots = 16;
    while (slots < files.size() * 2) slots *= 2;
    std::vector<uint64_t> table(slots, 0);
    auto slotOf = [&](uint64_t key) { return static_cast<size_t>((key * 0x9E3779B97F4A7C15ull) >> 20) & (slots - 1); };
    for (const auto& file : files) {
      const uint64_t key = file.first | 1;  // 0 marks a free slot
      size_t at = slotOf(key);
      while (table[at] != 0 && table[at] != key) at = (at + 1) & (slots - 1);
      table[at] = key;
    }
    auto maybeFile = [&](uint64_t folder) {
      const uint64_t key = folder | 1;
      for (size_t at = slotOf(key); table[at] != 0; at = (at + 1) & (slots - 1))
        if (table[at] == key) return true;
      return false;
    };
    for (const auto& file : files) {
      const size_t i = file.second;
      bool refused = false;
      Keys(entries[i], refused, [&](uint64_t folder) {
        if (!maybeFile(folder)) return;
        auto range = std::equal_range(files.begin(), files.end(), std::make_pair(folder, uint32_t{0}),
                                      [](const auto& a, const auto& b) { return a.first < b.first; });
        if (range.first == range.second) return;
        FMeets[i] = true;
        for (auto at = range.first; at != range.second; ++at) FMeets[at->second] = true;
      });
    }
  }
  bool Meets(size_t index) const { return FMeets[index]; }
  // The key of the folder an entry lands in (0 for the target itself and unselected entries).
  uint64_t FolderKey(size_t index) const { return FFolderKeys[index]; }

 private:
  // Calls onFolder with the key of each folder of the entry's path and returns its file key. The
  // path is read as the planner reads it: "/" and "\" separate, empty and "." components and a
  // drive prefix are dropped.
  // refused is set when the path holds a ".." component, which the planner refuses.
  template <typename TOnFolder>
  static uint64_t Keys(const TArchiveEntry& entry, bool& refused, TOnFolder&& onFolder) {
    constexpr uint64_t Prime = 1099511628211ull;
    uint64_t hash = 14695981039346656037ull;
    auto add = [&](unsigned char c) {
      if (c >= 'A' && c <= 'Z') c = static_cast<unsigned char>(c - 'A' + 'a');
      hash = (hash ^ c) * Prime;
    };
    const std::string& path = entry.FilePath;
    size_t at = path.size() >= 2 && path[1] == ':' ? 2 : 0;
    while (at < path.size()) {
      size_t end = at;
      while (end < path.size() && path[end] != '/' && path[end] != '\\') ++end;
      const size_t length = end - at;
      if (length == 2 && path[at] == '.' && path[at + 1] == '.') refused = true;
      if (length > 0 && !(length == 1 && path[at] == '.')) {
        for (size_t i = at; i < end; ++i) add(static_cast<unsigned char>(path[i]));
        onFolder(hash);
        add('/');
      }
      at = end + 1;
    }
    for (char c : entry.FileName) add(static_cast<unsigned char>(c));
    return hash;
  }

  std::vector<uint64_t> FFolderKeys;
  std::vector<bool> FMeets;
};

// One thread's view of the file it is writing, for the progress of the entry awaited.
struct TWorkerProgress {
  std::atomic<size_t> Index{SIZE_MAX};
  std::atomic<int64_t> Done{0};
};

// Entries up to this size are inflated and checked whole in memory and then created under their
// final name at once; larger ones are streamed through a temporary file.
constexpr int64_t MaxDirectSize = 1 << 20;
// A take is what one thread writes before it takes more: a run of consecutive entries of one
// folder, so that two threads rarely create files in the same folder at once (they would queue on
// the folder's lock in the kernel). A large entry is a take of its own.
constexpr size_t MaxTakeEntries = 256;
constexpr int64_t MaxTakeStoredBytes = 1 << 20;  // a take's bodies are read in one go
constexpr size_t MaxEntriesAhead = 16384;
constexpr unsigned MaxWorkers = 4;

struct TTake {
  size_t Begin;
  size_t End;
};

bool IsSmall(int64_t size, int64_t storedSize) { return size <= MaxDirectSize && storedSize <= MaxDirectSize; }
bool IsSmall(const TEntryList& entries, size_t index) {
  return IsSmall(entries.UncompressedSize(index), entries.StoredSize(index));
}

// Cuts the entries into takes (see above) in registry order; a take lies in one archive of the
// payload.
std::vector<TTake> CutTakes(const TEntryList& entries, const TNameMeetings& meetings) {
  std::vector<TTake> takes;
  const size_t count = entries.size();
  for (size_t i = 0; i < count;) {
    const size_t begin = i;
    int64_t stored = std::max(0, entries.StoredSize(i));
    const bool small = IsSmall(entries, i);
    for (++i; small && i < count && i - begin < MaxTakeEntries && IsSmall(entries, i) &&
              meetings.FolderKey(i) == meetings.FolderKey(begin) && entries.ArchiveOf(i) == entries.ArchiveOf(begin) &&
              stored + std::max(0, entries.StoredSize(i)) <= MaxTakeStoredBytes;
         ++i)
      stored += std::max(0, entries.StoredSize(i));
    takes.push_back({begin, i});
  }
  return takes;
}

}  // namespace

TExtraction::TExtraction(TArchiveReader& reader, const std::string& targetPath, bool overwrite)
    : FReader(reader), FTarget(std::make_unique<TTargetDirectory>(targetPath)), FOverwrite(overwrite) {}

TExtraction::TExtraction(TArchiveReader& reader, const TTargetDirectory& target, bool overwrite)
    : FReader(reader), FTarget(target.OpenAgain()), FOverwrite(overwrite) {}

TExtraction::~TExtraction() = default;

TExtractionResult TExtraction::ExtractEntry(const TArchiveEntry& entry, const TByteProgress& progress) {
  return ExtractTo(*FTarget, SIZE_MAX, entry, progress);
}

TExtractionResult TExtraction::ExtractEntry(size_t index, const TByteProgress& progress) {
  return ExtractTo(*FTarget, index, FReader.Entries()[index], progress);
}

void TExtraction::UseTree(const TTreeInfo* tree) {
  FTree = tree;
  FExtracted.assign(tree ? FReader.Entries().size() : 0, 0);
}

bool TExtraction::MadeByFinishTree(size_t index) const {
  if (!FTree) return false;
  const TTreeKind kind = FTree->Of(index).Kind;
  return kind == TTreeKind::SymbolicLink || kind == TTreeKind::HardLink || index == FTree->EntryIndex;
}

namespace {

// The attributes a tree gives the file stored as an entry, or none.
TFileAttributes AttributesOf(const TTreeInfo* tree, size_t index) {
  TFileAttributes attributes;
  if (!tree) return attributes;
  const TTreeRecord& record = tree->Of(index);
  if (record.Kind != TTreeKind::File && record.Kind != TTreeKind::SymbolicLink) return attributes;
  if (record.Kind == TTreeKind::File) attributes.Mode = record.Mode;
  attributes.HasTime = true;
  attributes.Seconds = record.Time.Seconds;
  attributes.Nanoseconds = record.Time.Nanoseconds;
  return attributes;
}

// A failure to write, as an entry's outcome: platform messages name the file or folder.
TExtractionResult NotWritten(const std::string& relativePath, const Exception& e) {
  TExtractionResult result;
  result.Outcome = TEntryOutcome::NotWritten;
  result.RelativePath = relativePath;
  result.Message = PrintableText(relativePath + ": " + e.Message());
  if (e.OsError() != 0) result.Message += " (" + SystemErrorMessage(e.OsError()) + ")";
  return result;
}

}  // namespace

TExtractionResult TExtraction::ExtractTo(TTargetDirectory& target, size_t index, const TArchiveEntry& entry,
                                         const TByteProgress& progress, const uint8_t* stored,
                                         const TArchiveEntry* name) {
  FReader.ThrowIfCancelled();
  TExtractionResult result;
  TExtractionPlan plan;
  TFileAttributes attributes = AttributesOf(FTree, index);
  try {
    plan = PlanExtraction(name ? *name : entry);
  } catch (const Exception& e) {
    result.Outcome = TEntryOutcome::Refused;
    result.Message = e.Message();
    return result;
  }
  try {
    FReader.CheckEntry(entry);
  } catch (const Exception& e) {
    result.Outcome = TEntryOutcome::Damaged;
    result.Message = e.Message();
    return result;
  }
  result.RelativePath = plan.RelativePath();
  try {
    // A file stored in parts: its parts must join into it before any of them is written.
    const TSplitFile* split = FTree && index != SIZE_MAX ? FTree->SplitAt(index) : nullptr;
    if (split) CheckJoinedCRC(*FTree, FReader.Entries(), index);
    // The SHA-256 that the tree records of the file, checked besides the CRC-32s.
    const TSha256Digest* digest = FTree && index != SIZE_MAX ? FTree->DigestOf(index) : nullptr;
    // Each thread reuses one buffer for the small files it writes, rather than taking one per file.
    thread_local std::vector<uint8_t> content;
    content.clear();
    if (!split && IsSmall(entry.UncompressedSize, entry.StoredSize) && FReader.ReadContent(entry, content, stored)) {
      if (digest) CheckDigest(entry, Sha256(content.data(), content.size()), *digest);
      // Verified before anything is created: a damaged entry has thrown above.
      attributes.Executable = IsProgramContent(content.data(), std::min<size_t>(content.size(), 4));
      if (!TTargetFile::CreateWhole(target, plan.Folders, plan.FileName, content.data(), content.size(), attributes)) {
        if (!FOverwrite && !ReplacesOwnEarlier(index, result.RelativePath)) {
          result.Outcome = TEntryOutcome::Kept;
          result.Message = KeptMessage(result.RelativePath);
          return result;
        }
        // Replacing a name takes the temporary file's way: one rename swaps the old for the new.
        TTargetFile file(target, plan.Folders, plan.FileName);
        file.WriteBuffer(content.data(), static_cast<int64_t>(content.size()));
        file.Commit(true, attributes);
      }
      if (progress && !content.empty()) progress(entry.UncompressedSize, entry.UncompressedSize);
      if (index < FExtracted.size()) FExtracted[index] = 1;
      if (index < FWrittenByRun.size()) FWrittenByRun[index] = 1;
      return result;
    }
    TTargetFile file(target, plan.Folders, plan.FileName);
    const bool replace = FOverwrite || (file.FinalNameExists() && ReplacesOwnEarlier(index, result.RelativePath));
    if (!replace && file.FinalNameExists()) {
      result.Outcome = TEntryOutcome::Kept;
      result.Message = KeptMessage(result.RelativePath);
      return result;
    }
    THeadCapture output(file, digest != nullptr);
    if (split) {
      // Part after part into the one file, each checked as it is read.
      int64_t before = 0;
      for (size_t at = index; at < index + split->Parts; ++at) {
        const TArchiveEntry part = at == index ? entry : FReader.Entries()[at];
        FReader.CheckEntry(part);
        FReader.Extract(part, output, [&](int64_t done, int64_t) {
          if (progress) progress(before + done, split->Size);
        });
        before += part.UncompressedSize;
      }
    } else {
      FReader.Extract(entry, output, progress);
    }
    // Never committed when it differs: the temporary file goes with the object.
    if (digest) CheckDigest(entry, output.Digest(), *digest);
    attributes.Executable = output.IsProgram();
    if (!file.Commit(replace, attributes)) {
      result.Outcome = TEntryOutcome::Kept;
      result.Message = KeptMessage(result.RelativePath);
    } else {
      if (index < FExtracted.size()) FExtracted[index] = 1;
      if (index < FWrittenByRun.size()) FWrittenByRun[index] = 1;
    }
  } catch (const Exception& e) {
    if (e.Kind() == TErrorKind::Cancelled) throw;
    result.Outcome = e.Kind() == TErrorKind::Corrupt ? TEntryOutcome::Damaged : TEntryOutcome::NotWritten;
    // Reader messages name the entry already; platform messages name the file or folder.
    result.Message = e.Kind() == TErrorKind::Corrupt ? e.Message() : PrintableText(result.RelativePath + ": " + e.Message());
    if (e.OsError() != 0 && e.Kind() != TErrorKind::Corrupt) result.Message += " (" + SystemErrorMessage(e.OsError()) + ")";
  }
  return result;
}

bool TExtraction::ReplacesOwnEarlier(size_t index, const std::string& relativePath) {
  if (index >= FWrittenByRun.size()) return false;
  // Entries of one name meet, so they are all written on the caller's thread in registry order
  // (see TNameMeetings): the flags read here were set on this thread.
  std::call_once(FEntriesByNameMade, [this] {
    const TEntryList& entries = FReader.Entries();
    for (size_t i = 0; i < entries.size(); ++i) {
      try {
        FEntriesByName[PlanExtraction(entries[i]).RelativePath()].push_back(i);
      } catch (const Exception&) {
        // Refused names are never written.
      }
    }
  });
  const auto found = FEntriesByName.find(relativePath);
  if (found == FEntriesByName.end()) return false;
  for (size_t earlier : found->second)
    if (earlier < index && FWrittenByRun[earlier] == 1) return true;
  return false;
}

void TExtraction::ExtractAll(const TEntrySelector& select, const TExtractionReport& report,
                             const TExtractionProgress& progress) {
  const TEntryList& entries = FReader.Entries();
  const size_t count = entries.size();
  FWrittenByRun.assign(count, 0);
  std::vector<bool> selected(count, true);
  size_t selectedCount = count;
  if (select) {
    selectedCount = 0;
    for (size_t i = 0; i < count; ++i) selectedCount += (selected[i] = select(i)) ? 1 : 0;
  }
  // The tree's links wait until every file is written, its own entry is never a file, and the
  // later parts of a file are written with its first.
  if (FTree) {
    for (size_t i = 0; i < count; ++i) {
      if (!selected[i] || !(MadeByFinishTree(i) || IsLaterPart(FTree, i))) continue;
      selected[i] = false;
      --selectedCount;
    }
  }
  unsigned workers = std::clamp(std::thread::hardware_concurrency(), 1u, MaxWorkers);
  if (selectedCount < 32) workers = 1;

  if (workers == 1) {
    for (size_t i = 0; i < count; ++i) {
      if (!selected[i]) continue;
      const TArchiveEntry entry = entries[i];
      TExtractionResult result = ExtractTo(*FTarget, i, entry, [&](int64_t done, int64_t total) {
        if (progress) progress(i, done, total);
      });
      report(i, result);
    }
    if (FTree) FinishTree(select, report);
    return;
  }

  const TNameMeetings meetings(entries, selected);
  const std::vector<TTake> takes = CutTakes(entries, meetings);
  // Per entry: 0 not yet written, 1 extracted, 2 an outcome to report (in Outcomes).
  std::unique_ptr<std::atomic<uint8_t>[]> state(new std::atomic<uint8_t>[count]);
  for (size_t i = 0; i < count; ++i) state[i].store(0, std::memory_order_relaxed);
  // Per take: set once every entry of it is written.
  std::unique_ptr<std::atomic<bool>[]> takeDone(new std::atomic<bool>[takes.size()]);
  for (size_t t = 0; t < takes.size(); ++t) takeDone[t].store(false, std::memory_order_relaxed);
  std::unordered_map<size_t, TExtractionResult> outcomes;
  std::mutex lock;
  std::condition_variable changed;
  std::atomic<size_t> awaitedTake{0};
  std::atomic<size_t> nextTake{0};
  std::atomic<bool> stop{false};
  std::exception_ptr failure;
  std::vector<TWorkerProgress> slots(workers);

  auto work = [&](unsigned number, TTargetDirectory& target) {
    TWorkerProgress& slot = slots[number];
    std::vector<uint8_t> bodies;  // the stored bodies of a take's small entries, read in one go
    try {
      while (!stop.load(std::memory_order_relaxed)) {
        // Outcomes wait in memory until their turn: a thread does not run too far ahead.
        const size_t ahead = nextTake.load(std::memory_order_relaxed);
        if (ahead < takes.size() &&
            takes[ahead].Begin > takes[awaitedTake.load(std::memory_order_relaxed)].Begin + MaxEntriesAhead) {
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
          continue;
        }
        const size_t t = nextTake.fetch_add(1);
        if (t >= takes.size()) break;
        const TTake take = takes[t];
        const uint32_t archive = entries.ArchiveOf(take.Begin);
        const int64_t dataEnd = FReader.DataAreaSize(archive);
        // Bodies lie one behind the other in registry order: one read serves the whole take when
        // they are close together. Anything odd leaves each entry to read (and diagnose) its own.
        int64_t low = INT64_MAX, high = 0, storedSum = 0;
        for (size_t i = take.Begin; i < take.End; ++i) {
          const int64_t offset = entries.DataOffset(i), size = entries.StoredSize(i);
          if (!selected[i] || meetings.Meets(i) || !IsSmall(entries, i) || offset < 0 || size <= 0 ||
              offset + size > dataEnd)
            continue;
          low = std::min(low, offset);
          high = std::max(high, offset + size);
          storedSum += size;
        }
        bool haveBodies = false;
        if (high > low && high - low <= storedSum + storedSum / 4 + 4096) {
          bodies.resize(static_cast<size_t>(high - low));
          try {
            FReader.ReadStored(archive, low, bodies.data(), high - low);
            haveBodies = true;
          } catch (const Exception&) {
          }
        }
        for (size_t i = take.Begin; i < take.End; ++i) {
          if (!selected[i] || meetings.Meets(i)) continue;
          if (stop.load(std::memory_order_relaxed)) break;
          const TArchiveEntry entry = entries[i];
          const int64_t offset = entry.DataOffset, size = entry.StoredSize;
          const uint8_t* stored =
              haveBodies && size > 0 && offset >= low && offset + size <= high ? bodies.data() + (offset - low) : nullptr;
          slot.Done.store(0, std::memory_order_relaxed);
          slot.Index.store(i, std::memory_order_relaxed);
          TExtractionResult result = ExtractTo(target, i, entry, [&](int64_t done, int64_t) {
            slot.Done.store(done, std::memory_order_relaxed);
          }, stored);
          slot.Index.store(SIZE_MAX, std::memory_order_relaxed);
          if (result.Outcome == TEntryOutcome::Extracted) {
            state[i].store(1, std::memory_order_relaxed);
          } else {
            std::lock_guard<std::mutex> hold(lock);
            outcomes.emplace(i, std::move(result));
            state[i].store(2, std::memory_order_relaxed);
          }
        }
        if (stop.load(std::memory_order_relaxed)) break;
        // Sequentially consistent with the caller's awaitedTake and takeDone: either the caller
        // sees the take done before it waits, or this thread sees that it waits for this take.
        takeDone[t].store(true);
        if (awaitedTake.load() == t) {
          std::lock_guard<std::mutex> hold(lock);
          changed.notify_all();
        }
      }
    } catch (...) {
      std::lock_guard<std::mutex> hold(lock);
      if (!failure) failure = std::current_exception();
      stop.store(true);
      changed.notify_all();
    }
  };

  // The threads are joined on every way out of this function, after being told to stop.
  std::vector<std::unique_ptr<TTargetDirectory>> targets;
  for (unsigned n = 0; n < workers; ++n) targets.push_back(FTarget->OpenAgain());
  std::vector<std::thread> threads;
  struct TJoiner {
    std::vector<std::thread>& Threads;
    std::atomic<bool>& Stop;
    ~TJoiner() {
      Stop.store(true);
      for (auto& thread : Threads) thread.join();
    }
  } joiner{threads, stop};
  for (unsigned n = 0; n < workers; ++n) threads.emplace_back(work, n, std::ref(*targets[n]));

  // The caller reports in registry order. It sleeps until the take it needs is done, not entry by
  // entry; every 100 ms of a long take it passes on the progress of the entry it waits for.
  bool stopped = false;
  for (size_t t = 0; t < takes.size() && !stopped; ++t) {
    awaitedTake.store(t);
    for (size_t i = takes[t].Begin; i < takes[t].End; ++i) {
      if (!selected[i]) continue;
      if (meetings.Meets(i)) {
        // Everything before it is written: its name's first comer is settled.
        const TArchiveEntry entry = entries[i];
        TExtractionResult result = ExtractTo(*FTarget, i, entry, [&](int64_t done, int64_t total) {
          if (progress) progress(i, done, total);
        });
        report(i, result);
        continue;
      }
      if (!takeDone[t].load()) {
        std::unique_lock<std::mutex> hold(lock);
        while (!takeDone[t].load() && !stop.load()) {
          if (changed.wait_for(hold, std::chrono::milliseconds(100)) == std::cv_status::timeout && progress) {
            for (auto& slot : slots) {
              if (slot.Index.load(std::memory_order_relaxed) != i) continue;
              int64_t done = slot.Done.load(std::memory_order_relaxed);
              hold.unlock();
              progress(i, done, FileSizeAt(FTree, entries, i));
              hold.lock();
            }
          }
          if (FReader.CancelRequested()) stop.store(true);
        }
      }
      if (!takeDone[t].load()) {
        stopped = true;  // the failure or the cancel is thrown below
        break;
      }
      const uint8_t now = state[i].load(std::memory_order_relaxed);
      TExtractionResult result;
      if (now == 2) {
        std::lock_guard<std::mutex> hold(lock);
        auto found = outcomes.find(i);
        result = std::move(found->second);
        outcomes.erase(found);
      }
      report(i, result);
    }
  }
  stop.store(true);
  for (auto& thread : threads) thread.join();
  threads.clear();
  if (failure) std::rethrow_exception(failure);
  FReader.ThrowIfCancelled();
  if (FTree) FinishTree(select, report);
}

TExtractionResult TExtraction::MakeLink(size_t index) {
  const TEntryList& entries = FReader.Entries();
  const TArchiveEntry entry = entries[index];
  const TTreeRecord& record = FTree->Of(index);
  TExtractionResult result;
  TExtractionPlan plan;
  try {
    plan = PlanExtraction(entry);
  } catch (const Exception& e) {
    result.Outcome = TEntryOutcome::Refused;
    result.Message = e.Message();
    return result;
  }
  result.RelativePath = plan.RelativePath();
  // Its body is checked like any other: a link's text, or the first name of a hard link.
  std::vector<uint8_t> content;
  try {
    FReader.CheckEntry(entry);
    if (!FReader.ReadContent(entry, content)) throw Exception(EntryDisplayName(entry) + ": link too long", TErrorKind::Corrupt);
  } catch (const Exception& e) {
    if (e.Kind() == TErrorKind::Cancelled) throw;
    result.Outcome = TEntryOutcome::Damaged;
    result.Message = e.Message();
    return result;
  }
  const std::string text(content.begin(), content.end());
  auto kept = [&] {
    result.Outcome = TEntryOutcome::Kept;
    result.Message = KeptMessage(result.RelativePath);
    return result;
  };
  // A copy of the file stored as entry source, written under the link's name.
  auto copyOf = [&](size_t source) { return ExtractTo(*FTarget, source, entries[source], {}, nullptr, &entry); };
  try {
    if (record.Kind == TTreeKind::HardLink) {
      const size_t first = static_cast<size_t>(record.First);
      if (FExtracted[first]) {
        const TExtractionPlan from = PlanExtraction(entries[first]);
        const TLinkOutcome made =
            TTargetFile::MakeHardLink(*FTarget, plan.Folders, plan.FileName, from.Folders, from.FileName, FOverwrite);
        if (made == TLinkOutcome::Made) return result;
        if (made == TLinkOutcome::Exists) return kept();
      }
      return copyOf(first);
    }
    if (text.find('\0') != std::string::npos) {
      result.Outcome = TEntryOutcome::Damaged;
      result.Message = EntryDisplayName(entry) + ": the link's text holds a NUL byte";
      return result;
    }
    const TLinkOutcome made = TTargetFile::MakeSymbolicLink(*FTarget, plan.Folders, plan.FileName, text, FOverwrite,
                                                             AttributesOf(FTree, index));
    if (made == TLinkOutcome::Made) return result;
    if (made == TLinkOutcome::Exists) return kept();
    // No link can be made here: what it points to is copied when it is a file of the archive.
    const size_t source = LinkedFile(index, text);
    if (source != SIZE_MAX) return copyOf(source);
    result.Outcome = TEntryOutcome::NotWritten;
    result.Message = PrintableText(result.RelativePath + ": a symbolic link to " + text +
                                   ", which cannot be made here and leads to no file of the archive; left out");
    return result;
  } catch (const Exception& e) {
    if (e.Kind() == TErrorKind::Cancelled) throw;
    if (e.Kind() == TErrorKind::Corrupt) {
      result.Outcome = TEntryOutcome::Damaged;
      result.Message = e.Message();
      return result;
    }
    return NotWritten(result.RelativePath, e);
  }
}

size_t TExtraction::LinkedFile(size_t index, std::string text) {
  const TEntryList& entries = FReader.Entries();
  if (FFileByPath.empty()) {
    for (size_t i = 0; i < entries.size(); ++i) {
      const TTreeKind kind = FTree->Of(i).Kind;
      if (kind == TTreeKind::HardLink || i == FTree->EntryIndex) continue;
      try {
        FFileByPath.emplace(PlanExtraction(entries[i]).RelativePath(), i);
      } catch (const Exception&) {
      }
    }
  }
  // A link to a link is followed, a few times at most, as the system would.
  for (int hops = 0; hops < 40; ++hops) {
    const TArchiveEntry entry = entries[index];
    if (hops > 0) {
      std::vector<uint8_t> content;
      if (!FReader.ReadContent(entry, content)) return SIZE_MAX;
      text.assign(content.begin(), content.end());
    }
    if (text.empty() || text[0] == '/' || text[0] == '\\' || (text.size() > 1 && text[1] == ':')) return SIZE_MAX;
    std::vector<std::string> path = PlanExtraction(entry).Folders;
    for (size_t at = 0; at <= text.size();) {
      size_t end = text.find_first_of("/\\", at);
      if (end == std::string::npos) end = text.size();
      const std::string component = text.substr(at, end - at);
      at = end + 1;
      if (component.empty() || component == ".") continue;
      if (component == "..") {
        if (path.empty()) return SIZE_MAX;  // out of the target
        path.pop_back();
      } else {
        path.push_back(component);
      }
    }
    std::string joined;
    for (const auto& component : path) joined += (joined.empty() ? "" : "/") + component;
    const auto found = FFileByPath.find(joined);
    if (found == FFileByPath.end()) return SIZE_MAX;
    index = found->second;
    if (FTree->Of(index).Kind != TTreeKind::SymbolicLink) return index;
  }
  return SIZE_MAX;
}

void TExtraction::FinishTree(const TEntrySelector& select, const TExtractionReport& report) {
  if (!FTree) return;
  // Folders as the tree names them, in its order (each folder's parents before it).
  std::vector<std::vector<std::string>> folders(FTree->Folders.size());
  std::vector<bool> usable(FTree->Folders.size(), false);
  auto folderProblem = [&](TEntryOutcome outcome, const std::string& message) {
    TExtractionResult result;
    result.Outcome = outcome;
    result.Message = message;
    report(FTree->EntryIndex, result);
  };
  for (size_t f = 0; f < FTree->Folders.size(); ++f) {
    FReader.ThrowIfCancelled();
    TArchiveEntry named;
    named.FilePath = FTree->Folders[f].Path + "/";
    named.FileName = "x";
    try {
      folders[f] = PlanExtraction(named).Folders;
    } catch (const Exception&) {
      folderProblem(TEntryOutcome::Refused, "folder " + PrintableText(FTree->Folders[f].Path) + ": refused");
      continue;
    }
    try {
      TTargetFile::MakeFolder(*FTarget, folders[f]);
      usable[f] = true;
    } catch (const Exception& e) {
      if (e.Kind() == TErrorKind::Cancelled) throw;
      folderProblem(TEntryOutcome::NotWritten, NotWritten(FTree->Folders[f].Path, e).Message);
    }
  }
  for (size_t i = 0; i < FReader.Entries().size(); ++i) {
    if (!MadeByFinishTree(i) || i == FTree->EntryIndex || (select && !select(i))) continue;
    FReader.ThrowIfCancelled();
    report(i, MakeLink(i));
  }
  for (size_t f = FTree->Folders.size(); f-- > 0;) {
    if (!usable[f]) continue;
    FReader.ThrowIfCancelled();
    const TTreeFolder& folder = FTree->Folders[f];
    TFileAttributes attributes;
    attributes.Mode = folder.Mode;
    attributes.HasTime = true;
    attributes.Seconds = folder.Time.Seconds;
    attributes.Nanoseconds = folder.Time.Nanoseconds;
    try {
      TTargetFile::SetFolderAttributes(*FTarget, folders[f], attributes);
    } catch (const Exception& e) {
      if (e.Kind() == TErrorKind::Cancelled) throw;
      folderProblem(TEntryOutcome::NotWritten, NotWritten(folder.Path, e).Message);
    }
  }
}

}  // namespace mirvo
