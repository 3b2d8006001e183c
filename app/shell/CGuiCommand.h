// The pair through which the interface's state and engine code reach the windows: the owner view of a
// file tree (the receiver of the browser model's messages and of finished commands) and the
// application's hand-backs (opening a file, showing it in the file viewer, a message box from another
// thread, and what the engine's feedbacks hand over).
//
// Neither pointer is owned; both objects outlive the pair and everything that holds it. Threads: the
// pair is set up on the main thread and read by any thread; the objects it names are used on the
// main thread only.
#pragma once

class IOwnerView;
class IAppHandBacks;

struct CGuiCommand {
  IOwnerView* owner = nullptr;
  IAppHandBacks* app = nullptr;
};
