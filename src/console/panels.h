#pragma once
// The command panels of the console window, created with it.

#include <QObject>

#include <memory>
#include <vector>

class frmMain;

void installPanels(frmMain &form, std::vector<std::unique_ptr<QObject>> &panels);
