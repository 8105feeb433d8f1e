// What a sort knows of the keys it sorts, and the stream it hands them out
// as.  The sort itself is format-neutral: it orders fixed-length keys by
// their bytes; an index format says, through these, how long its keys are
// in sort form and how a sorted key becomes the key it stores.
//
// Contract:
//  - KeyForm: `sort_bytes` is the length of every key in sort form;
//    `stored`, where set, turns `len` bytes of a sort key into the stored
//    key (appended to nothing: *out is replaced); unset, a key is stored as
//    it sorts.  `stored` is called from several threads at once and must
//    keep no state.
//  - KeyStream: one tag's keys in their final order, already in stored
//    form; Next gives false at the end.
//  - RecordScan: the records a rebuild or check reads.  Calling it calls
//    fn(recno 1-based, record bytes incl. delete flag) for every record in
//    file order; fn returns false to stop.  `read`, when set, reads the n
//    records from the 0-based index `first` on, as the file lays them out,
//    into `out` (n times the record size), throwing as the walk does where
//    they end early: with it a build on several threads reads its parts of
//    the table side by side.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <type_traits>
#include <utility>

namespace engine::sort {

struct KeyForm {
  using StoredFn = std::function<void(const uint8_t* sort, size_t len, std::string* out)>;
  size_t sort_bytes = 0;
  StoredFn stored;

  // The stored form of `len` bytes of a sort key into *out.
  void StoredInto(const uint8_t* sort, size_t len, std::string* out) const {
    if (stored)
      stored(sort, len, out);
    else
      out->assign(reinterpret_cast<const char*>(sort), len);
  }
};

class KeyStream {
 public:
  virtual ~KeyStream() = default;
  virtual uint64_t Count() const = 0;
  virtual bool Next(std::string* stored, int64_t* recno) = 0;
};

struct RecordScan {
  using RecordFn = std::function<bool(int64_t, const uint8_t*)>;
  using Reader = std::function<void(int64_t first, int64_t n, uint8_t* out)>;
  std::function<void(const RecordFn&)> walk;
  Reader read;

  RecordScan() = default;
  template <class Walk, class = std::enable_if_t<!std::is_same_v<std::decay_t<Walk>, RecordScan> &&
                                                 std::is_invocable_v<Walk&, const RecordFn&>>>
  RecordScan(Walk w, Reader r = {})  // NOLINT: a walk alone converts implicitly
      : walk(std::move(w)), read(std::move(r)) {}
  void operator()(const RecordFn& fn) const { walk(fn); }
};

}  // namespace engine::sort
