// Test helpers: each test gets a fresh temporary folder of its own, removed afterwards, and
// shortcuts to write and read whole files.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/paths.h"

namespace mirvo::testing {

using TBytes = std::vector<uint8_t>;

inline void WriteBytes(const std::string& path, const TBytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(out.good()) << path;
}

inline void WriteText(const std::string& path, const std::string& text) {
  WriteBytes(path, TBytes(text.begin(), text.end()));
}

// Each line followed by CR LF, as INI text is written.
inline std::string CrLf(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) text += line + "\r\n";
  return text;
}

inline TBytes ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return TBytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::string ReadText(const std::string& path) {
  TBytes bytes = ReadBytes(path);
  return std::string(bytes.begin(), bytes.end());
}

// The parts one after another.
inline TBytes Concatenate(std::initializer_list<TBytes> parts) {
  TBytes bytes;
  for (const TBytes& part : parts) bytes.insert(bytes.end(), part.begin(), part.end());
  return bytes;
}

// Deterministic pseudo-random bytes (incompressible).
inline TBytes RandomBytes(size_t length, uint32_t seed = 1) {
  std::mt19937 rng(seed);
  TBytes bytes(length);
  for (auto& b : bytes) b = static_cast<uint8_t>(rng());
  return bytes;
}

// Compressible text-like bytes.
inline TBytes TextBytes(size_t length, uint32_t seed = 1) {
  static const char* words[] = {"alpha ", "beta ", "gamma ", "delta\n", "install ", "maker ", "zlib "};
  std::mt19937 rng(seed);
  TBytes bytes;
  bytes.reserve(length);
  while (bytes.size() < length) {
    const char* w = words[rng() % 7];
    for (const char* p = w; *p && bytes.size() < length; ++p) bytes.push_back(static_cast<uint8_t>(*p));
  }
  return bytes;
}

// Every path below root (relative, "/"-separated; folders end in "/"), links not followed.
inline void ListTree(const std::string& root, const std::string& prefix, std::set<std::string>& out) {
  std::vector<TDirectoryEntry> entries;
  ListDirectory(root, entries);
  for (const auto& entry : entries) {
    if (entry.Name == "." || entry.Name == "..") continue;
    if (entry.IsDirectory) {
      out.insert(prefix + entry.Name + "/");
      ListTree(root + "/" + entry.Name, prefix + entry.Name + "/", out);
    } else {
      out.insert(prefix + entry.Name);
    }
  }
}
inline std::set<std::string> Tree(const std::string& root) {
  std::set<std::string> out;
  ListTree(root, "", out);
  return out;
}

// Fixture: a fresh temporary folder per test; TMPDIR points into it so work files land there too.
class TempDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FSavedTmp = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "";
    FHadTmp = std::getenv("TMPDIR") != nullptr;
    Root = CreatePrivateDirectory(GetTempDirectory(), "mirvo-test-");
    Tmp = Root + "/tmp";
    ASSERT_TRUE(CreateDirectory(Tmp));
    setenv("TMPDIR", Tmp.c_str(), 1);
  }
  void TearDown() override {
    if (FHadTmp) setenv("TMPDIR", FSavedTmp.c_str(), 1); else unsetenv("TMPDIR");
    RemoveTree(Root);
  }
  std::string Path(const std::string& name) const { return Root + "/" + name; }
  // Names in the work-file folder (TMPDIR) other than "." and "..".
  std::vector<std::string> TmpEntries() const {
    std::vector<TDirectoryEntry> entries;
    std::vector<std::string> names;
    ListDirectory(Tmp, entries);
    for (auto& e : entries) if (e.Name != "." && e.Name != "..") names.push_back(e.Name);
    return names;
  }

  std::string Root;
  std::string Tmp;

 private:
  std::string FSavedTmp;
  bool FHadTmp = false;
};

}  // namespace mirvo::testing
