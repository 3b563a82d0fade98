// The main window: its controls come from the layout description prx472u1.ui; its handlers
// are the program's commands.
#pragma once

#include <QObject>
#include <QPointF>
#include <QPushButton>
#include <QRect>
#include <QWidget>

#include <string>
#include <string_view>
#include <vector>

#include "autosize/autosize.h"
#include "datafile.h"
#include "ui_prx472u1.h"
#include "version.h"

namespace prx472 {

inline constexpr std::string_view kTitle = "PRX472";

// The tutorial site; both addresses are built from this one host name.
inline constexpr std::string_view kSiteHost = "www.brindlecote.example";
[[nodiscard]] std::string SiteHomeAddress();
[[nodiscard]] std::string TutorialPageAddress();
// With one carriage return between its two lines.
[[nodiscard]] std::string AboutText();

}  // namespace prx472

class Tprx472f1 : public QWidget, public Ui::TPRX472F1 {
  Q_OBJECT
 public:
  explicit Tprx472f1(QWidget* parent = nullptr);
  ~Tprx472f1() override;

  // The own load of the named file into sgData; `control` is the command's long work (null:
  // nobody watches the load).
  void LoadFileToStringGrid(const std::string& sFilename, grid::WorkControl* control = nullptr);

  // The file both loads read: TestDataPRX472.txt in the working directory until another is
  // given on the command line or dropped on the window.
  void SetDataFile(prx472::DataFile file);
  [[nodiscard]] const prx472::DataFile& DataFileInUse() const noexcept { return dataFile_; }

  // Opens a compare window on the file in use: both loads of it side by side (F9, or the
  // grid's context menu). Long work; an error goes to the caller, no window opened then.
  void OpenCompareWindow();
  // The shortcut that opens it: a key that neither the grid, its edit box nor the window
  // uses (docs/compare.md says why this one).
  static constexpr int kCompareKey = Qt::Key_F9;

 public slots:
  void FormCreate(QObject* Sender);
  void buLoadSGWayClick(QObject* Sender);
  void buLoadLazWayClick(QObject* Sender);
  void buAdjColWidthClick(QObject* Sender);
  void buAboutClick(QObject* Sender);
  void buLinkToWebClick(QObject* Sender);
  void buQuitClick(QObject* Sender);

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  // Drags and drops anywhere on the window, whichever control they arrive at.
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // A control that keeps its distances to the edges it is anchored to, as laid out for the
  // stored client size.
  struct Anchored {
    QWidget* control;
    QRect designed;
    bool left, top, right, bottom;
  };
  void ReadAnchors();
  void ApplyAnchors();
  void ConnectHandlers();
  // The compare window's shortcut and the grid's context menu.
  void ConnectCompare();
  // The load buttons' tooltips name the file they read.
  void ShowDataFile();
  // What the progress dialog of a load says.
  [[nodiscard]] QString LoadingLabel() const;
  // The load button at a point of `receiver`, or null.
  [[nodiscard]] QPushButton* LoadButtonAt(QWidget* receiver, QPointF point) const;

  QSize designedClient_;
  std::vector<Anchored> anchored_;
  prx472::DataFile dataFile_;
  // What fitting has learned of the grid's fonts, for the fits that follow.
  prx472::FontMemory fonts_;
};

// The main window, set as soon as it starts being built.
extern Tprx472f1* prx472f1;
