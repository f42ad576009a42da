// Where a Windows program (a PE image) keeps what Authenticode leaves out of its own hash: the
// checksum field of the optional header, the certificate-table entry of the data directories
// (the "security directory") and the certificate table itself, which signing appends at the
// file's end. Signing with Authenticode changes exactly these bytes (and may add up to 7 zero
// bytes before the table to align it), so whatever else is signed over the rest of the file
// survives it.
//
// The file is read through a TStream and treated as hostile: every offset is checked against the
// file's size before it is read, and a file that is not a well-formed PE image is reported as not
// one rather than guessed at. Pure: no OS headers.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/stream.h"

namespace mirvo {

// A half-open range of file offsets, [Start, End).
struct TByteRange {
  int64_t Start = 0;
  int64_t End = 0;
  bool operator==(const TByteRange&) const = default;
};

struct TAuthenticodeLayout {
  // False when the file is not a PE image ("MZ", a PE header inside the file, an optional header
  // of the PE32 or PE32+ kind that holds the certificate-table entry); every other field is then 0.
  bool PortableExecutable = false;
  bool Pe32Plus = false;
  int64_t FileSize = 0;
  // The 4-byte CheckSum field of the optional header.
  int64_t ChecksumOffset = 0;
  // The 8-byte certificate-table entry: a file offset and a length, both 32-bit little-endian.
  int64_t CertificateEntryOffset = 0;
  // What the entry says, as it says it (0 and 0 when unsigned).
  int64_t CertificateTableOffset = 0;
  int64_t CertificateTableSize = 0;
  // True when the entry names a table of at least 8 bytes that lies behind the headers and ends
  // exactly at the file's end, as Authenticode lays it out (the archive reader looks for an
  // installer's archive before such a table). False for an unsigned file,
  // and for an entry that names anything else (then the table is not trusted to exist: see
  // HashEnd).
  bool CertificateTableEndsFile = false;
  // Where the hashed bytes end: the certificate table's start when CertificateTableEndsFile, else
  // the file's size.
  int64_t HashEnd = 0;
};

// Reads the layout of the PE image that stream holds (any position; the position is left where
// reads put it). Throws only when a read fails; a file too short or malformed to be a PE image
// gives PortableExecutable false.
TAuthenticodeLayout ReadAuthenticodeLayout(TStream& stream);

// The byte ranges of [0, end) that Authenticode's hash covers, in file order: everything but the
// checksum field and the certificate-table entry. Pass layout.HashEnd for the file as it stands.
// An unsigned file whose HashEnd is not a multiple of 8 is hashed by signing tools as if followed
// by the zero bytes that will align its table (see AuthenticodePadding); they are not a range of
// the file. For a layout that is not a PE image, the one range [0, end).
std::vector<TByteRange> AuthenticodeRanges(const TAuthenticodeLayout& layout, int64_t end);

// The zero bytes a signing tool places between the hashed bytes and the certificate table (and,
// for an unsigned file, hashes as if present): 0 to 7, so that the table starts 8-aligned.
int64_t AuthenticodePadding(int64_t hashEnd);

}  // namespace mirvo
