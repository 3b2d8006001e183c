/*
 * Collects the class descriptions of the views, windows, menus, panels and Trans classes listed
 * here and passes each to registerClass, in list order.
 */
#include "app/ui/Alert.h"
#include "app/ui/Controls.h"
#include "app/ui/Drawer.h"
#include "app/ui/Menu.h"
#include "app/ui/NSButtonTrans.h"
#include "app/ui/NSMenuTrans.h"
#include "app/ui/NSTableColumnTrans.h"
#include "app/ui/NSTextFieldTrans.h"
#include "app/ui/NSToolbarTrans.h"
#include "app/ui/NSViewTrans.h"
#include "app/ui/NSWindowTrans.h"
#include "app/ui/Object.h"
#include "app/ui/OpenPanel.h"
#include "app/ui/SplitView.h"
#include "app/ui/TableView.h"
#include "app/ui/Window.h"

namespace ui {

// Asking for a description can build it on first use, as Window's does with a function-local
// static. The loop holds only pointers, and such a static outlives the temporary list. Classes are
// entered by hand, so a new class has to be added to the list for this function to register it.
void registerLayerClasses() {
  for (const ClassInfo* info :
       {&View::staticClassInfo(), &Control::staticClassInfo(), &Button::staticClassInfo(),
        &PopUpButton::staticClassInfo(), &TextField::staticClassInfo(), &SearchField::staticClassInfo(), &Stepper::staticClassInfo(),
        &ImageView::staticClassInfo(), &ProgressIndicator::staticClassInfo(), &TextView::staticClassInfo(),
        &ScrollView::staticClassInfo(), &SplitView::staticClassInfo(), &Box::staticClassInfo(), &TabView::staticClassInfo(),
        &TableView::staticClassInfo(), &OutlineView::staticClassInfo(), &TableColumn::staticClassInfo(),
        &Window::staticClassInfo(), &Drawer::staticClassInfo(), &Menu::staticClassInfo(), &Toolbar::staticClassInfo(),
        &Alert::staticClassInfo(), &OpenPanel::staticClassInfo(), &NSButtonTrans::staticClassInfo(),
        &NSMenuTrans::staticClassInfo(), &NSTableColumnTrans::staticClassInfo(),
        &NSTextFieldTrans::staticClassInfo(), &NSToolbarTrans::staticClassInfo(), &NSViewTrans::staticClassInfo(),
        &NSWindowTrans::staticClassInfo()})
    registerClass(*info);
}

}  // namespace ui
