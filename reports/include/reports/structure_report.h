// reports/structure_report.h: the table structure report.
//
// Contract: PrintStructure lays out, on a report component whose report run
// has been begun (BeginReport, which leaves no tab stops), the structure of
// the table that `Table` has open: a header (table name, database, date
// printed), the field list with type labels, size numbers and key marks, a
// summary line with the field count and the record length, and the index
// list with key fields and options, breaking pages where a line no longer
// fits: before each field row (the new page repeats the header and the
// field headings), before the summary line, before "INDEX INFORMATION" when
// the heading and the index column titles do not fit together, and before
// each index row (the new page repeats the header only).  Header values,
// field names and the index name, fields and options are cut with an
// ellipsis where their column ends (reports/column_text.h): the next
// column, or the printable area for the last one.
//
// No failure leaves it: a failure stops the layout where it happens, the
// plain box "An error occured!" is shown (the failure's text is not), and
// it returns; what was laid out stays and the caller ends the run with
// EndReport as usual.
//
// PrintStructureHeader prints the page header at the current position (and,
// with ShowFieldHeadings, the field section's heading and column titles).
// It appends its four tab stops to those already defined, so the stops in
// use keep their numbers across a page break.
#pragma once

namespace reportengine {
class TPagewright;
}

namespace reports {

class ReportSource;

void PrintStructure(reportengine::TPagewright& Pagewright, const ReportSource& Table);
void PrintStructureHeader(reportengine::TPagewright& Pagewright, const ReportSource& Table,
                          bool ShowFieldHeadings);

}  // namespace reports
