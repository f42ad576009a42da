// An ordered list of strings, the shape in which file lists travel through the system.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "platform/exception.h"

namespace mirvo {

// Keeps the strings in order in a vector and indexes them with int; indexing and Delete check the
// index and throw an Exception instead of reaching past the end, while begin and end hand out the
// vector's own const iterators for range-for loops.
class TStringList {
 public:
  TStringList() = default;
  TStringList(std::initializer_list<std::string> items) : FItems(items) {}
  explicit TStringList(std::vector<std::string> items) : FItems(std::move(items)) {}

  int Count() const { return static_cast<int>(FItems.size()); }
  bool Empty() const { return FItems.empty(); }
  void Add(std::string item) { FItems.push_back(std::move(item)); }
  void AddStrings(const TStringList& other) {
    FItems.insert(FItems.end(), other.FItems.begin(), other.FItems.end());
  }
  void Delete(int index) {
    CheckIndex(index);
    FItems.erase(FItems.begin() + index);
  }
  void Clear() { FItems.clear(); }
  const std::string& operator[](int index) const {
    CheckIndex(index);
    return FItems[static_cast<std::size_t>(index)];
  }
  std::string& operator[](int index) {
    CheckIndex(index);
    return FItems[static_cast<std::size_t>(index)];
  }
  const std::vector<std::string>& Items() const { return FItems; }
  auto begin() const { return FItems.begin(); }
  auto end() const { return FItems.end(); }
  // The defaulted comparison compares FItems element by element, so two lists with the same
  // strings in another order are not equal.
  bool operator==(const TStringList&) const = default;

 private:
  // The negative test comes before the cast so it is explicit; for a list of 3 items, index 3 or
  // -1 throws "List index out of bounds (3)" or "(-1)".
  void CheckIndex(int index) const {
    if (index < 0 || static_cast<std::size_t>(index) >= FItems.size())
      throw Exception("List index out of bounds (" + std::to_string(index) + ")");
  }
  std::vector<std::string> FItems;
};

}  // namespace mirvo
