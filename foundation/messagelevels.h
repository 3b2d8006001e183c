// The levels a log line is given in COperationFeedback::message and messagef: a feedback that filters
// shows a line when its level is at most the detail asked for.
#pragma once

// Always shown: what a run did and why it failed.
inline constexpr int kLevelAlways = 0;
// A detail: logins, reconnects, the settings' state.
inline constexpr int kLevelDetail = 1;
// A finer detail: connections coming and going, dropped datagrams.
inline constexpr int kLevelFineDetail = 2;
