#include "prx472u1.h"

#include <QClipboard>
#include <QCloseEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMenu>
#include <QMetaObject>
#include <QMimeData>
#include <QPointer>
#include <QPushButton>
#include <QResizeEvent>
#include <QShortcut>

#include <algorithm>
#include <memory>
#include <optional>

#include "autosize/autosize.h"
#include "ownload/ownload.h"
#include "widgets/application.h"
#include "widgets/comparewindow.h"
#include "widgets/longwork.h"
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

// The one file a drag carries, when it is a local file (not a folder) that the source lets us
// copy or link; the drop action is set to that. Only reading follows, so a move, after which
// the source would delete its file, is never taken.
std::optional<prx472::DataFile> DraggedFile(QDropEvent& drag) {
  const QMimeData* mime = drag.mimeData();
  if (mime == nullptr || !mime->hasUrls() || mime->urls().size() != 1) return std::nullopt;
  std::optional<prx472::DataFile> file = prx472::DataFile::FromUrl(mime->urls().front());
  if (!file || file->IsFolder()) return std::nullopt;
  for (const Qt::DropAction action : {Qt::CopyAction, Qt::LinkAction}) {
    if (drag.possibleActions().testFlag(action)) {
      drag.setDropAction(action);
      return file;
    }
  }
  return std::nullopt;
}

}  // namespace

Tprx472f1::Tprx472f1(QWidget* parent)
    : QWidget(parent), dataFile_(prx472::DataFile::AsItStands(std::string(prx472::kDataFileName))) {
  prx472f1 = this;  // FormCreate and everything it calls may use the reference already
  prx472::MainWindowCreated();
  setupUi(this);
  move(18, 181);
  ReadAnchors();
  ConnectHandlers();
  ConnectCompare();
  ShowDataFile();
  // Every drag and drop over this window is the window's: a filter on the application sees
  // each on its way to any of the window's controls and keeps it, so no control gets one (the
  // edit box, a QLineEdit, would take dropped text).
  setAcceptDrops(true);
  qApp->installEventFilter(this);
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

void Tprx472f1::ConnectCompare() {
  auto* shortcut = new QShortcut(QKeySequence(kCompareKey), this);
  connect(shortcut, &QShortcut::activated, this, prx472::Guarded([this] { OpenCompareWindow(); }));
  // The menu is all that a right-click on the grid adds.
  sgData->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(sgData, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
    QMenu menu(sgData);
    const QString name = QFileInfo(prx472::DisplayName(dataFile_.GivenName())).fileName();
    QAction* compare = menu.addAction(QStringLiteral("Compare both loads of ") + name);
    compare->setShortcut(QKeySequence(kCompareKey));
    connect(compare, &QAction::triggered, this, prx472::Guarded([this] { OpenCompareWindow(); }));
    menu.exec(sgData->viewport()->mapToGlobal(at));
  });
}

void Tprx472f1::OpenCompareWindow() {
  const QString name = QFileInfo(prx472::DisplayName(dataFile_.GivenName())).fileName();
  auto window = std::make_unique<prx472::CompareWindow>(name, this);
  // On the window's threads, which its grid lends, as it lends them to the own load.
  prx472::RunLongWork(*this, sgData->Workers(), QStringLiteral("Comparing both loads of ") + name,
                      [&](grid::Work work) {
                        dataFile_.ReadWith([&](const std::string& path) { window->Compare(path, work); });
  });
  window->show();
  window->activateWindow();
  window.release();  // deletes itself on close, and with the main window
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

void Tprx472f1::SetDataFile(prx472::DataFile file) {
  dataFile_ = std::move(file);
  ShowDataFile();
}

void Tprx472f1::ShowDataFile() {
  const QString shown = dataFile_.AbsolutePath();
  buLoadSGWay->setToolTip(shown);
  buLoadLazWay->setToolTip(shown);
}

QPushButton* Tprx472f1::LoadButtonAt(QWidget* receiver, QPointF point) const {
  QWidget* at = receiver->childAt(point.toPoint());
  if (at == nullptr) at = receiver;
  for (QPushButton* button : {buLoadSGWay, buLoadLazWay}) {
    if (at == button || button->isAncestorOf(at)) return button;
  }
  return nullptr;
}

bool Tprx472f1::eventFilter(QObject* watched, QEvent* event) {
  const QEvent::Type type = event->type();
  if (type != QEvent::DragEnter && type != QEvent::DragMove && type != QEvent::DragLeave &&
      type != QEvent::Drop) {
    return false;
  }
  if (!watched->isWidgetType() || static_cast<QWidget*>(watched)->window() != this) return false;
  if (type == QEvent::DragLeave) return true;
  auto& drag = *static_cast<QDropEvent*>(event);
  std::optional<prx472::DataFile> file = DraggedFile(drag);
  drag.setAccepted(file.has_value());
  if (file && type == QEvent::Drop) {
    QPushButton* button = LoadButtonAt(static_cast<QWidget*>(watched), drag.position());
    SetDataFile(std::move(*file));
    // Clicked once the drop is over, so that the load and any error report it ends in do not
    // keep the program the file came from waiting for the drop to finish.
    if (button != nullptr) {
      QMetaObject::invokeMethod(button, &QAbstractButton::click, Qt::QueuedConnection);
    }
  }
  return true;
}

void Tprx472f1::FormCreate(QObject*) {
  prx472f1->setWindowTitle(QStringLiteral("PRX472- Load CSV into StringGrid- ver: ") +
                           ToQString(prx472::vers));
  prx472::SetApplicationTitle(ToQString(prx472::kTitle));
  // What task bars and icon boxes show for the window (its icon name), caption unchanged.
  prx472::platform::SetIconName(*prx472f1, prx472::ApplicationTitle());
}

void Tprx472f1::LoadFileToStringGrid(const std::string& sFilename, grid::WorkControl* control) {
  prx472::LoadFileToStringGrid(sgData->Cells(), sFilename, grid::Work(sgData->Workers(), control));
}

QString Tprx472f1::LoadingLabel() const {
  return QStringLiteral("Loading ") +
         QFileInfo(prx472::DisplayName(dataFile_.GivenName())).fileName();
}

void Tprx472f1::buLoadSGWayClick(QObject*) {
  prx472::RunLongWork(*this, sgData->Workers(), LoadingLabel(), [this](grid::Work work) {
    dataFile_.ReadWith(
        [&](const std::string& sFilename) { LoadFileToStringGrid(sFilename, work.control); });
  });
}

void Tprx472f1::buLoadLazWayClick(QObject*) {
  prx472::RunLongWork(*this, sgData->Workers(), LoadingLabel(), [this](grid::Work work) {
    dataFile_.ReadWith([&](const std::string& sFilename) {
      sgData->LoadFromCSVFile(sFilename, ',', true, work.control);
    });
  });
}

void Tprx472f1::buAdjColWidthClick(QObject*) {
  prx472::RunLongWork(*this, sgData->Workers(), QStringLiteral("Fitting column widths"), [this](grid::Work work) {
    prx472::FitColumnWidths(sgData->Cells(), sgData->font(), sgData->TitleFont(), work,
                            {.fonts = &fonts_});
  });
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
