// Rebuilding a Windows stub's resources; see peresources.h.
//
// The resource section is a tree of three levels (type, name, language) of directory tables, each
// a 16-byte header and 8-byte entries (named entries first, then numbered ones, each group in
// ascending order), whose leaves are 16-byte data entries giving the RVA, size and code page of
// the data. Offsets inside the tree are from the section's start; the data's are RVAs. The tree
// read from the stub is bounded at every step by the section's size, so a broken stub is refused
// rather than read past.
#include "app/core/peresources.h"

#include <algorithm>
#include <map>
#include <set>

#include "platform/exception.h"

namespace mirvo {

namespace {

// These are the standard Windows resource type numbers that the loader and resource tools look up.
constexpr uint16_t RtIcon = 3;
constexpr uint16_t RtGroupIcon = 14;
constexpr uint16_t RtVersion = 16;
constexpr uint16_t RtManifest = 24;
constexpr uint16_t ManifestId = 1;     // the manifest the loader uses for a program
constexpr uint16_t VersionInfoId = 1;
constexpr uint16_t ProgramIconId = 1;  // the icon group that Explorer and the installer's window show
// Every resource this code adds or replaces is stored under the neutral language.
constexpr uint16_t LanguageNeutral = 0;
// Language 0x0409 and code page 1200 (0x04B0) together make up the string table key "040904b0" and
// the Translation value in EncodeVersionInfo.
constexpr uint16_t LanguageUsEnglish = 0x0409;
constexpr uint16_t CodePageUnicode = 1200;
constexpr size_t MaxVersionTextLength = 1024;

// These are indices into the optional header's data directory array: 2 is the resource table and 4
// is the certificate table.
constexpr size_t ResourceDirectoryIndex = 2;
constexpr size_t SecurityDirectoryIndex = 4;
// This is the section-characteristics flag for initialized data, which decides whether
// SizeOfInitializedData is adjusted.
constexpr uint32_t SectionHoldsInitializedData = 0x40;

// Stores the value little-endian. The caller must make sure at + 1 lies inside bytes.
void PutWord(std::string& bytes, size_t at, uint16_t value) {
  bytes[at] = static_cast<char>(value & 0xFF);
  bytes[at + 1] = static_cast<char>(value >> 8);
}
// Writes the low word first, which gives a little-endian 32-bit value.
void PutDword(std::string& bytes, size_t at, uint32_t value) {
  PutWord(bytes, at, static_cast<uint16_t>(value & 0xFFFF));
  PutWord(bytes, at + 2, static_cast<uint16_t>(value >> 16));
}
void AppendWord(std::string& bytes, uint16_t value) {
  bytes.append(2, '\0');
  PutWord(bytes, bytes.size() - 2, value);
}
void AppendDword(std::string& bytes, uint32_t value) {
  bytes.append(4, '\0');
  PutDword(bytes, bytes.size() - 4, value);
}
// Writes each UTF-16 code unit little-endian with no terminator; callers append the NUL themselves
// where one is needed.
void AppendUtf16(std::string& bytes, const std::u16string& text) {
  for (char16_t unit : text) AppendWord(bytes, static_cast<uint16_t>(unit));
}
// Appends zero bytes; it does nothing when the size is already a multiple of alignment.
void PadTo(std::string& bytes, size_t alignment) {
  while (bytes.size() % alignment != 0) bytes.push_back('\0');
}
// Rounds up to a multiple of alignment, which must be nonzero. For example, 0x1234 with alignment
// 0x200 gives 0x1433 / 0x200 = 0xA, and 0xA * 0x200 = 0x1400. The result is truncated to 32 bits.
uint32_t AlignUp(uint64_t value, uint32_t alignment) {
  return static_cast<uint32_t>((value + alignment - 1) / alignment * alignment);
}

// The parts of a PE image's headers that the rebuild reads and changes.
struct TPeLayout {
  // Every field holds a file offset or a value taken from the PE headers. ReadPeLayout fills them,
  // and each field is valid only after it returns true.
  size_t OptionalHeader = 0;
  size_t DataDirectories = 0;
  uint32_t DirectoryCount = 0;
  size_t SectionTable = 0;
  uint16_t SectionCount = 0;
  uint32_t SectionAlignment = 0;
  uint32_t FileAlignment = 0;
  // The field offsets are the same in PE32 and PE32+. Each data directory entry is 8 bytes (RVA,
  // size) and each section header is 40 bytes.
  size_t ChecksumOffset() const { return OptionalHeader + 64; }
  size_t SizeOfImageOffset() const { return OptionalHeader + 56; }
  size_t SizeOfInitializedDataOffset() const { return OptionalHeader + 8; }
  size_t Directory(size_t index) const { return DataDirectories + index * 8; }
  size_t Section(size_t index) const { return SectionTable + index * 40; }
};

// Reads the header of a PE image from its first bytes; why is told what is wrong.
bool ReadPeLayout(std::string_view image, TPeLayout& layout, std::string& why) {
  // Sixty-four bytes cover the DOS header, including the PE header's offset stored at byte 60.
  if (image.size() < 64 || image.substr(0, 2) != "MZ") {
    why = "it is not a Windows program (no MZ header)";
    return false;
  }
  const uint32_t peOffset = Dword(image, 60);
  // The signature (4 bytes) and the COFF header (20 bytes) must fit. peOffset is compared first,
  // so the subtraction cannot wrap.
  if (peOffset > image.size() || image.size() - peOffset < 24 || image.substr(peOffset, 4) != std::string_view("PE\0\0", 4)) {
    why = "it is not a Windows program (no PE header)";
    return false;
  }
  const size_t coff = peOffset + 4;
  // NumberOfSections is at COFF+2 and SizeOfOptionalHeader is at COFF+16. The optional header
  // follows the 20-byte COFF header.
  layout.SectionCount = Word(image, coff + 2);
  const uint16_t optionalSize = Word(image, coff + 16);
  layout.OptionalHeader = coff + 20;
  // At least 96 bytes are required, which covers every field read here for PE32 (its directory
  // count ends at 96). PE32+ needs 112 bytes, which is checked below.
  if (image.size() - layout.OptionalHeader < optionalSize || optionalSize < 96) {
    why = "its PE header is cut short";
    return false;
  }
  const uint16_t magic = Word(image, layout.OptionalHeader);
  size_t directoryCountOffset = 0;
  // The magic number 0x10b marks PE32 and 0x20b marks PE32+. PE32+ has wider fields, which push
  // NumberOfRvaAndSizes 16 bytes further along.
  if (magic == 0x10b) directoryCountOffset = 92;
  else if (magic == 0x20b) directoryCountOffset = 108;
  else {
    why = "its optional header is neither PE32 nor PE32+";
    return false;
  }
  if (optionalSize < directoryCountOffset + 4) {
    why = "its PE header is cut short";
    return false;
  }
  layout.DirectoryCount = Dword(image, layout.OptionalHeader + directoryCountOffset);
  layout.DataDirectories = layout.OptionalHeader + directoryCountOffset + 4;
  // The count is capped at 16 before it is multiplied, and every directory entry must lie inside
  // the optional header.
  if (layout.DirectoryCount > 16 || layout.DataDirectories + layout.DirectoryCount * 8 > layout.OptionalHeader + optionalSize) {
    why = "its data directories do not fit its optional header";
    return false;
  }
  layout.SectionTable = layout.OptionalHeader + optionalSize;
  // Dividing instead of multiplying the count by 40 keeps the check from overflowing. SectionTable
  // is within the image because of the earlier size check.
  if ((image.size() - layout.SectionTable) / 40 < layout.SectionCount) {
    why = "its section table is cut short";
    return false;
  }
  layout.SectionAlignment = Dword(image, layout.OptionalHeader + 32);
  layout.FileAlignment = Dword(image, layout.OptionalHeader + 36);
  // Zero is excluded as well, so AlignUp with these alignments never divides by zero.
  auto powerOfTwo = [](uint32_t value) { return value != 0 && (value & (value - 1)) == 0; };
  if (!powerOfTwo(layout.FileAlignment) || !powerOfTwo(layout.SectionAlignment)) {
    why = "its alignments are not powers of two";
    return false;
  }
  return true;
}

// A resource type, name or language key: a number, or a name in UTF-16.
struct TResourceKey {
  bool Named = false;
  uint16_t Id = 0;
  std::u16string Name;
  // Named keys come first, in the order of their code units; numbers after them, ascending.
  bool operator<(const TResourceKey& other) const {
    // A named key sorts before a numbered one, and names compare code unit by code unit. For
    // example, the name "B" comes before id 1, and id 3 comes before id 14. Iterating a map in
    // this order therefore gives the order that the section's tables require.
    if (Named != other.Named) return Named;
    return Named ? Name < other.Name : Id < other.Id;
  }
  // True only for a numbered key with this id; a named key never matches.
  bool Is(uint16_t id) const { return !Named && Id == id; }
};

TResourceKey IdKey(uint16_t id) { return TResourceKey{false, id, {}}; }

// Holds the raw bytes of one leaf and the code page recorded in its data entry.
struct TResourceData {
  std::string Data;
  uint32_t CodePage = 0;
};

// type -> name -> language -> data: the tree as the section lays it out.
using TResourceTree = std::map<TResourceKey, std::map<TResourceKey, std::map<uint16_t, TResourceData>>>;

// Walks the three levels of the stub's resource section. Every offset is checked against the
// section's size, and every table may be visited only once.
class TResourceReader {
 public:
  // The reader keeps a view of the section and a reference to stubName, so both must outlive it.
  TResourceReader(std::string_view section, uint32_t sectionRva, const std::string& stubName)
      : FSection(section), FRva(sectionRva), FStubName(stubName) {}

