/*
 * Runs the program's document and view on a host that does nothing, advancing the control by
 * calling the view's timer handler directly, with module state reset first.
 */
#include "program.h"

#include "resource.h"

namespace bench {

int NullHost::MessageBox(std::string_view, const char*, unsigned) {
    return fw::IDOK;
}

int NullHost::RunDialog(fw::Dialog&) {
    return fw::IDCANCEL;
}

Program::Program() {
    CNOVIKView::ResetModuleStateForTest();
    doc->SetHost(&host);
    doc->OnNewDocument();
    view = std::make_unique<CNOVIKView>(*doc, host);
}

void Program::Tick() {
    view->OnTimer(res::TICK_TIMER_ID);
}

bool Program::Identify() {
    // Stops once the state is idle and a model is known, or after 2000 ticks.
    for (int i = 0; i < 2000 && !(doc->GetState() == ST_IDLE && view->GetModel() != 0); ++i) Tick();
    return view->GetModel() == MODEL_LARGE;
}

}  // namespace bench
