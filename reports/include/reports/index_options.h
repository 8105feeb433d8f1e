// reports/index_options.h: the Options column of the structure report's
// index rows.
//
// Contract: AddIndexOption appends one option word to `options_text`,
// after a bare comma when the text is not empty, and cuts the result to the
// program's 255 characters.  IndexOptionsText builds the whole column from
// an index's option bits in the printed order Primary, Unique, Descending,
// Case Insensitive; the Expression bit is not shown.
#pragma once

#include <QString>

namespace reports {

void AddIndexOption(QString& options_text, const QString& word);
QString IndexOptionsText(unsigned options);

}  // namespace reports
