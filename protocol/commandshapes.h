// Shorthands for declaring command classes: the slots a command leaves out are (nothing, 'n').
#pragma once

#include "protocol/TDataContainerCommand.h"

// A request: its fields in slot order, tags 'a', 'b', ... as the command declares them.
template <int kId, class T1 = nothing, uint8_t c1 = 'n', class T2 = nothing, uint8_t c2 = 'n', class T3 = nothing,
          uint8_t c3 = 'n', class T4 = nothing, uint8_t c4 = 'n', class T5 = nothing, uint8_t c5 = 'n',
          class T6 = nothing, uint8_t c6 = 'n'>
using TRequestCommand = TDataContainerCommand<kId, T1, c1, T2, c2, T3, c3, T4, c4, T5, c5, T6, c6>;

// An answer: the status level (F2) and message (F4), then up to four payload fields.
template <int kId, class T3 = nothing, uint8_t c3 = 'n', class T4 = nothing, uint8_t c4 = 'n', class T5 = nothing,
          uint8_t c5 = 'n', class T6 = nothing, uint8_t c6 = 'n'>
using TAnswerCommand = TDataContainerCommand<kId, uint8_t, kTagLevel, TString, kTagMessage, T3, c3, T4, c4, T5, c5, T6, c6>;
