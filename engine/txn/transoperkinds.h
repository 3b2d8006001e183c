// The kinds of transaction operations, one unit each (engine/txn/oper*.cpp): what a kind does in each
// step of a transaction, side by side. CTransOper keeps what every kind shares (the state checks, the
// listener, the statistics record, the child chain) and hands the kind's own work to its unit.
//
// Each operation works as CTransOper.h describes; a unit documents only what its kind does. A step
// takes the status last and leaves it as the kind's work left it: CTransOper clears it on success.
//
// Threads: the units hold no state; the steps of different operations run on several threads at once.
#pragma once

#include <cstdint>
#include <functional>

#include "engine/txn/CTransOper.h"

class CTransOperKind {
 public:
  virtual ~CTransOperKind() = default;

  // The item the operation stores or removes: m_target of the transaction folder.
  virtual TString itemPath(const CTransOper& op, const STransStep& step) const;
  // After a crash: sets op.m_status from the storage (types that have nothing to decide leave it 0).
  virtual void check(CTransOper& op, const STransStep& step, EErrorCode& status) const;
  // The storage work of execute; counts go to the scope.
  virtual void execute(CTransOper& op, const STransStep& step, CTransOperScope& scope, EErrorCode& status) const;
  // What execute would count, for an estimate: nothing on the storage changes.
  virtual void estimate(CTransOper& op, const STransStep& step, CTransOperScope& scope, EErrorCode& status) const;
  // Reads the stored result again and compares it (with the storage's verify retries).
  virtual void verify(CTransOper& op, const STransStep& step, EErrorCode& status) const;
  // Whether verify goes on to the operation's child (a record write's child is not verified).
  virtual bool verifiesChild() const { return true; }
  // Undoes a complete or broken operation.
  virtual void rollback(CTransOper& op, const STransStep& step, EErrorCode& status) const;
  // The deletion that waits for the commit.
  virtual void deleteStep(CTransOper& op, const STransStep& step, EErrorCode& status) const;
};

// The unit of an operation type; an unknown type gets one that does nothing.
const CTransOperKind& transOperKind(uint8_t type);

// ---- what the units share -------------------------------------------------------------------------------

// The feedback of a step, or the silent default.
COperationFeedback& stepFeedback(const STransStep& step);

// The status of an operation whose item moves from `first` to `second`: pending while the first is
// there, complete when only the second is, pending when neither is.
void statusFromTwoPaths(CBaseFileSystem* storage, const TString& first, const TString& second, uint8_t& result,
                        EErrorCode& status);

// Makes the transaction's rollback folder once per walk (the step's flag and lock).
void makeRollbackFolder(const STransStep& step, EErrorCode& status);

// The counts of a deleted item: a link 128 bytes of a file, else its size as a file or a folder.
void countDeletedItem(const CTransOper& op, CTransOperScope& scope);

// Finishes both digest contexts (the re-read first) and compares them; a re-read that produced no
// digest passes only when nothing was written either. False with the status filled when a finish
// failed; `match` tells the comparison otherwise.
bool finishAndCompare(SSha256& fresh, SSha256& written, bool wroteBytes, bool& match, EErrorCode& status);

// A failed comparison: the message with the checksum flag.
void checksumFailure(EErrorCode& status, const TString& message);

// Runs one verification attempt after another under the storage's verify policy, the feedback wrapped
// so that a re-read counts no progress.
void verifyWithRetries(const STransStep& step, const std::function<void(COperationFeedback& feedback,
                                                                        EErrorCode& attempt)>& attempt,
                       EErrorCode& status);
