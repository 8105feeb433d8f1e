// How the record view writes a value (see value_text.h).
#include "viewer/value_text.h"

#include <QLocale>
#include <cmath>
#include <cstdio>

namespace viewer {
namespace {

QString Hex(const std::string& bytes, size_t limit) {
  static const char* digits = "0123456789abcdef";
  QString out;
  const size_t n = std::min(bytes.size(), limit);
  out.reserve(static_cast<qsizetype>(n) * 2);
  for (size_t i = 0; i < n; ++i) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    out += QLatin1Char(digits[c >> 4]);
    out += QLatin1Char(digits[c & 15]);
  }
  return out;
}

QString Date(const engine::Value& v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", v.y, v.m, v.day);
  return QString::fromLatin1(buf);
}

QString Time(const engine::Value& v) {
  char buf[32];
  if (v.ms)
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d.%03d", v.h, v.mi, v.sec, v.ms);
  else
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", v.h, v.mi, v.sec);
  return QString::fromLatin1(buf);
}

QString Number(const engine::FieldInfo& field, double d) {
  if (!std::isfinite(d)) return QString();
  // A dBASE N or F field stores its decimals, money has two; other kinds
  // (Paradox N, the binary doubles) have none to keep.
  const bool fixed = field.NativeType == "N" || field.NativeType == "F";
  if (fixed) return QString::number(d, 'f', std::max(0, field.Decimals));
  if (field.FieldType == engine::ftCurrency) return QString::number(d, 'f', 2);  // Paradox money
  return QString::number(d, 'g', QLocale::FloatingPointShortest);
}

}  // namespace

bool IsLongValue(const engine::FieldInfo& field) {
  return field.FieldType == engine::ftMemo || field.FieldType == engine::ftBlob ||
         field.FieldType == engine::ftGraphic;
}

QString ValueText(const engine::FieldInfo& field, const engine::Value& v) {
  using K = engine::Value::Kind;
  switch (v.kind) {
    case K::kNull:
      return QString();
    case K::kBool:
      return v.b ? QStringLiteral("true") : QStringLiteral("false");
    case K::kInt:
      return QString::number(v.i);
    case K::kDouble:
      return Number(field, v.d);
    case K::kText: {
      if (field.FieldType == engine::ftMemo) return QString::fromUtf8(v.s);
      const size_t end = v.s.find_last_not_of(' ');
      return end == std::string::npos
                 ? QString()
                 : QString::fromUtf8(v.s.data(), static_cast<qsizetype>(end) + 1);
    }
    case K::kBinary:
      return Hex(v.s, v.s.size());
    case K::kDate:
      return Date(v);
    case K::kTime:
      return Time(v);
    case K::kDateTime:
      return Date(v) + QLatin1Char('T') + Time(v);
    case K::kDecimal:
      return QString::fromStdString(v.s);
  }
  return QString();
}

QString CellText(const engine::FieldInfo& field, const engine::Value& v) {
  if (v.kind == engine::Value::kBinary) {
    constexpr size_t kShown = 16;
    QString text = QStringLiteral("(%1 bytes) ").arg(v.s.size()) + Hex(v.s, kShown);
    if (v.s.size() > kShown) text += QChar(0x2026);
    return text;
  }
  QString text = ValueText(field, v);
  const bool cut = text.size() > kCellChars;
  if (cut) text.truncate(kCellChars);
  text.replace(QLatin1String("\r\n"), QString(QChar(0x21B5)));
  text.replace(QLatin1Char('\n'), QChar(0x21B5));
  text.replace(QLatin1Char('\r'), QChar(0x21B5));
  if (cut) text += QChar(0x2026);
  return text;
}

QString HexDump(const std::string& bytes, size_t limit) {
  QString out;
  const size_t n = std::min(bytes.size(), limit);
  char line[96];
  for (size_t at = 0; at < n; at += 16) {
    int len = std::snprintf(line, sizeof line, "%08zx ", at);
    std::string ascii;
    for (size_t i = at; i < at + 16; ++i) {
      if (i < n) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        len += std::snprintf(line + len, sizeof line - static_cast<size_t>(len), " %02x", c);
        ascii += c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '.';
      } else {
        len += std::snprintf(line + len, sizeof line - static_cast<size_t>(len), "   ");
      }
    }
    out += QString::fromLatin1(line) + QStringLiteral("  |") + QString::fromLatin1(ascii) +
           QStringLiteral("|\n");
  }
  return out;
}

QString TypeText(const engine::FieldInfo& field) {
  QString t = QString::fromStdString(field.NativeType);
  if (field.Length > 0) t += QLatin1Char(' ') + QString::number(field.Length);
  if (field.Decimals > 0) t += QLatin1Char('.') + QString::number(field.Decimals);
  return t;
}

}  // namespace viewer
