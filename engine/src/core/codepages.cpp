// Canonical code page names (see codepages.h).
#include "core/codepages.h"

#include <cctype>

#include "core/codec.h"
#include "engine/error.h"

namespace engine::core {
namespace {

std::string Upper(std::string_view s) {
  std::string out;
  for (char c : s)
    if (c != ' ') out += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

bool AllDigits(const std::string& s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

// "CP" + digits, with the two Chinese pages under the names iconv and the
// table marks use.
std::string ByNumber(const std::string& digits) {
  if (digits == "936") return "GBK";
  if (digits == "950") return "BIG5";
  if (digits == "10000") return "MACINTOSH";
  if (digits == "10007") return "MAC-CYRILLIC";
  if (digits == "10029") return "MAC-CENTRALEUROPE";
  if (digits == "10006") return "MACGREEK";
  return "CP" + digits;
}

}  // namespace

std::string CanonicalCodepage(std::string_view name) {
  std::string up = Upper(name);
  if (up.empty()) throw Error(ErrorKind::kInvalid, "No code page named");
  std::string cp;
  for (const char* prefix : {"WINDOWS-", "WINDOWS", "WIN", "CP-", "CP", "IBM-", "IBM", "MS"}) {
    std::string p = prefix;
    if (up.rfind(p, 0) == 0 && AllDigits(up.substr(p.size()))) {
      cp = ByNumber(up.substr(p.size()));
      break;
    }
  }
  if (cp.empty() && AllDigits(up)) cp = ByNumber(up);
  if (cp.empty()) {
    if (up == "SHIFT_JIS" || up == "SHIFT-JIS" || up == "SJIS" || up == "MS_KANJI")
      cp = "CP932";
    else if (up == "GB2312" || up == "EUC-CN")
      cp = "GBK";
    else if (up == "BIG-5" || up == "BIG5")
      cp = "BIG5";
    else if (up == "UHC")
      cp = "CP949";
    else if (up == "UTF8")
      cp = "UTF-8";
    else
      cp = up;
  }
  try {
    TextCodec probe(cp);
  } catch (const Error&) {
    throw Error(ErrorKind::kInvalid, "Unknown code page: " + std::string(name));
  }
  return cp;
}

}  // namespace engine::core
