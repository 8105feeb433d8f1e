// core/first_few.h: long lists of problems cut to their first few.
//
// Contract: a check that may find thousands of the same problem lists the
// first kFirstFew of each kind and counts the rest.  KeepFirstFew appends
// `item` to `list` while it holds fewer than `most` and counts it in `count`
// either way.  AndMore(n, what) is the line that stands for the n left out,
// "... and N more: WHAT".  CappedFindings does both for findings of several
// kinds: At lists the first kFirstFew of a kind, Finish adds one AndMore
// line per kind that had more, in the order the kinds were first met.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/findings.h"

namespace engine::core {

constexpr size_t kFirstFew = 20;

template <typename T, typename Count>
void KeepFirstFew(std::vector<T>& list, Count& count, size_t most, std::type_identity_t<T> item) {
  if (list.size() < most) list.push_back(std::move(item));
  ++count;
}

std::string AndMore(uint64_t more, std::string_view what);

class CappedFindings {
 public:
  explicit CappedFindings(Findings out) : out_(std::move(out)) {}
  void At(const std::string& kind, Severity s, int64_t record, const std::string& field,
          std::string text);
  void Finish();

 private:
  struct Count {
    std::string kind;
    Severity severity;
    size_t n;
  };
  Findings out_;
  std::vector<Count> counts_;
};

}  // namespace engine::core
