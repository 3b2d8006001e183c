// The thread that carries out the status page's copy transfers: every 30 seconds it takes the first
// transfer that is due, copies its source path (a file or a whole folder tree) to its target path with
// the daemon's rights, and records the outcome in the transfer: "Complete" and done on success, the
// copy's failure message and a retry no sooner than 180 seconds later on failure.
//
// Times are whole seconds of the monotonic clock of platform::processTime() (a transfer's m_due is
// not stored, so after a restart every failed transfer is due at once), and the waits between passes
// sleep on it, so tests make both virtual.
//
// Threads: the settings are taken under their lock only to choose a transfer and to record its
// outcome (with the save), never during the copy.
#pragma once

#include "foundation/EErrorCode.h"

class COperationFeedback;
class CServerSessings;

// One pass: copies the first due transfer, if any, and records the outcome. A failed save after the
// copy comes back in the status (the outcome stays in memory and the next save writes it). `copied`
// tells whether a transfer was tried.
void copyTransferPass(CServerSessings* settings, bool& copied, EErrorCode& status);

// Runs passes, each after 15 steps of asking the feedback to stop and sleeping 2 seconds, until the
// feedback reports a stop. A failed save is written as a line "copyDataThreadSessionLoop error <message>"
// and the loop goes on; the stop ends it with the line made from the stop's message.
void copyDataLoop(CServerSessings* settings, COperationFeedback* feedback);

// The thread function started by main: copyDataLoop with the daemon's feedback. The argument is the
// CServerSessings. Answers null.
void* copyDataThreadSessionLoop(void* settings);
