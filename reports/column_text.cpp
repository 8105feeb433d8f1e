// Texts cut to their report column (see column_text.h).
#include "reports/column_text.h"

#include "platform/short_string.h"
#include "reportengine/pagewright.h"

namespace reports {

namespace {
bool HasStop(const reportengine::TPagewright& pw, int stop) {
  return stop >= 1 && stop <= static_cast<int>(pw.TabStops().size());
}
}  // namespace

int ColumnEndBefore(reportengine::TPagewright& pw, int next_stop) {
  if (!HasStop(pw, next_stop)) return LineEnd(pw);
  return pw.TabStops()[next_stop - 1].X - pw.TextWidth(QStringLiteral(" "));
}

int LineEnd(const reportengine::TPagewright& pw) { return pw.PrintableRight(); }

void PrintTabCut(reportengine::TPagewright& pw, int stop, const QString& text, int column_end) {
  if (!HasStop(pw, stop)) {
    pw.PrintTab(stop, text);
    return;
  }
  const int width = column_end - pw.TabStops()[stop - 1].X;
  pw.PrintTab(stop, pw.FitText(platform::ShortString(text), width));
}

}  // namespace reports
