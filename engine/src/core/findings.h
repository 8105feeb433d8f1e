// Where the checks of the drivers and the index code put their findings: a
// sink that adds Findings to a VerifyReport with a file, a severity and a
// code it gives unless told otherwise.
//
// Contract:
//  - Add appends one Finding with this sink's file, severity (or the
//    severity given) and code; At also names the record (1-based) and the
//    field.
//    The text is stored as given, but for bytes that are not UTF-8 (a key's
//    code-page bytes, say), which appear as "\xNN": a finding is always
//    valid text.  It should name the file itself, so that it stands on its
//    own in a message.
//  - For, As and Coded give sinks on the same report for another file,
//    another default severity or another code (FindingCode in
//    engine/types.h: the kinds a repair tells apart); sinks are small
//    values, copy them freely.  The report must outlive every sink on it.
#pragma once

#include <cstdint>
#include <string>

#include "engine/types.h"

namespace engine::core {

class Findings {
 public:
  Findings(VerifyReport& report, std::string file, Severity severity = Severity::kDamage,
           FindingCode code = FindingCode::kOther)
      : report_(&report), file_(std::move(file)), severity_(severity), code_(code) {}

  void Add(std::string text) const { Add(severity_, std::move(text)); }
  void Add(Severity s, std::string text) const { At(s, 0, std::string(), std::move(text)); }
  void At(int64_t record, std::string field, std::string text) const {
    At(severity_, record, std::move(field), std::move(text));
  }
  void At(Severity s, int64_t record, std::string field, std::string text) const;

  Findings For(std::string file) const {
    return Findings(*report_, std::move(file), severity_, code_);
  }
  Findings As(Severity s) const { return Findings(*report_, file_, s, code_); }
  Findings Coded(FindingCode c) const { return Findings(*report_, file_, severity_, c); }

  VerifyReport& report() const { return *report_; }
  const std::string& file() const { return file_; }
  Severity severity() const { return severity_; }
  FindingCode code() const { return code_; }

 private:
  VerifyReport* report_;
  std::string file_;
  Severity severity_;
  FindingCode code_;
};

}  // namespace engine::core
