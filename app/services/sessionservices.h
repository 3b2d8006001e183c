// What ties the application to the user's session and to the system's scheduler: its login item, the
// storage passwords in the user's keychain, and the processor and disk priority of the process.
//
// This application is its main bundle (platform/bundle.h), read again at each call. Login items are
// the session's list of platform/loginitems.h; the keychain is CKeychain.
//
// Threads: the login-item and throttle functions run on the main thread; storeKeychainPassword on
// any thread (one call at a time per keychain file).
#pragma once

#include <cstdint>

#include "foundation/TString.h"

class CAppSettings;
class EErrorCode;
class IUiPort;

// The name by which an entry that can no longer be resolved is still taken for this application's
// (compared ignoring case).
constexpr const char* kLoginItemDisplayName = "Tessaly";

// Walks a snapshot of the login items and answers the snapshot position of the last entry recorded as
// this application's, or -1 (also when the list cannot be read or is empty). An entry is this
// application's when it resolves to a bundle with this bundle's identifier (a bundle without one is
// nobody's), or to exactly this bundle's path where no bundle can be read. An entry that cannot be
// resolved but is named "Tessaly" (any case) is removed and recorded only with `removeMatches`; with it,
// every entry of this application is removed. Positions are those of the snapshot: removals during
// the walk do not shift them. Shows nothing.
int findLoginItems(bool removeMatches);

// Removes every login item of this application, then adds one for the running bundle, unless nothing
// was found and `onlyIfPresent` is set. A list that cannot be read or written adds nothing; shows
// nothing.
void addLoginItem(bool onlyIfPresent);

// The keychain status of a store that did not succeed (no keyring took it and the keychain file is
// damaged, others could read it, it is another's, or a write failed); the file then stays as it was.
constexpr int32_t kKeychainStoreFailed = -1;

// Keeps the password under the name in the user's keychain (CKeychain: the session's keyring, else the
// keychain file), replacing an entry of that name. Answers 0, or kKeychainStoreFailed with the reason
// in `status` when given. Shows nothing; the password never appears in a message.
int32_t storeKeychainPassword(const TString& name, const TString& password, EErrorCode* status = nullptr);
// Answers whether the user's keychain holds the name, its password then in `password`. False also
// when it cannot be read, with the reason in `status` when given. Shows nothing.
bool findKeychainPassword(const TString& name, TString& password, EErrorCode* status = nullptr);

// Gives every thread of the process the nice value 7 × settings.m_throttleCpuUsage. With
// `restartRequired` given, it is set to false first, and a refused lowering (EACCES) sets it to true
// and shows nothing: the lower value takes effect at the next start. Any other failure, and a refused
// lowering without `restartRequired`, shows "Cannot throttle cpu" / "Cannot throttle cpu: <cannot
// setpriority (<system text> (error <n>))>" on `port` (the console port when null).
void applyCpuThrottle(const CAppSettings& settings, bool* restartRequired, IUiPort* port = nullptr);

// Throttled disk input and output for every thread when settings.m_throttleIOUsage is not 0, else
// none. Failures as applyCpuThrottle, with "cannot setiopolicy_np" (the name of the call it stands for
// on the first system), the caption "Cannot throttle disk io" and the text "Cannot throttle io: %s".
void applyIoThrottle(const CAppSettings& settings, bool* restartRequired, IUiPort* port = nullptr);
