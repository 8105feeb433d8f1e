// How a rebuild spreads its work over threads: the defaults suit real
// tables; tests set small figures to spread small tables as a large one is
// spread.  The files a rebuild writes are the same bytes whatever they are.
#pragma once

#include <cstddef>
#include <cstdint>

namespace engine::sort {

struct ParallelTuning {
  // Tables with fewer records are rebuilt on one thread (below it the
  // threads cost more than they save).
  int64_t from_records = 50000;
  // A tag's keys are cut into buckets of about this many entries at least
  // (1 at the least).
  uint64_t bucket_entries = 32768;
  // Bytes of records a key builder takes at once (1 at the least).
  size_t batch_bytes = size_t{256} << 10;
};

}  // namespace engine::sort