  // Entries at the type and name levels must point to subdirectories, and entries at the language
  // level must point to data entries. If the same language appears twice under one name, the later
  // one overwrites the earlier.
  TResourceTree Read() {
    TResourceTree tree;
    for (const auto& [type, typeAt] : Directory(0))
      for (const auto& [name, nameAt] : Directory(Subdirectory(typeAt)))
        for (const auto& [language, dataAt] : Directory(Subdirectory(nameAt))) {
          if (language.Named) Fail("a language given by name");
          if (dataAt & 0x80000000u) Fail("a fourth level");
          tree[type][name][language.Id] = Data(dataAt);
        }
    return tree;
  }

 private:
  [[noreturn]] void Fail(const std::string& what) const {
    throw Exception("The installer stub " + FStubName + " has a damaged resource section (" + what + ")", TErrorKind::Usage);
  }
  // Checks that [at, at + size) lies inside the section. at is tested first so the subtraction
  // cannot wrap. For example, with a 100-byte section, at 96 and size 8 fail because 8 > 4.
  void Need(uint64_t at, uint64_t size) const {
    if (at > FSection.size() || size > FSection.size() - at) Fail("an offset past its end");
  }
  // The high bit marks a subdirectory; the low 31 bits are its offset from the section's start.
  uint32_t Subdirectory(uint32_t offset) const {
    if (!(offset & 0x80000000u)) Fail("data where a directory belongs");
    return offset & 0x7FFFFFFFu;
  }
  std::vector<std::pair<TResourceKey, uint32_t>> Directory(uint32_t at) {
    // A table reached a second time, whether through a cycle or a shared subtree, fails here
    // instead of being walked forever.
    if (!FVisited.insert(at).second) Fail("a directory reached twice");
    Need(at, 16);
    // Bytes 12 and 14 of the header hold the named and numbered entry counts. They are added as
    // 32-bit values, so the sum (at most 131070) does not wrap.
    const uint32_t count = uint32_t{Word(FSection, at + 12)} + Word(FSection, at + 14);
    Need(at + 16, uint64_t{count} * 8);
    std::vector<std::pair<TResourceKey, uint32_t>> entries;
    for (uint32_t i = 0; i < count; ++i) {
      const size_t entry = at + 16 + size_t{i} * 8;
      const uint32_t name = Dword(FSection, entry);
      TResourceKey key;
      // When the high bit is set, the name field holds the offset of a UTF-16 string, prefixed by
      // its length in code units.
      if (name & 0x80000000u) {
        const uint32_t nameAt = name & 0x7FFFFFFFu;
        Need(nameAt, 2);
        const uint16_t length = Word(FSection, nameAt);
        Need(nameAt + 2, uint64_t{length} * 2);
        key.Named = true;
        for (uint16_t c = 0; c < length; ++c) key.Name.push_back(static_cast<char16_t>(Word(FSection, nameAt + 2 + c * 2u)));
      } else {
        // A numbered key is stored in 16 bits, so larger ids are refused rather than truncated.
        if (name > 0xFFFF) Fail("a number past 65535");
        key.Id = static_cast<uint16_t>(name);
      }
      // The second dword is either a subdirectory offset or a data entry offset; Read decides
      // which one it must be.
      entries.emplace_back(std::move(key), Dword(FSection, entry + 4));
    }
    return entries;
  }
  // A data entry holds an RVA, a size and a code page. The RVA becomes a section offset by
  // subtracting the section's RVA. For example, with the section at 0x5000, data at 0x5230 with
  // size 0x40 must fit within 0x230..0x270.
  TResourceData Data(uint32_t at) const {
    Need(at, 16);
    const uint32_t rva = Dword(FSection, at), size = Dword(FSection, at + 4);
    if (rva < FRva) Fail("data outside the section");
    Need(rva - FRva, size);
    return TResourceData{std::string(FSection.substr(rva - FRva, size)), Dword(FSection, at + 8)};
  }

