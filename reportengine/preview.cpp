// reportengine/preview.cpp: the preview window and its factory (see
// preview.h).
#include "reportengine/preview.h"

#include <QApplication>
#include <QEvent>
#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QStyle>
#include <functional>
#include <vector>

#include "platform/application.h"
#include "reportengine/pagewright.h"

namespace reportengine {

TfmPreview* fmPreview = nullptr;

namespace {

constexpr int kPanelHeight = 43;
constexpr int kMinWidth = 435;

QPushButton* MakeButton(QWidget* parent, const char* name, const QString& caption, QRect g) {
  auto* b = new QPushButton(caption, parent);
  b->setObjectName(QLatin1String(name));
  b->setGeometry(g);
  return b;
}

// One stored setting: a property write that may fail on its own.
using Write = std::function<void(TPagewright&)>;

void ApplyAll(TPagewright& c, const std::vector<Write>& writes) {
  for (const auto& w : writes) {
    try {
      w(c);
    } catch (...) {
      platform::ShowUncaught(std::current_exception());
    }
  }
}

}  // namespace

TfmPreview::TfmPreview(QWidget* parent) : QWidget(parent, Qt::Window) {
  setObjectName(QStringLiteral("fmPreview"));
  setWindowTitle(QStringLiteral("Pagewright Demo"));
  QFont f = QApplication::font();
  f.setPixelSize(13);
  setFont(f);
  setGeometry(196, 135, 481, 331);

  ScrollBox1 = new QScrollArea(this);
  ScrollBox1->setObjectName(QStringLiteral("ScrollBox1"));
  ScrollBox1->setFrameShape(QFrame::NoFrame);
  ScrollBox1->setWidgetResizable(false);
  QPalette pal = ScrollBox1->palette();
  pal.setColor(QPalette::Window, Qt::white);
  ScrollBox1->setPalette(pal);
  ScrollBox1->setBackgroundRole(QPalette::Window);
  ScrollBox1->setAutoFillBackground(true);
  content_ = new QWidget;
  content_->setObjectName(QStringLiteral("ScrollBox1Content"));
  content_->setPalette(pal);
  content_->setAutoFillBackground(true);
  ScrollBox1->setWidget(content_);

  Pagewright = new TPagewright(content_);
  Pagewright->setObjectName(QStringLiteral("Pagewright"));
  SummaryReport = new TPagewright(content_);
  SummaryReport->setObjectName(QStringLiteral("SummaryReport"));
  Pagewright->setGeometry(0, 0, 100, 100);
  SummaryReport->setGeometry(284, 8, 176, 120);
  Pagewright->installEventFilter(this);
  SummaryReport->installEventFilter(this);

  Panel1 = new QFrame(this);
  Panel1->setObjectName(QStringLiteral("Panel1"));
  Panel1->setFrameShape(QFrame::Box);
  Panel1->setFrameShadow(QFrame::Plain);
  Panel1->setLineWidth(1);

  Bevel1 = new QFrame(Panel1);
  Bevel1->setObjectName(QStringLiteral("Bevel1"));
  Bevel1->setFrameShape(QFrame::Panel);
  Bevel1->setFrameShadow(QFrame::Sunken);
  Bevel1->setGeometry(128, 8, 89, 17);
  Label1 = new QLabel(Panel1);
  Label1->setObjectName(QStringLiteral("Label1"));
  Label1->setAlignment(Qt::AlignCenter);
  Label1->setGeometry(128, 8, 88, 16);
  QPalette teal = Label1->palette();
  teal.setColor(QPalette::Window, QColor(0, 128, 128));
  Label1->setPalette(teal);
  Label1->setAutoFillBackground(true);

  Button1 = MakeButton(Panel1, "Button1", QStringLiteral(" |<"), QRect(16, 8, 25, 25));
  Button2 = MakeButton(Panel1, "Button2", QStringLiteral(" <"), QRect(40, 8, 25, 25));
  Button3 = MakeButton(Panel1, "Button3", QStringLiteral(" >"), QRect(64, 8, 25, 25));
  Button4 = MakeButton(Panel1, "Button4", QStringLiteral(" >|"), QRect(88, 8, 25, 25));
  BitBtn1 = MakeButton(Panel1, "BitBtn1", QStringLiteral("&Print"), QRect(248, 8, 81, 25));
  {
    // Two images: normal and disabled.
    QIcon icon;
    QPixmap normal = style()->standardIcon(QStyle::SP_FileIcon).pixmap(16, 16);
    icon.addPixmap(normal, QIcon::Normal);
    icon.addPixmap(style()->standardIcon(QStyle::SP_FileIcon).pixmap(16, 16, QIcon::Disabled),
                   QIcon::Disabled);
    BitBtn1->setIcon(icon);
  }
  BitBtn2 = MakeButton(Panel1, "BitBtn2", QStringLiteral("&Close"), QRect(344, 8, 73, 25));
  BitBtn2->setIcon(style()->standardIcon(QStyle::SP_DialogCloseButton));

  connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(); });
  connect(Button2, &QPushButton::clicked, this, [this] { Button2Click(); });
  connect(Button3, &QPushButton::clicked, this, [this] { Button3Click(); });
  connect(Button4, &QPushButton::clicked, this, [this] { Button4Click(); });
  connect(BitBtn1, &QPushButton::clicked, this, [this] { BitBtn1Click(); });
  connect(BitBtn2, &QPushButton::clicked, this, [this] { close(); });

  setWindowState(Qt::WindowMaximized);
  LayoutPanels();
  UpdateScrollExtent();
}

