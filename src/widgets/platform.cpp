#include "widgets/platform.h"

#include <QEvent>
#include <QGuiApplication>
#include <QObject>

#include <cstdint>
#include <utility>

#ifdef PRX472_HAVE_XCB
#include <xcb/xcb.h>
#endif

namespace prx472::platform {
namespace {

#ifdef PRX472_HAVE_XCB
// Qt gives an X window only the desktop standard's UTF-8 icon name; older task bars and icon
// boxes read the classic WM_ICON_NAME property, which is set here as well.
void SetClassicIconName(QWidget& window, const QString& name) {
  const auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  if (x11 == nullptr || !window.testAttribute(Qt::WA_WState_Created)) return;
  const QByteArray latin1 = name.toLatin1();
  xcb_change_property(x11->connection(), XCB_PROP_MODE_REPLACE,
                      static_cast<xcb_window_t>(window.winId()), XCB_ATOM_WM_ICON_NAME,
                      XCB_ATOM_STRING, 8, static_cast<std::uint32_t>(latin1.size()),
                      latin1.constData());
  xcb_flush(x11->connection());
}

// Sets the property again whenever the window gets a new native window.
class ClassicIconName final : public QObject {
 public:
  static constexpr const char* kObjectName = "prx472_classic_icon_name";

  ClassicIconName(QWidget& window, QString name) : QObject(&window), name_(std::move(name)) {
    setObjectName(QLatin1String(kObjectName));
    window.installEventFilter(this);
    SetClassicIconName(window, name_);
  }

 protected:
  bool eventFilter(QObject* object, QEvent* event) override {
    if (event->type() == QEvent::Show || event->type() == QEvent::WinIdChange) {
      SetClassicIconName(*static_cast<QWidget*>(object), name_);
    }
    return false;
  }

 private:
  QString name_;
};
#endif

}  // namespace

void SetIconName(QWidget& window, const QString& name) {
  window.setWindowIconText(name);
#ifdef PRX472_HAVE_XCB
  delete window.findChild<QObject*>(QLatin1String(ClassicIconName::kObjectName),
                                    Qt::FindDirectChildrenOnly);
  new ClassicIconName(window, name);
#endif
}

}  // namespace prx472::platform
