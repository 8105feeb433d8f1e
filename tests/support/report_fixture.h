// Shared set-up of the report tests: the report engine's test printer
// (300 dpi Letter, 0.25-inch offset), scripted dialogs, the preview window
// with its two components in their stored settings, an English locale, and
// helpers that read the recorded texts back as printed lines.
#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QLocale>
#include <QStringList>
#include <algorithm>
#include <map>
#include <memory>
#include <ostream>
#include <vector>

#include "reportengine/pagewright.h"
#include "reportengine/preview.h"
#include "support/scripted_dialogs.h"
#include "support/test_printer.h"

// Readable QStrings in test failures.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace reports_testing {

// One printed line: the texts drawn at one y on one page, left to right.
struct PrintedLine {
  int page;
  int y;
  std::vector<reportengine::DrawnText> texts;
  QStringList Strings() const {
    QStringList out;
    for (const auto& t : texts) out << t.text;
    return out;
  }
};

// The lines of one job, page by page, top to bottom.
inline std::vector<PrintedLine> JobLines(const reportengine::TestPrinter& p, int job) {
  std::map<std::pair<int, int>, std::vector<reportengine::DrawnText>> by_line;
  for (const auto& t : p.texts)
    if (t.job == job) by_line[{t.page, t.pos.y()}].push_back(t);
  std::vector<PrintedLine> out;
  for (auto& [key, texts] : by_line) {
    std::stable_sort(texts.begin(), texts.end(),
                     [](const auto& a, const auto& b) { return a.pos.x() < b.pos.x(); });
    out.push_back(PrintedLine{key.first, key.second, texts});
  }
  return out;
}

inline std::vector<PrintedLine> PageLines(const reportengine::TestPrinter& p, int job, int page) {
  std::vector<PrintedLine> out;
  for (auto& l : JobLines(p, job))
    if (l.page == page) out.push_back(l);
  return out;
}

// Every line's texts joined by " | ", for comparing whole pages.
inline QStringList Joined(const std::vector<PrintedLine>& lines) {
  QStringList out;
  for (const auto& l : lines) out << l.Strings().join(QStringLiteral(" | "));
  return out;
}

inline std::string Show(const QStringList& lines) {
  return lines.join(QLatin1Char('\n')).toStdString();
}

class ReportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_locale_ = QLocale();
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    printer.keep_images = false;
    preview = reportengine::CreatePreviewWindow();
  }
  void TearDown() override {
    preview.reset();
    reportengine::fmPreview = nullptr;
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QLocale::setDefault(saved_locale_);
  }
  std::vector<QString> Plain() const { return dialogs.Texts(testing_support::ShownBox::kPlain); }

  reportengine::TestPrinter printer;
  testing_support::ScriptedDialogs dialogs;
  std::unique_ptr<reportengine::TfmPreview> preview;

 private:
  QLocale saved_locale_;
};

}  // namespace reports_testing
