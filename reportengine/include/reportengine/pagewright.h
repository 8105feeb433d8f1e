// reportengine/pagewright.h: TPagewright, the report component: a small
// page-layout engine that places text, tab columns, ruled lines and shaded
// bands on pages with margins in physical units, and sends the pages to the
// preview page image, the printer or a print file.
//
// Contract:
//  - Callers set the properties, call BeginReport, lay out content with the
//    text/tab/rule/band operations, call NewPage whenever AtEndOfPage is
//    true, and finish with EndReport.  Positions are device pixels of the
//    drawing surface (origin at the top-left of the printable area).
//  - Every float-to-pixel conversion is Round (nearest, halves to even).
//  - Guarded steps hand their failure to ReportError, which closes the
//    progress dialog, shows one fixed message per failure kind in the plain
//    message box, and lets the operation go on; unguarded steps throw to the
//    caller (the unit re-computation at the end of SetupDevice, the first
//    read of an Orientation write, line advance under lmLinesPerInch with
//    LinesPerInch 0, any use of the surface before the first SetupDevice).
//  - In preview, text, rules and bands leave marks only while PageNum equals
//    CurrentPage; the control paints PageImage (unscaled at 100%, stretched
//    otherwise).
//  - All printer access goes through reportengine::printer().
#pragma once

#include <QImage>
#include <QString>
#include <QWidget>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <vector>

#include "reportengine/printer_service.h"
#include "reportengine/surface.h"

namespace reportengine {

enum TDestination : std::uint8_t { dPreview, dPrinter, dFile };
enum TLineMeasure : std::uint8_t { lmTextHeight, lmLinesPerInch };
enum TUnits : std::uint8_t { uInch, uMM, uPoint, uDefault };
enum TLineWidth : std::uint8_t { lwDefault, lwFine, lwNormal, lwDouble, lwThick, lwHeavy };
enum TTextStyle : std::uint8_t { tsDefault, tsTransparent };

struct TabStop {
  int X;                 // device pixels, fixed when the stop is added
  std::uint8_t Justify;  // 0 left, 1 right, 2 centre
};

// The print file used by dFile when FileName is empty.
inline constexpr const char* kDefaultPrintFile = "pagewright.prn";

// The fixed message ReportError shows for a failure (call inside catch or
// with a captured exception).
QString ReportErrorMessage(std::exception_ptr failure);

class TPagewright : public QWidget {
  Q_OBJECT
 public:
  explicit TPagewright(QWidget* owner = nullptr);
  ~TPagewright() override;

  // --- Published properties ---
  float BottomMargin() const { return bottom_margin_; }
  void SetBottomMargin(float value);
  int CurrentPage() const { return current_page_; }
  void SetCurrentPage(int value);
  TDestination Destination() const { return destination_; }
  void SetDestination(TDestination value) { destination_ = value; }
  QString FileName() const { return file_name_; }
  void SetFileName(const QString& value);
  float LeftMargin() const { return left_margin_; }
  void SetLeftMargin(float value);
  TLineMeasure LineMeasure() const { return line_measure_; }
  void SetLineMeasure(TLineMeasure value) { line_measure_ = value; }
  int LinesPerInch() const { return lines_per_inch_; }
  void SetLinesPerInch(int value) { lines_per_inch_ = value; }
  TLineWidth LineWidth() const { return line_width_; }
  void SetLineWidth(TLineWidth value) { line_width_ = value; }
  TPrinterOrientation Orientation() const { return orientation_; }
  void SetOrientation(TPrinterOrientation value);
  bool PageBorder() const { return page_border_; }
  void SetPageBorder(bool value) { page_border_ = value; }
  int PageNum() const { return page_num_; }
  int PageTotal() const { return page_total_; }
  float RightMargin() const { return right_margin_; }
  void SetRightMargin(float value);
  TTextStyle TextStyle() const { return text_style_; }
  void SetTextStyle(TTextStyle value) { text_style_ = value; }
  QString Title() const { return title_; }
  void SetTitle(const QString& value);
  float TopMargin() const { return top_margin_; }
  void SetTopMargin(float value);
  TUnits Units() const { return units_; }
  void SetUnits(TUnits value);
  int ZoomPercent() const { return zoom_percent_; }
  void SetZoomPercent(int value);
  // Fired first thing in BeginReport with the component as sender.
  std::function<void(TPagewright* sender)> OnPrint;

