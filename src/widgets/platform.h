// The few things the desktops do differently, kept behind one small layer.
#pragma once

#include <QString>
#include <QWidget>

namespace prx472::platform {

// Names a top-level window for task bars and icon boxes (its icon name), leaving the caption
// as it is.
void SetIconName(QWidget& window, const QString& name);

}  // namespace prx472::platform
