#include "prx472u1.h"

#include <QClipboard>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QPointer>
#include <QPushButton>
#include <QResizeEvent>

#include <algorithm>

#include "autosize/autosize.h"
#include "ownload/ownload.h"
#include "widgets/application.h"
#include "widgets/platform.h"

Tprx472f1* prx472f1 = nullptr;

namespace prx472 {

std::string SiteHomeAddress() { return "http://" + std::string(kSiteHost) + "/Lut/"; }

std::string TutorialPageAddress() { return "http://" + std::string(kSiteHost) + "/lut/lt4Nd.htm"; }

std::string AboutText() {
  return "This is one of many applications available from " + SiteHomeAddress() + "\r" +
         "... a collection of Lazarsus and Delphi tutorials.";
}

}  // namespace prx472

namespace {

QString ToQString(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

Tprx472f1::Tprx472f1(QWidget* parent) : QWidget(parent) {
  prx472f1 = this;  // FormCreate and everything it calls may use the reference already
  prx472::MainWindowCreated();
  setupUi(this);
  move(18, 181);
  ReadAnchors();
  ConnectHandlers();
  buQuit->setFocus();  // the first control in tab order
  prx472::Guarded([this] { FormCreate(this); })();
}

Tprx472f1::~Tprx472f1() {
  if (prx472f1 == this) prx472f1 = nullptr;
}

void Tprx472f1::ConnectHandlers() {
  using prx472::Guarded;
  const auto wire = [this](QPushButton* button, void (Tprx472f1::*handler)(QObject*)) {
    connect(button, &QPushButton::clicked, this,
            Guarded([this, button, handler] { (this->*handler)(button); }));
  };
  wire(buLinkToWeb, &Tprx472f1::buLinkToWebClick);
  wire(buQuit, &Tprx472f1::buQuitClick);
  wire(buLoadSGWay, &Tprx472f1::buLoadSGWayClick);
  wire(buAdjColWidth, &Tprx472f1::buAdjColWidthClick);
  wire(buAbout, &Tprx472f1::buAboutClick);
  wire(buLoadLazWay, &Tprx472f1::buLoadLazWayClick);
}

void Tprx472f1::ReadAnchors() {
  designedClient_ = size();
  for (QWidget* control : findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
    const QVariant anchors = control->property("anchors");
    if (!anchors.isValid()) continue;
    const QString edges = anchors.toString();
    anchored_.push_back({control, control->geometry(), edges.contains(QLatin1String("akLeft")),
                         edges.contains(QLatin1String("akTop")),
                         edges.contains(QLatin1String("akRight")),
                         edges.contains(QLatin1String("akBottom"))});
  }
}

void Tprx472f1::ApplyAnchors() {
  const int dw = width() - designedClient_.width();
  const int dh = height() - designedClient_.height();
  for (const Anchored& a : anchored_) {
    QRect r = a.designed;
    if (a.right && a.left) {
      r.setWidth(std::max(0, a.designed.width() + dw));
    } else if (a.right) {
      r.moveLeft(a.designed.left() + dw);
    }
    if (a.bottom && a.top) {
      r.setHeight(std::max(0, a.designed.height() + dh));
    } else if (a.bottom) {
      r.moveTop(a.designed.top() + dh);
    }
    a.control->setGeometry(r);
  }
}

void Tprx472f1::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  ApplyAnchors();
}

void Tprx472f1::closeEvent(QCloseEvent* event) {
  QWidget::closeEvent(event);
  // Closing the main window tells the application to terminate: errors of the events still
  // waiting are not reported any more.
  if (event->isAccepted()) prx472::Terminate();
}

void Tprx472f1::FormCreate(QObject*) {
  prx472f1->setWindowTitle(QStringLiteral("PRX472- Load CSV into StringGrid- ver: ") +
                           ToQString(prx472::vers));
  prx472::SetApplicationTitle(ToQString(prx472::kTitle));
  // What task bars and icon boxes show for the window (its icon name), caption unchanged.
  prx472::platform::SetIconName(*prx472f1, prx472::ApplicationTitle());
}

void Tprx472f1::LoadFileToStringGrid(const std::string& sFilename) {
  prx472::LoadFileToStringGrid(sgData->Cells(), sFilename);
}

void Tprx472f1::buLoadSGWayClick(QObject*) {
  LoadFileToStringGrid(std::string(prx472::kDataFileName));
}

void Tprx472f1::buLoadLazWayClick(QObject*) {
  sgData->LoadFromCSVFile(std::string(prx472::kDataFileName), ',', true);
}

void Tprx472f1::buAdjColWidthClick(QObject*) {
  prx472::FitColumnWidths(sgData->Cells(), sgData->font(), sgData->TitleFont());
}

void Tprx472f1::buAboutClick(QObject*) {
  const QPointer<QWidget> wasActive = QApplication::activeWindow();
  const QPointer<QWidget> hadFocus = QApplication::focusWidget();
  prx472::ShowMessage(ToQString(prx472::AboutText()), this);
  // Give the window and the button back what they had; without a window manager nobody else does.
  if (wasActive != nullptr) wasActive->activateWindow();
  if (hadFocus != nullptr) hadFocus->setFocus();
}

void Tprx472f1::buLinkToWebClick(QObject*) {
  QGuiApplication::clipboard()->setText(ToQString(prx472::TutorialPageAddress()));
}

void Tprx472f1::buQuitClick(QObject*) { close(); }
