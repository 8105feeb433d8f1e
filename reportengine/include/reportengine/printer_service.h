// reportengine/printer_service.h: the printer service the report engine
// prints through, and the one service in force for the whole program.
//
// Contract:
//  - printer() may be called only while the application object exists (the
//    real service is created on first use and never destroyed).
//  - One printer selection and at most one open print job for the whole
//    program (printer() returns the same service everywhere).
//  - Every failure is a PrinterError.  With no printer at all, every
//    operation that needs one (the selection, orientation, resolution, page
//    size and offset, and starting a job) fails.
//  - PrinterSurface() is the drawing surface of the job: its font, pen and
//    brush may be set at any time, drawing on it while no job is open fails.
//  - PrinterBeginDoc opens a job and begins its first page; PrinterNewPage
//    ends a page and begins the next; PrinterEndDoc ends the last page and
//    closes the job.  While a job is open, both hand-overs let pending user
//    input through (QCoreApplication::processEvents), so an Abort click is
//    seen.  PrinterAbort marks the open job aborted; the service cancels it
//    at its next hand-over and drops its pages; PrinterNewPage then keeps
//    returning normally and PrinterEndDoc ends without producing output.
//  - The port is the output file when there is one: a job on a selection
//    whose port names a file writes the driver's output (a PDF) into that
//    file instead of sending it to the queue.
//  - ExecPrintDialog shows the print dialog on this selection through
//    platform::dialogs().Exec; the printer chosen there is the selection.
#pragma once

#include <QPoint>
#include <QString>
#include <cstdint>

class QWidget;

namespace reportengine {

class TSurface;

enum TPrinterOrientation : std::uint8_t { poPortrait, poLandscape };

// The current printer as GetPrinterDevice reports it.
struct TPrinterDevice {
  QString Device;               // the queue's name
  QString Driver;               // the driver's name
  QString Port;                 // the output file, or empty for the queue itself
  std::uintptr_t Settings = 0;  // handle to the printer's device settings
};

class TPrinterService {
 public:
  virtual ~TPrinterService() = default;

  virtual TPrinterDevice GetPrinterDevice() = 0;
  virtual void SetPrinterDevice(const TPrinterDevice& device) = 0;
  // The title of the next print job.
  virtual void SetPrinterTitle(const QString& title) = 0;
  virtual QString PrinterTitle() const = 0;
  virtual TPrinterOrientation PrinterOrientation() = 0;
  virtual void SetPrinterOrientation(TPrinterOrientation orientation) = 0;
  // Logical pixels per inch, x and y.
  virtual QPoint PrinterResolution() = 0;
  // The physical page in printer pixels.
  virtual QPoint QueryPhysicalPageSize() = 0;
  // The printable area's top-left corner from the physical page's corner.
  virtual QPoint QueryPrintingOffset() = 0;
  virtual TSurface& PrinterSurface() = 0;
  virtual void PrinterBeginDoc() = 0;
  virtual void PrinterNewPage() = 0;
  virtual void PrinterEndDoc() = 0;
  virtual bool PrinterPrinting() = 0;
  virtual void PrinterAbort() = 0;
  // The display's logical pixels per inch.
  virtual int ScreenPixelsPerInch() = 0;
  // The print dialog; true when the user confirmed it.
  virtual bool ExecPrintDialog(QWidget* parent) = 0;
};

// The service in force: the real printer unless a test installed another.
TPrinterService& printer();
// Installs `service` (not owned); nullptr restores the real one.
void SetPrinterService(TPrinterService* service);
// The installed service, or nullptr while the real one is in force.
TPrinterService* InstalledPrinterService();

// The program's short string limit for the printer's names.
constexpr int kMaxPrinterName = 80;

}  // namespace reportengine