TfmPreview::~TfmPreview() {
  if (fmPreview == this) fmPreview = nullptr;
}

void TfmPreview::LayoutPanels() {
  int w = width(), h = height();
  ScrollBox1->setGeometry(0, 0, w, std::max(0, h - kPanelHeight));
  Panel1->setGeometry(0, std::max(0, h - kPanelHeight), w, kPanelHeight);
}

void TfmPreview::UpdateScrollExtent() {
  QRect extent = Pagewright->geometry().united(SummaryReport->geometry());
  content_->resize(std::max(1, extent.right() + 1), std::max(1, extent.bottom() + 1));
}

void TfmPreview::FormResize() {
  if (width() < kMinWidth) resize(kMinWidth, height());
  LayoutPanels();
  int pw = Panel1->width();
  BitBtn1->move(pw - 181, BitBtn1->y());
  BitBtn2->move(pw - 85, BitBtn2->y());
  UpdateScrollExtent();
}

void TfmPreview::FormShow() { FormResize(); }

void TfmPreview::Button1Click() { Pagewright->FirstPage(); }
void TfmPreview::Button2Click() { Pagewright->PreviousPage(); }
void TfmPreview::Button3Click() { Pagewright->NextPage(); }
void TfmPreview::Button4Click() { Pagewright->LastPage(); }

void TfmPreview::BitBtn1Click() {
  // What the Print button should print is not settled: it switches the
  // destination to the printer and straight back, and starts no run.
  Pagewright->SetDestination(dPrinter);
  Pagewright->SetDestination(dPreview);
}

void TfmPreview::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  FormResize();
}

void TfmPreview::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  FormShow();
}

bool TfmPreview::eventFilter(QObject* watched, QEvent* event) {
  if ((watched == Pagewright || watched == SummaryReport) &&
      (event->type() == QEvent::Resize || event->type() == QEvent::Move))
    UpdateScrollExtent();
  return QWidget::eventFilter(watched, event);
}

void TfmPreview::ApplyStoredSettings() {
  // In property order; Units and CurrentPage keep their declared defaults.
  ApplyAll(*Pagewright, {
                            [](TPagewright& c) { c.SetBottomMargin(0.5f); },
                            [](TPagewright& c) { c.SetDestination(dPreview); },
                            [](TPagewright& c) { c.SetFileName(QString()); },
                            [](TPagewright& c) { c.SetLeftMargin(1.0f); },
                            [](TPagewright& c) { c.SetLineMeasure(lmTextHeight); },
                            [](TPagewright& c) { c.SetLinesPerInch(5); },
                            [](TPagewright& c) { c.SetLineWidth(lwNormal); },
                            [](TPagewright& c) { c.SetOrientation(poPortrait); },
                            [](TPagewright& c) { c.SetPageBorder(false); },
                            [](TPagewright& c) { c.SetRightMargin(1.0f); },
                            [](TPagewright& c) { c.SetTextStyle(tsTransparent); },
                            [](TPagewright& c) { c.SetTitle(QStringLiteral("Table Structure")); },
                            [](TPagewright& c) { c.SetTopMargin(0.5f); },
                            [](TPagewright& c) { c.SetZoomPercent(100); },
                        });
  ApplyAll(*SummaryReport, {
                               [](TPagewright& c) { c.SetBottomMargin(0.5f); },
                               [](TPagewright& c) { c.SetDestination(dPrinter); },
                               [](TPagewright& c) { c.SetFileName(QString()); },
                               [](TPagewright& c) { c.SetLeftMargin(0.5f); },
                               [](TPagewright& c) { c.SetLineMeasure(lmTextHeight); },
                               [](TPagewright& c) { c.SetLinesPerInch(0); },
                               [](TPagewright& c) { c.SetLineWidth(lwDefault); },
                               [](TPagewright& c) { c.SetOrientation(poLandscape); },
                               [](TPagewright& c) { c.SetPageBorder(false); },
                               [](TPagewright& c) { c.SetRightMargin(0.5f); },
                               [](TPagewright& c) { c.SetTextStyle(tsDefault); },
                               [](TPagewright& c) { c.SetTitle(QStringLiteral("Summary Report")); },
                               [](TPagewright& c) { c.SetTopMargin(0.5f); },
                               [](TPagewright& c) { c.SetZoomPercent(100); },
                           });
  // The stored places and sizes come last, so the zoom writes above (on a
  // still empty page image) do not leave the controls without a size.
  Pagewright->setGeometry(0, 0, 100, 100);
  SummaryReport->setGeometry(284, 8, 176, 120);
}

std::unique_ptr<TfmPreview> CreatePreviewWindow(QWidget* parent) {
  auto window = std::make_unique<TfmPreview>(parent);
  fmPreview = window.get();
  window->ApplyStoredSettings();
  return window;
}

}  // namespace reportengine