  std::string_view FSection;
  uint32_t FRva;
  const std::string& FStubName;
  std::set<uint32_t> FVisited;
};

// The section's bytes for tree, placed at sectionRva: every directory table, then the names, then
// the data entries, then the data, each piece of data on an 8-byte boundary.
std::string WriteResourceTree(const TResourceTree& tree, uint32_t sectionRva) {
  // Each table is a 16-byte header followed by 8 bytes per entry.
  auto directorySize = [](size_t entries) { return 16 + entries * 8; };
  // Where each part goes: first pass counts.
  size_t directories = directorySize(tree.size());
  // The first pass sizes the tables. For example, one type with one name and one language needs 24
  // + 24 + 24 = 72 bytes of tables and one 16-byte leaf.
  size_t leaves = 0;
  for (const auto& [type, names] : tree) {
    directories += directorySize(names.size());
    for (const auto& [name, languages] : names) {
      directories += directorySize(languages.size());
      leaves += languages.size();
    }
  }
  std::string names;  // length-prefixed UTF-16 names, after the directories
  std::map<std::u16string, uint32_t> nameAt;
  // Identical names are written once and share an offset. The offset counts from the section's
  // start, because names follow all the tables.
  auto nameOffset = [&](const TResourceKey& key) -> uint32_t {
    auto found = nameAt.find(key.Name);
    if (found != nameAt.end()) return found->second;
    const uint32_t at = static_cast<uint32_t>(directories + names.size());
    AppendWord(names, static_cast<uint16_t>(key.Name.size()));
    AppendUtf16(names, key.Name);
    nameAt.emplace(key.Name, at);
    return at;
  };
  // Every name is registered here, before the padding and the leaf offsets are fixed. Later calls
  // from writeEntry only look names up; a new name added after this loop would shift the leaves.
  for (const auto& [type, typeNames] : tree) {
    if (type.Named) nameOffset(type);
    for (const auto& [name, languages] : typeNames)
      if (name.Named) nameOffset(name);
  }
  PadTo(names, 8);  // the section starts aligned, and so do the data entries after the names
  // Continuing the example, with no names, the leaves start at 72 and the data at 72 + 16 = 88.
  const size_t leavesAt = directories + names.size();
  const size_t dataAt = leavesAt + leaves * 16;

  std::string section;
  std::string leafBytes;
  std::string data;
  // The root table comes first. The other tables are placed depth first in visiting order (a
  // type's name table, then each name's language table), which fills exactly the space counted
  // above.
  size_t nextDirectory = directorySize(tree.size());
  // The section grows to hold each table before it is written. The header fields other than the
  // counts stay zero.
  auto writeDirectory = [&](size_t at, size_t namedCount, size_t idCount) {
    if (section.size() < at + directorySize(namedCount + idCount)) section.resize(at + directorySize(namedCount + idCount), '\0');
    PutWord(section, at + 12, static_cast<uint16_t>(namedCount));
    PutWord(section, at + 14, static_cast<uint16_t>(idCount));
  };
  // A named key stores the high bit plus its name's offset. The target carries the high bit only
  // when it is a subdirectory.
  auto writeEntry = [&](size_t at, const TResourceKey& key, uint32_t target) {
    PutDword(section, at, key.Named ? (0x80000000u | nameOffset(key)) : key.Id);
    PutDword(section, at + 4, target);
  };
  // The map sorts named keys first, so the first "named" entries are exactly the ones that the
  // header counts as named.
  auto counts = [](const auto& map) {
    size_t named = 0;
    for (const auto& entry : map) named += entry.first.Named ? 1 : 0;
    return std::pair<size_t, size_t>{named, map.size() - named};
  };

  const auto [typeNamed, typeIds] = counts(tree);
  writeDirectory(0, typeNamed, typeIds);
  size_t typeEntry = 16;
  for (const auto& [type, typeNames] : tree) {
    const size_t namesDirectory = nextDirectory;
    nextDirectory += directorySize(typeNames.size());
    writeEntry(typeEntry, type, 0x80000000u | static_cast<uint32_t>(namesDirectory));
    typeEntry += 8;
    const auto [nameNamed, nameIds] = counts(typeNames);
    writeDirectory(namesDirectory, nameNamed, nameIds);
    size_t nameEntry = namesDirectory + 16;
    for (const auto& [name, languages] : typeNames) {
      const size_t languagesDirectory = nextDirectory;
      nextDirectory += directorySize(languages.size());
      writeEntry(nameEntry, name, 0x80000000u | static_cast<uint32_t>(languagesDirectory));
      nameEntry += 8;
      // Languages are map keys of type uint16_t, so a language table holds only numbered entries.
      writeDirectory(languagesDirectory, 0, languages.size());
      size_t languageEntry = languagesDirectory + 16;
      for (const auto& [language, resource] : languages) {
        const size_t leaf = leavesAt + leafBytes.size();
        writeEntry(languageEntry, IdKey(language), static_cast<uint32_t>(leaf));
        languageEntry += 8;
        // The data's offset in the section becomes an RVA. With the section at 0x5000 and the data
        // starting at 88 (0x58), the first resource is at 0x5058. A 5-byte resource pads to 8, so
        // the next starts at 0x5060.
        AppendDword(leafBytes, static_cast<uint32_t>(sectionRva + dataAt + data.size()));
        AppendDword(leafBytes, static_cast<uint32_t>(resource.Data.size()));
        AppendDword(leafBytes, resource.CodePage);
        AppendDword(leafBytes, 0);
        data += resource.Data;
        // The padding keeps the next piece of data on an 8-byte boundary. The last piece's padding
        // is included in the section's size.
        PadTo(data, 8);
      }
    }
  }
  // The pieces are joined in the order their offsets assumed: tables, names, leaves, data.
  section.resize(directories, '\0');
  section += names;
  section += leafBytes;
  section += data;
  return section;
}

// The RT_GROUP_ICON resource for icon's images, numbered from 1 as RT_ICON resources.
std::string IconGroup(const TIconFile& icon) {
  // The header holds a reserved zero, type 1 for icons, and the image count. Each 14-byte entry
  // names its image by id. The ids run 1..n in image order, matching the RT_ICON ids that
  // RebuildStubResources assigns.
  std::string group;
  AppendWord(group, 0);
  AppendWord(group, 1);
  AppendWord(group, static_cast<uint16_t>(icon.Images.size()));
  uint16_t id = 1;
  for (const TIconImage& image : icon.Images) {
    group.push_back(static_cast<char>(image.Width));
    group.push_back(static_cast<char>(image.Height));
    group.push_back(static_cast<char>(image.ColorCount));
    group.push_back('\0');
    AppendWord(group, image.Planes);
    AppendWord(group, image.BitCount);
    AppendDword(group, static_cast<uint32_t>(image.Data.size()));
    AppendWord(group, id++);
  }
  return group;
}

// One block of the version information: length, value length, type, key, value, children, each
// part on a 4-byte boundary. valueLength counts bytes for binary values and characters for text.
std::string VersionBlock(const std::u16string& key, const std::string& value, uint16_t valueLength, bool text,
                         const std::vector<std::string>& children) {
  // Six zero bytes reserve the three header words. They are filled in at the end, once the whole
  // block's size is known.
  std::string block(6, '\0');
  AppendUtf16(block, key);
  // The key is NUL-terminated, and the value starts on a 4-byte boundary after it.
  AppendWord(block, 0);
  PadTo(block, 4);
  block += value;
  for (const std::string& child : children) {
    PadTo(block, 4);
    block += child;
  }
  // The length covers the header, key, value and children, without padding after the last child.
  // For example, "Translation" with a 4-byte value gives 6 + 24 bytes, padded to 32, plus 4 = 36.
  PutWord(block, 0, static_cast<uint16_t>(block.size()));
  PutWord(block, 2, valueLength);
  // Type 1 marks a text value and type 0 a binary one.
  PutWord(block, 4, text ? 1 : 0);
  return block;
}

std::string VersionString(const std::u16string& key, const std::string& value, const char* what) {
  // Text that is not UTF-8, or that contains NUL, is refused here.
  const std::u16string text = Utf16FromUtf8(value, what);
  // Every block's length is 16 bits: a text this long would not fit the version information.
  if (text.size() > MaxVersionTextLength)
    throw Exception(std::string(what) + " is longer than " + std::to_string(MaxVersionTextLength) + " characters",
                    TErrorKind::Usage);
  std::string bytes;
  AppendUtf16(bytes, text);
  AppendWord(bytes, 0);
  // The value length counts characters including the terminator. For example, "1.2" gives 3 + 1 =
  // 4.
  return VersionBlock(key, bytes, static_cast<uint16_t>(text.size() + 1), true, {});
}

// Text for an XML element's content or attribute value.
std::string XmlEscaped(const std::string& text) {
  std::string escaped;
  // Escaping works byte by byte. The bytes of multibyte UTF-8 characters are never one of these
  // five, so they pass through unchanged. With all five escaped, the result fits element content
  // and attribute values in either quote style.
  for (char c : text) {
    switch (c) {
      case '&': escaped += "&amp;"; break;
      case '<': escaped += "&lt;"; break;
      case '>': escaped += "&gt;"; break;
      case '"': escaped += "&quot;"; break;
      case '\'': escaped += "&apos;"; break;
      default: escaped += c;
    }
  }
  return escaped;
}

// Replaces the value of attribute in the element that starts at elementAt; false when the element
// has no such attribute.
bool ReplaceAttribute(std::string& xml, size_t elementAt, const std::string& attribute, const std::string& value) {
  // The element's start tag ends at the first '>' after elementAt.
  const size_t end = xml.find('>', elementAt);
  // Only a space-preceded, double-quoted attribute matches. A match past the tag's end belongs to
  // a later element.
  const size_t at = xml.find(" " + attribute + "=\"", elementAt);
  if (at == std::string::npos || at > end) return false;
  // This skips the space, the name, '=' and the opening quote. The value is inserted verbatim, so
  // callers pass text that needs no escaping.
  const size_t valueAt = at + attribute.size() + 3;
  const size_t valueEnd = xml.find('"', valueAt);
  if (valueEnd == std::string::npos) return false;
  xml.replace(valueAt, valueEnd - valueAt, value);
  return true;
}

// An assembly name (letters, digits, ".", "-" and "_") made from the product's name.
std::string AssemblyName(const std::string& product) {
  std::string name;
  // Every run of other characters, including '.' and non-ASCII bytes, becomes one dot. Leading and
  // trailing dots are dropped. For example, "My App 2.0!" becomes "My.App.2.0.Setup", and a name
  // with no allowed characters becomes "Product.Setup".
  for (char c : product) {
    const bool allowed = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (allowed) name += c;
    else if (!name.empty() && name.back() != '.') name += '.';
  }
  while (!name.empty() && name.back() == '.') name.pop_back();
  return (name.empty() ? std::string("Product") : name) + ".Setup";
}

}  // namespace

std::u16string Utf16FromUtf8(std::string_view text, const std::string& what) {
  std::u16string result;
  auto refuse = [&what]() { return Exception(what + " is not UTF-8 text", TErrorKind::Usage); };
  for (size_t at = 0; at < text.size();) {
    const auto lead = static_cast<uint8_t>(text[at]);
    uint32_t code = 0;
    size_t length = 0;
    // Lead bytes C0 and C1 would always be overlong, and bytes above F4 would exceed U+10FFFF, so
    // both are refused.
    if (lead < 0x80) code = lead, length = 1;
    else if (lead >= 0xC2 && lead <= 0xDF) code = lead & 0x1F, length = 2;
    else if (lead >= 0xE0 && lead <= 0xEF) code = lead & 0x0F, length = 3;
    else if (lead >= 0xF0 && lead <= 0xF4) code = lead & 0x07, length = 4;
    else throw refuse();
    // A sequence cut short by the end of the text is refused.
    if (text.size() - at < length) throw refuse();
    for (size_t i = 1; i < length; ++i) {
      const auto next = static_cast<uint8_t>(text[at + i]);
      // Each continuation byte must have the form 10xxxxxx and adds six bits.
      if ((next & 0xC0) != 0x80) throw refuse();
      code = code << 6 | (next & 0x3F);
    }
    // These are the minimum code points for each length, used to catch overlong forms. For
    // example, E0 80 80 decodes to 0, which is below 0x800.
    const uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    // Surrogate code points and anything beyond U+10FFFF are refused.
    if (code < least[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) throw refuse();
    // NUL is refused because the version strings are NUL-terminated.
    if (code == 0) throw Exception(what + " holds a NUL character", TErrorKind::Usage);
    // A code point above U+FFFF becomes a surrogate pair. For example, U+1F600 gives 0xF600, so
    // the high unit is 0xD800 + 0x3D = 0xD83D and the low unit is 0xDC00 + 0x200 = 0xDE00.
    if (code >= 0x10000) {
      code -= 0x10000;
      result.push_back(static_cast<char16_t>(0xD800 + (code >> 10)));
      result.push_back(static_cast<char16_t>(0xDC00 + (code & 0x3FF)));
    } else {
      result.push_back(static_cast<char16_t>(code));
    }
    at += length;
  }
  return result;
}

TVersionNumber ParseVersionNumber(const std::string& text) {
  TVersionNumber version;
  // The exact text is kept for the FileVersion and ProductVersion strings.
  version.Text = text;
  auto refuse = [&text]() {
    return Exception("the product version \"" + text + "\" is not one to four numbers from 0 to 65535 separated by dots",
                     TErrorKind::Usage);
  };
  size_t part = 0, at = 0;
  while (true) {
    if (part == 4) throw refuse();
    size_t end = at;
    uint32_t value = 0;
    while (end < text.size() && text[end] >= '0' && text[end] <= '9' && end - at < 6) value = value * 10 + (text[end++] - '0');
    // An empty part is refused, which covers "", ".1", "1..2" and a trailing dot. Leading zeros
    // are accepted, so "007" reads as 7.
    if (end == at || value > 65535) throw refuse();
    // Parts not given in text keep TVersionNumber's defaults.
    version.Parts[part++] = static_cast<uint16_t>(value);
    if (end == text.size()) break;
    if (text[end] != '.') throw refuse();
    at = end + 1;
  }
  return version;
}

std::string EncodeVersionInfo(const TInstallerIdentity& identity) {
  const auto& parts = identity.Version.Parts;
  // The fixed part holds 13 dwords, 52 bytes in all.
  std::string fixed;
  AppendDword(fixed, 0xFEEF04BD);  // signature
  AppendDword(fixed, 0x00010000);  // structure version 1.0
  for (int i = 0; i < 2; ++i) {    // file version, then product version
    AppendDword(fixed, static_cast<uint32_t>(parts[0]) << 16 | parts[1]);
    AppendDword(fixed, static_cast<uint32_t>(parts[2]) << 16 | parts[3]);
  }
  AppendDword(fixed, 0x3F);     // every flag is meaningful
  AppendDword(fixed, 0);        // and none is set
  AppendDword(fixed, 0x40004);  // Windows NT, 32-bit and later
  AppendDword(fixed, 1);        // an application
  AppendDword(fixed, 0);
  AppendDword(fixed, 0);  // no date
  AppendDword(fixed, 0);

  const std::string version = identity.Version.Text;
  std::vector<std::string> strings;
  if (!identity.Company.empty()) strings.push_back(VersionString(u"CompanyName", identity.Company, "The company name"));
  strings.push_back(VersionString(u"FileDescription", identity.Description, "The description"));
  strings.push_back(VersionString(u"FileVersion", version, "The version"));
  strings.push_back(VersionString(u"InternalName", identity.InternalName, "The installer's name"));
  if (!identity.Copyright.empty())
    strings.push_back(VersionString(u"LegalCopyright", identity.Copyright, "The copyright"));
  strings.push_back(VersionString(u"OriginalFilename", identity.OriginalFilename, "The installer's name"));
  strings.push_back(VersionString(u"ProductName", identity.ProductName, "The product name"));
  strings.push_back(VersionString(u"ProductVersion", version, "The version"));

  // The table key "040904b0" combines language 0x0409 with code page 0x04B0 (1200), matching the
  // Translation entry below.
  const std::string table = VersionBlock(u"040904b0", {}, 0, true, strings);
  const std::string stringInfo = VersionBlock(u"StringFileInfo", {}, 0, true, {table});
  std::string translation;
  AppendWord(translation, LanguageUsEnglish);
  AppendWord(translation, CodePageUnicode);
  const std::string var = VersionBlock(u"Translation", translation, 4, false, {});
  const std::string varInfo = VersionBlock(u"VarFileInfo", {}, 0, true, {var});
  return VersionBlock(u"VS_VERSION_INFO", fixed, static_cast<uint16_t>(fixed.size()), false, {stringInfo, varInfo});
}

std::string PublishedManifest(const std::string& stubManifest, const TInstallerIdentity& identity) {
  // The manifest is edited as text and only the first match of each element is used. Each search
  // runs after the previous edit, so positions stay current.
  std::string manifest = stubManifest;
  auto refuse = [](const std::string& what) {
    return Exception("The installer stub's manifest has no " + what, TErrorKind::Usage);
  };
  const size_t level = manifest.find("<requestedExecutionLevel");
  if (level == std::string::npos ||
      !ReplaceAttribute(manifest, level, "level", identity.PerMachine ? "requireAdministrator" : "asInvoker"))
    throw refuse("requestedExecutionLevel");
  const size_t description = manifest.find("<description>");
  const size_t descriptionEnd = manifest.find("</description>");
  if (description == std::string::npos || descriptionEnd == std::string::npos || descriptionEnd < description)
    throw refuse("description");
  const size_t textAt = description + std::string_view("<description>").size();
  // This call only checks the description; its result is discarded. Text that is not UTF-8 or
  // contains NUL is refused before the manifest is changed.
  Utf16FromUtf8(identity.Description, "The description");
  manifest.replace(textAt, descriptionEnd - textAt, XmlEscaped(identity.Description));
  // The program's own assembly: the first identity, before any dependency's.
  const size_t assembly = manifest.find("<assemblyIdentity");
  // This also holds when there is no dependency, because find then returns npos. If the identity
  // lacks a name or version attribute, that attribute is left unchanged.
  if (assembly != std::string::npos && assembly < manifest.find("<dependency")) {
    ReplaceAttribute(manifest, assembly, "name", AssemblyName(identity.ProductName));
    const auto& parts = identity.Version.Parts;
    ReplaceAttribute(manifest, assembly, "version",
                     std::to_string(parts[0]) + "." + std::to_string(parts[1]) + "." + std::to_string(parts[2]) + "." +
                         std::to_string(parts[3]));
  }
  return manifest;
}

std::string RebuildStubResources(std::string_view stub, const TInstallerIdentity& identity, const std::string& stubName) {
  auto refuse = [&stubName](const std::string& why) {
    return Exception("The installer stub " + stubName + " cannot carry the publisher's identity: " + why, TErrorKind::Usage);
  };
  TPeLayout layout;
  std::string why;
  if (!ReadPeLayout(stub, layout, why)) throw refuse(why);
  // The security directory has the higher index, so a count above 4 means both the resource entry
  // and the certificate entry exist.
  if (layout.DirectoryCount <= SecurityDirectoryIndex) throw refuse("it has no resource directory");
  // A stub is refused when its certificate table entry has any address or size.
  if (Dword(stub, layout.Directory(SecurityDirectoryIndex)) != 0 || Dword(stub, layout.Directory(SecurityDirectoryIndex) + 4) != 0)
    throw refuse("it is signed with Authenticode already");
  const uint32_t resourceRva = Dword(stub, layout.Directory(ResourceDirectoryIndex));
  if (resourceRva == 0) throw refuse("it has no resource section");

  // The resource section, which must be the last both in memory and in the file.
  size_t resourceSection = 0;
  bool found = false;
  uint64_t lastRawEnd = 0;
  uint32_t lastRva = 0;
  // This finds the section containing the resource RVA and, across all sections, the highest RVA
  // and the furthest end of raw data. Sections with no raw data do not count toward that end.
  for (size_t i = 0; i < layout.SectionCount; ++i) {
    const size_t header = layout.Section(i);
    const uint32_t rva = Dword(stub, header + 12), virtualSize = Dword(stub, header + 8);
    const uint32_t rawSize = Dword(stub, header + 16), rawAt = Dword(stub, header + 20);
    if (rawSize != 0) lastRawEnd = std::max<uint64_t>(lastRawEnd, uint64_t{rawAt} + rawSize);
    lastRva = std::max(lastRva, rva);
    if (resourceRva >= rva && resourceRva - rva < std::max(virtualSize, rawSize)) {
      resourceSection = header;
      found = true;
    }
  }
  if (!found) throw refuse("its resource directory lies in no section");
  const uint32_t sectionRva = Dword(stub, resourceSection + 12);
  const uint32_t rawSize = Dword(stub, resourceSection + 16), rawAt = Dword(stub, resourceSection + 20);
  // The resources must start their section, because the whole section is replaced.
  if (resourceRva != sectionRva) throw refuse("its resources do not start their section");
  // Being last both in memory and in the file lets the section grow without moving any other
  // section or RVA.
  if (sectionRva != lastRva || uint64_t{rawAt} + rawSize != lastRawEnd)
    throw refuse("its resource section is not its last section");
  if (lastRawEnd > stub.size()) throw refuse("it is cut short");
  // OptionalHeader - 20 is the start of the COFF header, and PointerToSymbolTable is at +8 from
  // there. A symbol table at or after the resources would be overwritten or moved.
  const uint32_t symbols = Dword(stub, layout.OptionalHeader - 20 + 8);
  if (symbols != 0 && symbols >= rawAt) throw refuse("it holds a symbol table after its resources");

  const uint32_t virtualSize = Dword(stub, resourceSection + 8);
  // Bytes past the virtual size are file padding, not resources. For example, a raw size of 0x600
  // with a virtual size of 0x5A8 reads 0x5A8 bytes; a virtual size of 0 means the raw size is
  // used.
  TResourceReader reader(stub.substr(rawAt, std::min(rawSize, virtualSize == 0 ? rawSize : virtualSize)), sectionRva, stubName);
  TResourceTree tree = reader.Read();

  // The manifest, adjusted, in place of the stub's.
  const auto manifests = tree.find(IdKey(RtManifest));
  if (manifests == tree.end() || !manifests->second.contains(IdKey(ManifestId)) ||
      manifests->second.at(IdKey(ManifestId)).empty())
    throw refuse("it has no manifest");
  auto& manifestLanguages = manifests->second.at(IdKey(ManifestId));
  // The lowest language id of manifest 1 serves as the template, and every language of it is
  // replaced by one neutral entry.
  const std::string manifest = PublishedManifest(manifestLanguages.begin()->second.Data, identity);
  manifestLanguages.clear();
  manifestLanguages[LanguageNeutral] = TResourceData{manifest, 0};

  // The version information, the publisher's only.
  tree.erase(IdKey(RtVersion));
  tree[IdKey(RtVersion)][IdKey(VersionInfoId)][LanguageNeutral] = TResourceData{EncodeVersionInfo(identity), 0};

  // The icon: every image of the file, byte for byte, and its group as the program's icon.
  if (!identity.Icon.Images.empty()) {
    if (identity.Icon.Images.size() > 0xFFFF) throw refuse("the icon has too many images");
    tree.erase(IdKey(RtIcon));
    tree.erase(IdKey(RtGroupIcon));
    uint16_t id = 1;
    for (const TIconImage& image : identity.Icon.Images)
      tree[IdKey(RtIcon)][IdKey(id++)][LanguageNeutral] = TResourceData{image.Data, 0};
    tree[IdKey(RtGroupIcon)][IdKey(ProgramIconId)][LanguageNeutral] = TResourceData{IconGroup(identity.Icon), 0};
  }

  // The tree is written at the same RVA, so the resource directory's address stays valid.
  const std::string section = WriteResourceTree(tree, sectionRva);
  const uint32_t newRawSize = AlignUp(section.size(), layout.FileAlignment);
  // The headers and every earlier section are copied unchanged, and the new section is zero-padded
  // to the file alignment.
  std::string image(stub.substr(0, rawAt));
  image += section;
  image.resize(rawAt + size_t{newRawSize}, '\0');
  // What follows the image (the stub's trailer) stays; a linker pads the last section to the file
  // alignment without counting the padding in its size, and that padding is the new section's now.
  size_t imageEnd = rawAt + size_t{rawSize};
  // If the bytes between the old raw end and the next alignment boundary are all zero, they are
  // treated as padding and not copied. For example, an end of 0x5A10 with alignment 0x200 is
  // checked up to 0x5C00.
  const size_t paddedEnd = std::min<size_t>(stub.size(), AlignUp(imageEnd, layout.FileAlignment));
  if (stub.substr(imageEnd, paddedEnd - imageEnd).find_first_not_of('\0') == std::string_view::npos) imageEnd = paddedEnd;
  image += stub.substr(imageEnd);

  // VirtualSize is the exact length and SizeOfRawData is the aligned length. The directory's size
  // equals the section's size because the tree starts the section.
  PutDword(image, resourceSection + 8, static_cast<uint32_t>(section.size()));
  PutDword(image, resourceSection + 16, newRawSize);
  PutDword(image, layout.Directory(ResourceDirectoryIndex) + 4, static_cast<uint32_t>(section.size()));
  // This is valid because the section is last in memory. For example, RVA 0x6000 with size 0x1234
  // and section alignment 0x1000 gives 0x8000.
  PutDword(image, layout.SizeOfImageOffset(), AlignUp(uint64_t{sectionRva} + section.size(), layout.SectionAlignment));
  if (Dword(stub, resourceSection + 36) & SectionHoldsInitializedData) {
    const uint32_t initialized = Dword(stub, layout.SizeOfInitializedDataOffset());
    // The old aligned raw size is replaced by the new one in the total.
    PutDword(image, layout.SizeOfInitializedDataOffset(), initialized - AlignUp(rawSize, layout.FileAlignment) + newRawSize);
  }
  // The checksum comes last because it covers every byte, including the header fields changed
  // above. The stream keeps the image's size, so it reads back into the same buffer.
  TMemoryStream checked;
  checked.WriteBuffer(image.data(), static_cast<int64_t>(image.size()));
  UpdatePeChecksum(checked);
  checked.SetPosition(0);
  checked.ReadBuffer(image.data(), static_cast<int64_t>(image.size()));
  return image;
}

uint32_t PeChecksum(TStream& file, int64_t& checksumOffset) {
  const int64_t size = file.Size();
  // Headers are read from the first 4096 bytes only; an image whose section table lies beyond them
  // is refused.
  std::string head(static_cast<size_t>(std::min<int64_t>(size, 4096)), '\0');
  file.ReadAt(0, head.data(), static_cast<int64_t>(head.size()));
  TPeLayout layout;
  std::string why;
  if (!ReadPeLayout(head, layout, why)) throw Exception("Not a Windows program: " + why, TErrorKind::Usage);
  checksumOffset = static_cast<int64_t>(layout.ChecksumOffset());

  uint64_t sum = 0;
  // The block size is even, so 16-bit words never straddle blocks; only the final block can have
  // an odd count.
  std::string block(1 << 16, '\0');
  for (int64_t at = 0; at < size;) {
    const int64_t count = std::min<int64_t>(size - at, static_cast<int64_t>(block.size()));
    file.ReadAt(at, block.data(), count);
    // The field itself counts as zero.
    for (int64_t i = 0; i < 4; ++i)
      if (at + count > checksumOffset + i && checksumOffset + i >= at) block[static_cast<size_t>(checksumOffset + i - at)] = 0;
    // An odd count is always below the block's size, so block[count] exists and becomes the
    // missing high byte.
    if (count % 2 != 0) block[static_cast<size_t>(count)] = 0;  // an odd last byte is padded
    for (int64_t i = 0; i < count; i += 2) {
      // Little-endian 16-bit words are summed, with each carry folded back into the low 16 bits.
      sum += static_cast<uint8_t>(block[static_cast<size_t>(i)]) | static_cast<uint8_t>(block[static_cast<size_t>(i) + 1]) << 8;
      sum = (sum & 0xFFFF) + (sum >> 16);
    }
    at += count;
  }
  sum = (sum & 0xFFFF) + (sum >> 16);
  // After a final fold, the file's length is added, as the PE checksum requires. The sum is
  // truncated to 32 bits.
  return static_cast<uint32_t>(sum + static_cast<uint64_t>(size));
}

void UpdatePeChecksum(TStream& file) {
  int64_t offset = 0;
  const uint32_t checksum = PeChecksum(file, offset);
  std::string field(4, '\0');
  PutDword(field, 0, checksum);
  // The checksum is written little-endian into the field, and the stream is left positioned at its
  // end.
  file.SetPosition(offset);
  file.WriteBuffer(field.data(), 4);
  file.Seek(0, TSeekOrigin::End);
}

}  // namespace mirvo
