// The user's own file: named on the command line, or dropped on the window. Both load buttons
// then read it, their tooltips name it, and the error report names it as it was given.
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QScopeGuard>
#include <QUrl>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "commandline.h"
#include "guitest.h"
#include "prx472u1.h"
#include "widgets/celleditor.h"

using guitest::BoxSeen;
using guitest::Key;
using guitest::OnNextMessageBox;
using guitest::Q;
using guitest::ScratchDir;

namespace {

// The two loads read this differently: the own splitter cuts the quoted field at its comma.
constexpr std::string_view kUserData = "x,\"y,z\"\n1,2\n";
// What a load of the built-in name would show instead.
constexpr std::string_view kDecoyData = "decoy\n";

// The command line as the toolkit and the system would hand it over. `raw` holds the system's
// bytes where they differ from the UTF-8 of the text (a name that is not UTF-8); an empty
// `raw` list stands for Windows, where only the toolkit's text is there.
prx472::CommandLine Parse(const QStringList& arguments, std::vector<std::string> raw) {
  std::vector<char*> argv;
  for (std::string& arg : raw) argv.push_back(arg.data());
  return prx472::ParseCommandLine(arguments, argv);
}

std::vector<std::string> SystemBytes(const QStringList& arguments) {
  std::vector<std::string> bytes;
  for (const QString& arg : arguments) bytes.push_back(arg.toUtf8().toStdString());
  return bytes;
}

enum class Loaded { Nothing, Own, Builtin };

// Which load, if any, put kUserData into the grid; the grid starts 8 by 10 and empty.
Loaded GridShows(const Tprx472f1& w) {
  const grid::CellGrid& cells = w.sgData->Cells();
  if (cells.ColCount() == 7 && cells.RowCount() == 2 && cells.Cells(1, 0) == "\"y" &&
      cells.Cells(2, 0) == "z\"" && cells.Cells(1, 1) == "2") {
    return Loaded::Own;
  }
  if (cells.ColCount() == 2 && cells.RowCount() == 2 && cells.Cells(1, 0) == "y,z" &&
      cells.Cells(0, 1) == "1") {
    return Loaded::Builtin;
  }
  if (cells.ColCount() == 8 && cells.RowCount() == 10 && cells.Cells(0, 0).empty()) {
    return Loaded::Nothing;
  }
  return Loaded(-1);
}

QMimeData* Urls(const QList<QUrl>& urls) {
  auto* mime = new QMimeData;
  mime->setUrls(urls);
  return mime;
}

struct DropSeen {
  bool enterAccepted = false;
  bool moveAccepted = false;
  bool dropAccepted = false;
  Qt::DropAction action = Qt::IgnoreAction;
};

// Drags `mime` onto `receiver` at `point` (in its coordinates) and drops it there, the events
// the toolkit sends to the control that takes drops at that point.
DropSeen DragAndDrop(QWidget* receiver, QPoint point, const QMimeData& mime,
                     Qt::DropActions offered = Qt::CopyAction | Qt::MoveAction | Qt::LinkAction) {
  DropSeen seen;
  QDragEnterEvent enter(point, offered, &mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(receiver, &enter);
  seen.enterAccepted = enter.isAccepted();
  QDragMoveEvent move(point, offered, &mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(receiver, &move);
  seen.moveAccepted = move.isAccepted();
  QDropEvent drop(QPointF(point), offered, &mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(receiver, &drop);
  seen.dropAccepted = drop.isAccepted();
  seen.action = drop.dropAction();
  return seen;
}

}  // namespace

class OpenFileTest : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<Tprx472f1> w_;

  void Show() { guitest::ShowMainWindow(w_); }

  // The load buttons' tooltips, when both name the same file.
  QString ToolTip() const {
    return w_->buLoadSGWay->toolTip() == w_->buLoadLazWay->toolTip() ? w_->buLoadSGWay->toolTip()
                                                                     : QStringLiteral("(differ)");
  }

  // Where `control` is on screen, as the window sees it and as the control under it does.
  struct Target {
    QWidget* receiver;
    QPoint point;
  };
  Target At(QWidget* control, bool toWindow) const {
    const QPoint inWindow = control->mapTo(w_.get(), control->rect().center());
    if (toWindow) return {w_.get(), inWindow};
    QWidget* under = w_->childAt(inWindow);
    return {under, under->mapFrom(w_.get(), inWindow)};
  }

 private slots:
  void init() { Show(); }
  void cleanup() { w_.reset(); }

  // FILE absolute, relative to the working directory at start (which then changes), with
  // characters beyond ASCII, or with bytes that are not UTF-8: both loads read it, from
  // wherever the program has gone since.
  void fileGivenOnTheCommandLineIsReadByBothLoads_data() {
    QTest::addColumn<QString>("argument");        // relative to the start folder, or "" for `file`
    QTest::addColumn<QByteArray>("systemBytes");  // what argv holds, when not the UTF-8
    QTest::addColumn<bool>("wideCommandLine");    // only the toolkit's text, as on Windows
    QTest::addColumn<QString>("file");            // where it is, in the start folder
    QTest::addColumn<QString>("shown");           // the tooltip, relative to the start folder
    const QString unicode = QStringLiteral(u"Z\u00fcrich \u6771\u4eac.csv");
    QTest::newRow("relative") << "sub/data.csv" << QByteArray() << false << "sub/data.csv"
                              << "sub/data.csv";
    QTest::newRow("relative, through ..") << "./sub/../data.csv" << QByteArray() << false
                                          << "data.csv" << "data.csv";
    QTest::newRow("absolute") << "" << QByteArray() << false << "other/data.csv" << "other/data.csv";
    QTest::newRow("after --, a name like an option")
        << "-data.csv" << QByteArray() << false << "-data.csv" << "-data.csv";
    QTest::newRow("non-ASCII") << unicode << QByteArray() << false << unicode << unicode;
    QTest::newRow("non-ASCII, absolute") << "" << QByteArray() << false << "far/" + unicode
                                         << "far/" + unicode;
    QTest::newRow("non-ASCII, wide command line") << unicode << QByteArray() << true << unicode
                                                  << unicode;
#ifndef _WIN32
    // ".." after a symbolic link goes to the link target's parent, which is not what the text
    // says: the name is neither tidied for opening nor for showing.
    QTest::newRow("through a link and ..") << "link/../data.csv" << QByteArray() << false
                                           << "real/data.csv" << "link/../data.csv";
    // A Latin-1 name: the toolkit's text has lost its bytes, argv has them.
    QTest::newRow("not UTF-8") << QString::fromLocal8Bit("d\xE9j\xE0.csv")
                               << QByteArray("d\xE9j\xE0.csv") << false << "" << "";
#endif
  }
  void fileGivenOnTheCommandLineIsReadByBothLoads() {
    QFETCH(QString, argument);
    QFETCH(QByteArray, systemBytes);
    QFETCH(bool, wideCommandLine);
    QFETCH(QString, file);
    QFETCH(QString, shown);

    ScratchDir start;
    QDir().mkpath(QStringLiteral("sub"));
    QDir().mkpath(QStringLiteral("real/inner"));
    QFile::link(QStringLiteral("real/inner"), QStringLiteral("link"));
    start.Write("data.csv", kDecoyData);  // where "link/.." seems to lead
    if (systemBytes.isEmpty()) {
      start.Write(file, kUserData);
    } else {
      std::ofstream(systemBytes.toStdString(), std::ios::binary) << kUserData;
      shown = QString::fromUtf8(systemBytes);
    }
    // The toolkit cannot name that file to remove it with its folder.
    const std::filesystem::path byteNamed =
        std::filesystem::current_path() / systemBytes.toStdString();
    const auto removeByteNamed = qScopeGuard([&] {
      if (!systemBytes.isEmpty()) std::filesystem::remove(byteNamed);
    });
    if (argument.isEmpty() && systemBytes.isEmpty()) argument = start.Path(file);
    const QString expectedTip = QDir::toNativeSeparators(QDir::currentPath() + '/' + shown);

    QStringList arguments{QStringLiteral("PRX472"), argument};
    if (argument.startsWith('-')) arguments.insert(1, QStringLiteral("--"));
    std::vector<std::string> raw = wideCommandLine ? std::vector<std::string>{} : SystemBytes(arguments);
    if (!systemBytes.isEmpty()) raw.back() = systemBytes.toStdString();
    const prx472::CommandLine commandLine = Parse(arguments, raw);
    QVERIFY(!commandLine.exitStatus);
    QVERIFY(commandLine.file);

    ScratchDir elsewhere;  // the program's working directory changes after start
    QDir().mkpath(QStringLiteral("sub"));
    elsewhere.Write("TestDataPRX472.txt", kDecoyData);
    elsewhere.Write(file.isEmpty() ? "data.csv" : file, kDecoyData);
    w_->SetDataFile(*commandLine.file);
    QCOMPARE(ToolTip(), expectedTip);
    QTest::mouseClick(w_->buLoadSGWay, Qt::LeftButton);
    QCOMPARE(GridShows(*w_), Loaded::Own);
    QTest::mouseClick(w_->buLoadLazWay, Qt::LeftButton);
    QCOMPARE(GridShows(*w_), Loaded::Builtin);
  }

  // A FILE that is not there: each button's error report names it exactly as it was given,
  // and the grid stays as it was.
  void missingFileIsReportedAsGiven_data() {
    QTest::addColumn<QString>("argument");
    QTest::newRow("relative") << "no such/../file.csv";
    QTest::newRow("non-ASCII") << QStringLiteral(u"Z\u00fcrich \u6771\u4eac.csv");
    QTest::newRow("absolute") << QDir::rootPath() + "no such folder/x.csv";
  }
  void missingFileIsReportedAsGiven() {
    QFETCH(QString, argument);
    ScratchDir dir;
    dir.Write("TestDataPRX472.txt", kDecoyData);
    const QStringList arguments{QStringLiteral("PRX472"), argument};
    const prx472::CommandLine commandLine = Parse(arguments, SystemBytes(arguments));
    QVERIFY(commandLine.file);
    w_->SetDataFile(*commandLine.file);
    for (QPushButton* button : {w_->buLoadSGWay, w_->buLoadLazWay}) {
      BoxSeen box;
      OnNextMessageBox(box, Key(Qt::Key_Return));
      QTest::mouseClick(button, Qt::LeftButton);
      QVERIFY(box.seen);
      QVERIFY2(box.text.startsWith("Unable to open file \"" + argument + "\".\n\n"), qPrintable(box.text));
      QCOMPARE(GridShows(*w_), Loaded::Nothing);
    }
  }

  // Without FILE nothing changes: the bare built-in name, opened in whatever the working
  // directory is at the click, and reported under that name.
  void withoutFileTheBuiltInNameIsRead() {
    const QStringList arguments{QStringLiteral("PRX472")};
    const prx472::CommandLine commandLine = Parse(arguments, SystemBytes(arguments));
    QVERIFY(!commandLine.exitStatus);
    QVERIFY(!commandLine.file);
    ScratchDir dir;  // where the program starts
    dir.Write("TestDataPRX472.txt", kUserData);
    Show();
    QCOMPARE(w_->DataFileInUse().Path(), std::string("TestDataPRX472.txt"));
    QCOMPARE(w_->DataFileInUse().GivenName(), std::string("TestDataPRX472.txt"));
    QCOMPARE(ToolTip(), QDir::toNativeSeparators(dir.Path("TestDataPRX472.txt")));
    QTest::mouseClick(w_->buLoadLazWay, Qt::LeftButton);
    QCOMPARE(GridShows(*w_), Loaded::Builtin);
    ScratchDir empty;
    BoxSeen box;
    OnNextMessageBox(box, Key(Qt::Key_Return));
    QTest::mouseClick(w_->buLoadSGWay, Qt::LeftButton);
    QVERIFY(box.text.startsWith(QStringLiteral("Unable to open file \"TestDataPRX472.txt\".\n\n")));
  }

  // Help and version go to standard output with status 0; anything else that is not one file
  // gets a short usage on standard error and status 2. The window is never built for these.
  void commandLinesThatEndAtOnce_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("out");  // what it starts with
    QTest::addColumn<QString>("err");
    const QString usage = "Usage: PRX472 [options] [FILE]\nTry 'PRX472 --help' for more information.\n";
    QTest::newRow("--help") << QStringList{"--help"} << 0 << "Usage: " << "";
    QTest::newRow("-h, with a file") << QStringList{"-h", "a.csv"} << 0 << "Usage: " << "";
    QTest::newRow("--version") << QStringList{"--version"} << 0 << "PRX472 1 Oct 16\n" << "";
    QTest::newRow("-v") << QStringList{"-v"} << 0 << "PRX472 1 Oct 16\n" << "";
    QTest::newRow("two files") << QStringList{"a.csv", "b.csv"} << 2 << ""
                               << "PRX472: Only one file can be given.\n" + usage;
    QTest::newRow("unknown option") << QStringList{"--bogus", "a.csv"} << 2 << ""
                                    << "PRX472: Unknown option 'bogus'.\n" + usage;
    QTest::newRow("empty name") << QStringList{""} << 2 << ""
                                << "PRX472: The file name is empty.\n" + usage;
  }
  void commandLinesThatEndAtOnce() {
    QFETCH(QStringList, arguments);
    QFETCH(int, status);
    QFETCH(QString, out);
    QFETCH(QString, err);
    arguments.prepend(QStringLiteral("PRX472"));
    const prx472::CommandLine commandLine = Parse(arguments, SystemBytes(arguments));
    QCOMPARE(commandLine.exitStatus, std::optional<int>(status));
    QVERIFY(!commandLine.file);
    QVERIFY2(Q(commandLine.out).startsWith(out), commandLine.out.c_str());
    if (out.isEmpty()) QCOMPARE(Q(commandLine.out), QString());
    QCOMPARE(Q(commandLine.err), err);
  }

  // One local file dropped on a load button becomes the file of both and that button's load
  // runs; dropped anywhere else (the grid, its open edit box, the window's empty part) it only
  // becomes the file. The drag arrives at the window (which takes the drops of its controls)
  // or at the control under the point, when that one takes drops itself.
  void droppedFileBecomesTheFileBothLoadsRead_data() {
    QTest::addColumn<QString>("target");
    QTest::addColumn<bool>("toWindow");
    QTest::addColumn<int>("loaded");
    for (const bool toWindow : {true, false}) {
      const char* via = toWindow ? "window" : "control";
      QTest::addRow("own load button, via %s", via) << "buLoadSGWay" << toWindow << int(Loaded::Own);
      QTest::addRow("built-in load button, via %s", via)
          << "buLoadLazWay" << toWindow << int(Loaded::Builtin);
      QTest::addRow("grid, via %s", via) << "sgData" << toWindow << int(Loaded::Nothing);
      QTest::addRow("other button, via %s", via) << "buAbout" << toWindow << int(Loaded::Nothing);
    }
    QTest::addRow("grid's edit box") << "editor" << false << int(Loaded::Nothing);
    QTest::addRow("window between the controls") << "" << true << int(Loaded::Nothing);
  }
  void droppedFileBecomesTheFileBothLoadsRead() {
    QFETCH(QString, target);
    QFETCH(bool, toWindow);
    QFETCH(int, loaded);
    ScratchDir dir;
    dir.Write("TestDataPRX472.txt", kDecoyData);
    const QString name = QStringLiteral(u"dropped/Z\u00fcrich \u6771\u4eac #1.csv");
    dir.Write(name, kUserData);

    Target at{w_.get(), QPoint(500, 52)};  // right of the load buttons, above the grid
    if (target == "editor") {
      w_->sgData->setFocus();
      QTest::keyClick(w_->sgData, Qt::Key_F2);
      QWidget* editor = w_->sgData->Editor();
      QVERIFY(editor != nullptr && editor->isVisible());
      at = At(editor, false);
      QCOMPARE(at.receiver, editor);
    } else if (!target.isEmpty()) {
      at = At(w_->findChild<QWidget*>(target), toWindow);
    }
    QVERIFY(at.receiver != nullptr);

    const std::unique_ptr<QMimeData> mime(Urls({QUrl::fromLocalFile(dir.Path(name))}));
    const DropSeen seen = DragAndDrop(at.receiver, at.point, *mime);
    QVERIFY(seen.enterAccepted);
    QVERIFY(seen.moveAccepted);
    QVERIFY(seen.dropAccepted);
    QCOMPARE(seen.action, Qt::CopyAction);  // never a move: the source would delete its file
    QCOMPARE(ToolTip(), QDir::toNativeSeparators(dir.Path(name)));
    if (Loaded(loaded) != Loaded::Nothing) {
      QTRY_COMPARE(GridShows(*w_), Loaded(loaded));
    } else {
      QTest::qWait(50);
      QCOMPARE(GridShows(*w_), Loaded::Nothing);
      if (w_->sgData->Editor() != nullptr) QCOMPARE(w_->sgData->Box().text(), QString());
    }
    // Either button now reads the dropped file.
    QTest::mouseClick(w_->buLoadSGWay, Qt::LeftButton);
    QCOMPARE(GridShows(*w_), Loaded::Own);
    QTest::mouseClick(w_->buLoadLazWay, Qt::LeftButton);
    QCOMPARE(GridShows(*w_), Loaded::Builtin);
  }

  // A dropped file that has gone by the time of the load: the button's error report names it.
  void droppedFileThatCannotBeReadEndsInTheReport() {
    ScratchDir dir;
    const QString name = dir.Path(QStringLiteral("gone.csv"));
    dir.Write(QStringLiteral("gone.csv"), kUserData);
    const std::unique_ptr<QMimeData> mime(Urls({QUrl::fromLocalFile(name)}));
    QVERIFY(QFile::remove(name));
    BoxSeen box;
    OnNextMessageBox(box, Key(Qt::Key_Return));
    const Target at = At(w_->buLoadSGWay, true);
    QVERIFY(DragAndDrop(at.receiver, at.point, *mime).dropAccepted);
    QTRY_VERIFY(box.seen);
    QVERIFY2(box.text.startsWith("Unable to open file \"" + QDir::toNativeSeparators(name) + "\".\n\n"),
             qPrintable(box.text));
    QCOMPARE(GridShows(*w_), Loaded::Nothing);
  }

  // Several files, text, a remote address, a folder, or a file the source only lets go of
  // by moving it: the drag cursor says no wherever it is, and nothing changes.
  void otherDragsAreRefused_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("target");
    for (const char* kind : {"two files", "text", "remote address", "file on another host",
                             "folder", "move only", "no address"}) {
      QTest::addRow("%s on a load button", kind) << kind << "buLoadSGWay";
      QTest::addRow("%s on the grid", kind) << kind << "sgData";
    }
    QTest::addRow("text on the grid's edit box") << "text" << "editor";
  }
  void otherDragsAreRefused() {
    QFETCH(QString, kind);
    QFETCH(QString, target);
    ScratchDir dir;
    dir.Write("a.csv", kUserData);
    dir.Write("b.csv", kUserData);
    dir.Write("folder/c.csv", kUserData);
    dir.Write("TestDataPRX472.txt", kUserData);
    const QUrl a = QUrl::fromLocalFile(dir.Path("a.csv"));

    auto mime = std::make_unique<QMimeData>();
    Qt::DropActions offered = Qt::CopyAction | Qt::MoveAction | Qt::LinkAction;
    if (kind == "two files") mime->setUrls({a, QUrl::fromLocalFile(dir.Path("b.csv"))});
    if (kind == "text") mime->setText(dir.Path("a.csv"));
    if (kind == "remote address") mime->setUrls({QUrl(QStringLiteral("http://www.brindlecote.example/a.csv"))});
    if (kind == "file on another host") mime->setUrls({QUrl(QStringLiteral("file://host.invalid/a.csv"))});
    if (kind == "folder") mime->setUrls({QUrl::fromLocalFile(dir.Path("folder"))});
    if (kind == "move only") {
      mime->setUrls({a});
      offered = Qt::MoveAction;
    }
    if (kind == "no address") mime->setData(QStringLiteral("text/uri-list"), QByteArray());

    Target at = At(w_->findChild<QWidget*>(target == "editor" ? QStringLiteral("sgData") : target), true);
    if (target == "editor") {
      w_->sgData->setFocus();
      QTest::keyClick(w_->sgData, Qt::Key_F2);
      QWidget* editor = w_->sgData->Editor();
      QVERIFY(editor != nullptr);
      at = At(editor, false);
    }
    const prx472::DataFile before = w_->DataFileInUse();
    const QString tipBefore = ToolTip();
    const DropSeen seen = DragAndDrop(at.receiver, at.point, *mime, offered);
    QVERIFY(!seen.enterAccepted);
    QVERIFY(!seen.moveAccepted);
    QVERIFY(!seen.dropAccepted);
    QTest::qWait(50);
    QVERIFY(w_->DataFileInUse() == before);
    QCOMPARE(ToolTip(), tipBefore);
    QCOMPARE(GridShows(*w_), Loaded::Nothing);
    if (w_->sgData->Editor() != nullptr) QCOMPARE(w_->sgData->Box().text(), QString());
  }
};

PRX472_TEST_MAIN(OpenFileTest)
#include "openfile_test.moc"
