/*
 * Builds the window's five command panels over one shared form and round trip and leaves their
 * ownership with the caller's vector.
 */
#include "panels.h"

#include "inputpanel.h"
#include "linkpanel.h"
#include "outputpanel.h"
#include "rangepanel.h"
#include "searchfrontend.h"

void installPanels(Ui::frmMain &form, RoundTrip &roundTrip, Monitor &monitor, QObject &window,
                   std::vector<std::unique_ptr<QObject>> &panels)
{
    panels.push_back(std::make_unique<LinkPanel>(form, roundTrip));
    panels.push_back(std::make_unique<OutputPanel>(form, roundTrip));
    panels.push_back(std::make_unique<InputPanel>(form, roundTrip));
    // The constructor connects to the form's buttons, so the form's widgets must already exist
    // here.
    panels.push_back(std::make_unique<RangePanel>(form, roundTrip));
    panels.push_back(std::make_unique<SearchFrontEnd>(form, roundTrip, monitor, window));
}
