#pragma once
// The command panels of the console window, created with it: each works on the window's
// controls (`form`) and reaches the module through `roundTrip`; the port search also writes into
// `monitor` and keeps its scanner as a child of `window`.

#include <QObject>

#include <memory>
#include <vector>

class Monitor;
class RoundTrip;
namespace Ui {
class frmMain;
}

void installPanels(Ui::frmMain &form, RoundTrip &roundTrip, Monitor &monitor, QObject &window,
                   std::vector<std::unique_ptr<QObject>> &panels);
