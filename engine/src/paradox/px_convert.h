// Converting a Paradox table's text into another code page: the pieces the
// table driver's ConvertCodepage puts together (px_table.cpp).
//
// Contract:
//  - ConvertedHeader gives the header bytes of a .DB, .X or .XG file with its
//    code page field (0x6A) naming `number` and its field names (and an
//    .XG's index name) converted where they lie.  A name whose bytes would
//    change in length is a problem: the header keeps the names one after
//    another, with what follows them at offsets of its own.
//  - RecordConverter converts one record in place: each alpha field (its
//    bytes up to the first NUL, NUL-padded again; one that no longer fits
//    is a problem) and each memo field (the value in the record's leader
//    and in the blob file, where `mb_out`, a copy of the blob file, takes
//    the converted bytes at the same place; a memo whose length would
//    change is a problem, as the copy keeps every blob where it is).
//    Binary, formatted-memo, OLE and graphic fields keep their bytes.  With
//    no `mb_out` (a dry run) nothing is written but the record.  A
//    protected table's blocks and blob file stay scrambled (px_scramble.h).  A blob
//    pointer that leads nowhere is an Error, as for reading.  Convert says
//    whether the record's text changed; the report counts values and memos.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/text_conversion.h"
#include "engine/filesystem.h"
#include "paradox/px_format.h"

namespace engine::paradox {

// `count_names`: count converted names in the report (the table's own
// header; an index file's repeats some of them).
std::vector<uint8_t> ConvertedHeader(const Header& h, int number, core::TextConversion& c,
                                     bool count_names);

class RecordConverter {
 public:
  // `names`: the fields' names as text, for messages.  `mb` (the blob file
  // as the table reads it: unscrambled) may be null (no blob file);
  // `mb_out` is a copy of the file as stored, scrambled under `mb_key`
  // when that is not 0.
  RecordConverter(const Header& h, const std::vector<std::string>& names, File* mb,
                  std::string mb_path, File* mb_out, uint32_t mb_key, core::TextConversion& c)
      : h_(h),
        names_(names),
        mb_(mb),
        mb_path_(std::move(mb_path)),
        mb_out_(mb_out),
        mb_key_(mb_key),
        c_(c) {}
  bool Convert(int64_t recno, uint8_t* rec);

 private:
  bool Alpha(int64_t recno, size_t field, uint8_t* p);
  bool Memo(int64_t recno, size_t field, uint8_t* p);
  // Writes `bytes` at `at` into the copy of the blob file, through the
  // scrambled pieces that hold them where it is scrambled.
  void PatchBlob(uint64_t at, const std::string& bytes);

  const Header& h_;
  const std::vector<std::string>& names_;
  File* mb_;
  std::string mb_path_;
  File* mb_out_;
  uint32_t mb_key_;
  core::TextConversion& c_;
};

// The key fields of a record (its first `h.key_fields`) converted in place
// as RecordConverter converts them, for a look at their order: what does
// not convert is left for that conversion to report.
void ConvertKeyFields(const Header& h, const core::Transcoder& tc, uint8_t* rec);

// Converts the records of the table file `file` (laid out as `h`), block
// by block along its chain, counting records whose text changed.  With
// `out`, that file becomes a copy of the table with `header` and the
// converted blocks.
void ConvertTableBlocks(File& file, const Header& h, const std::string& path,
                        const std::vector<uint8_t>& header, RecordConverter& conv,
                        ConvertReport& rep, File* out);

// A scratch file (core/scratch.h, in `chosen` as it says) that goes with
// this object.
class ScratchCopy {
 public:
  ScratchCopy(FileSystem& fs, const std::string& chosen);
  ~ScratchCopy();
  ScratchCopy(const ScratchCopy&) = delete;
  ScratchCopy& operator=(const ScratchCopy&) = delete;
  File& file() { return *file_; }

 private:
  FileSystem& fs_;
  std::string left_;  // a name the file system kept, removed at the end
  std::unique_ptr<File> file_;
};

}  // namespace engine::paradox
