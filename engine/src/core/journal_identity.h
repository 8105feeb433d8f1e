// How a commit's journal tells a file: what it records of each file it
// replaces and of each staged file, and how a recovery compares a file with
// that record, from any client of a share and after a remount.
//
// Device and inode numbers name a file only on a local disk: a FUSE daemon
// makes its own (sshfs numbers them per mount), a network file system's
// device number is this machine's, and another client sees others.  So a
// description records them only where the file system keeps them stable
// (share_view.h), and they are compared only where both the record has them
// and the file system it is read through keeps them.  What every client
// sees alike is compared always: the size, the modification time and the
// CRC-32 of the file's first 4 KB.  Times compare at the coarser of the two
// resolutions: sshfs shows whole seconds, SMB 100 ns units, a local disk
// nanoseconds, of the same time.
//
// Contract:
//  - Recorded(st, head_crc, stable): the description of a file with that
//    Stat and head checksum (device and inode 0 unless `stable`).
//  - SameFile(st, head_crc, was, stable): whether such a file is the one
//    `was` describes.
//  - SameTime(a, b): whether two modification times (nanoseconds) are one
//    time, told at the coarser resolution of the two.
//  - Describe(d, name, stable): the description of the entry `name` of `d`
//    (present = false when there is none); StillIs: whether the entry is
//    still the file a description records (or still absent).
//  - DescriptionText / ParseDescription: a description as one line of text
//    ("-" for an absent file) and back; false for text that is not one.
//  - Crc32 (zlib's CRC-32, the common reflected polynomial) and Hex32 (eight
//    lower-case hex digits), for journals and manifests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/filesystem.h"

namespace engine::core {

struct FileDescription;

FileDescription Recorded(const FileStat& st, uint32_t head_crc, bool stable);
bool SameFile(const FileStat& st, uint32_t head_crc, const FileDescription& was, bool stable);
bool SameTime(int64_t a_ns, int64_t b_ns);

FileDescription Describe(Directory& d, const std::string& name, bool stable);
bool StillIs(Directory& d, const std::string& name, const FileDescription& was, bool stable);
std::string DescriptionText(const FileDescription& d);
bool ParseDescription(const std::string& text, FileDescription* out);

uint32_t Crc32(const void* data, size_t n);
uint32_t Crc32(const std::string& s);
std::string Hex32(uint32_t v);
// The fields of a journal or manifest line, apart by tabs.
std::vector<std::string> SplitTabs(const std::string& s);

}  // namespace engine::core