  // --- Internal state (read-only views) ---
  float PixelsPerUnitX() const { return pixels_per_unit_x_; }
  float PixelsPerUnitY() const { return pixels_per_unit_y_; }
  int PageWidth() const { return page_width_; }
  int PageHeight() const { return page_height_; }
  QPoint PhysicalPageSize() const { return physical_page_size_; }
  QPoint PrintingOffset() const { return printing_offset_; }
  int LeftEdge() const { return left_edge_; }
  int RightEdge() const { return right_edge_; }
  int TopEdge() const { return top_edge_; }
  int BottomEdge() const { return bottom_edge_; }
  int CurrentX() const { return current_x_; }
  int CurrentY() const { return current_y_; }
  int LineCount() const { return line_count_; }
  bool Running() const { return running_; }
  QString SavedPort() const { return saved_port_; }
  const QImage& PageImage() const { return page_image_; }
  TSurface* DrawSurface() const { return draw_surface_; }
  const std::vector<TabStop>& TabStops() const { return tab_stops_; }
  // The character height of the surface's font (the line pitch of lmTextHeight).
  int TextHeight();
  // The width of `text` in the surface's current font, in device pixels.
  int TextWidth(const QString& text);
  // The right end of the printable area in drawing coordinates: the page
  // width less the printing offset on both sides (the service reports the
  // top-left offset only; the right border is taken to match it).  In
  // preview, the page image's width.
  int PrintableRight() const { return page_width_ - 2 * printing_offset_.x(); }
  // `text` when it is at most `width` pixels wide in the current font;
  // otherwise its longest start that fits with an ellipsis ("\u2026")
  // after it (never half a surrogate pair), or an empty text when not even
  // the ellipsis fits.
  QString FitText(const QString& text, int width);

  // --- Device ---
  void SetupDevice();
  void ReportError(std::exception_ptr failure);

  // --- Position and lines ---
  void MoveToTopOfPage();
  void CarriageReturn();
  void NewLine();
  void PreviousLine();
  bool AtEndOfPage();

  // --- Fonts ---
  void SetFont(const QString& name, int size);
  void SetBold();
  void SetUnderline();
  void ClearFontStyles();

  // --- Text and tabs ---
  void PrintText(const QString& text);
  void ClearTabs();
  int AddTab(float position, int justify);
  void PrintTab(int stop, const QString& text);

  // --- Rules and bands ---
  void DrawRule();
  void ShadeLine(std::uint32_t colour);
  void ResetPen();
  void ResetBrush();

  // --- The run ---
  void BeginReport();
  void NewPage();
  void EndReport();

  // --- Preview paging ---
  void FirstPage() { SetCurrentPage(1); }
  void NextPage() { SetCurrentPage(current_page_ + 1); }
  void PreviousPage() { SetCurrentPage(current_page_ - 1); }
  void LastPage() { SetCurrentPage(page_total_); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  template <typename F>
  void Guarded(F&& step);
  TSurface& Surface() const;
  bool SkipsPage() const { return destination_ == dPreview && page_num_ != current_page_; }
  int AxisEdge(float margin, float scale, int offset) const;

  // Properties.
  float bottom_margin_ = 1.0f, left_margin_ = 1.0f, right_margin_ = 1.0f, top_margin_ = 1.0f;
  int current_page_ = 1;
  TDestination destination_ = dPreview;
  QString file_name_;
  TLineMeasure line_measure_ = lmTextHeight;
  int lines_per_inch_ = 0;
  TLineWidth line_width_ = lwDefault;
  TPrinterOrientation orientation_ = poPortrait;
  bool page_border_ = false;
  int page_num_ = 1, page_total_ = 1;
  TTextStyle text_style_ = tsDefault;
  QString title_;
  TUnits units_ = uInch;
  int zoom_percent_ = 100;

  // Internal state.
  float pixels_per_unit_x_ = 0, pixels_per_unit_y_ = 0;
  int page_width_ = 0, page_height_ = 0;
  QPoint physical_page_size_, printing_offset_;
  int left_edge_ = 0, right_edge_ = 0, top_edge_ = 0, bottom_edge_ = 0;
  int current_x_ = 0, current_y_ = 0;
  int line_count_ = 0;
  bool running_ = false;
  QString saved_port_;
  QImage page_image_;
  std::unique_ptr<TImageSurface> image_surface_;
  TSurface* draw_surface_ = nullptr;
  std::vector<TabStop> tab_stops_;
};

}  // namespace reportengine
