// reportengine/qt_printer_service.h: the real printer service over Qt
// PrintSupport (CUPS queues on Linux).
//
// Contract (beyond printer_service.h):
//  - The printer is a QPrinter in HighResolution.  The selection is either a
//    CUPS queue (Device = the queue's name, Driver "CUPS") or Qt's own PDF
//    writer (Device and Driver "PDF"), which the print dialog offers as
//    printing to a file.  With no queue installed the PDF writer is the
//    current printer from the start (as Qt sets a new QPrinter up), without
//    an output file until one is chosen in the print dialog or set as the
//    port; with a queue, Qt's choice (the default queue) is current.
//  - Port: the output file, empty for the queue itself.
//  - A job is written into a temporary file beside its destination (made
//    under the user's umask like any new file, so the output file gets the
//    usual permissions), or, for a queue, a private one in the temporary
//    directory.  At PrinterEndDoc the file is renamed onto the output file,
//    or handed to the queue with lp(1); an aborted or failed job is removed,
//    so a cancelled job leaves no output and an earlier output file
//    untouched.
//  - The file chosen in the print dialog receives the first job after the
//    dialog; each later job (a run prints one per table, then the summary)
//    goes beside it under a numbered name, NAME-2.pdf, NAME-3.pdf, ..., the
//    first that does not exist yet, so no job replaces another.  A port set
//    through SetPrinterDevice (a report's own file) is written as named.
//  - The printing offset is the printable area's corner relative to the
//    paper; the painter's origin is that corner.
#pragma once

#include <QImage>
#include <QString>
#include <memory>

#include "reportengine/printer_service.h"
#include "reportengine/surface.h"

class QPainter;
class QPrinter;

namespace reportengine {

class QtPrinterService : public TPrinterService {
 public:
  static constexpr const char* kPdfWriter = "PDF";

  QtPrinterService();
  ~QtPrinterService() override;

  TPrinterDevice GetPrinterDevice() override;
  void SetPrinterDevice(const TPrinterDevice& device) override;
  void SetPrinterTitle(const QString& title) override { title_ = title; }
  QString PrinterTitle() const override { return title_; }
  TPrinterOrientation PrinterOrientation() override;
  void SetPrinterOrientation(TPrinterOrientation orientation) override;
  QPoint PrinterResolution() override;
  QPoint QueryPhysicalPageSize() override;
  QPoint QueryPrintingOffset() override;
  TSurface& PrinterSurface() override;
  void PrinterBeginDoc() override;
  void PrinterNewPage() override;
  void PrinterEndDoc() override;
  bool PrinterPrinting() override { return painter_ != nullptr; }
  void PrinterAbort() override;
  int ScreenPixelsPerInch() override;
  bool ExecPrintDialog(QWidget* parent) override;

  // The underlying printer (for a page set-up dialog and the like).
  QPrinter& qprinter() { return *printer_; }

 private:
  class JobSurface;
  void RequirePrinter() const;
  bool HasPrinter() const;
  void Cancel();
  void HandOver();
  void Finish();

  std::unique_ptr<QPrinter> printer_;
  bool pdf_writer_ = false;
  QString port_;
  QString title_;
  std::unique_ptr<QPainter> painter_;
  std::unique_ptr<JobSurface> surface_;
  QString job_file_;    // the temporary file of the open job
  QString job_target_;  // the output file, or empty for the queue
  QString job_queue_;
  QString dialog_port_;  // the output file chosen in the print dialog
  int dialog_jobs_ = 0;  // jobs written to it (or its numbered names) since then
  bool abort_marked_ = false;
  bool cancelled_ = false;
  QImage discard_;
};

}  // namespace reportengine
