// reports/column_text.h: texts that stay inside their report column.
//
// Contract: a left-justified column of a report begins at its tab stop and
// ends where the next column begins (less one blank's width of the current
// font, so two columns never touch) or, for the last column of a line, at
// the right end of the printable area.  PrintTabCut prints a text at its
// stop as PrintTab does, cut with an ellipsis where its column ends when it
// is wider than the column (measured in the font in force, bold included).
// A stop that does not exist is left to PrintTab, which reports it.
#pragma once

#include <QString>

namespace reportengine {
class TPagewright;
}

namespace reports {

// Where a column ends whose next column begins at `next_stop` (1-based).
int ColumnEndBefore(reportengine::TPagewright& pw, int next_stop);
// Where the last column of a line ends: the printable area's right end.
int LineEnd(const reportengine::TPagewright& pw);
// PrintTab(stop, text), the text cut with an ellipsis at `column_end`.
void PrintTabCut(reportengine::TPagewright& pw, int stop, const QString& text, int column_end);

}  // namespace reports
