// reportengine/printer_service.cpp: the program-wide printer service (see
// printer_service.h).  The real service is created on first use.
#include "reportengine/printer_service.h"

#include "reportengine/qt_printer_service.h"

namespace reportengine {
namespace {

TPrinterService* g_installed = nullptr;

TPrinterService& Real() {
  // Never destroyed: the printer may outlive the application object, and
  // the print plugins must not be torn down after it.
  static QtPrinterService* real = new QtPrinterService;
  return *real;
}

}  // namespace

TPrinterService& printer() { return g_installed ? *g_installed : Real(); }

void SetPrinterService(TPrinterService* service) { g_installed = service; }

TPrinterService* InstalledPrinterService() { return g_installed; }

}  // namespace reportengine
