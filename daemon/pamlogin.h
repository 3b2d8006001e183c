// The check of a system account for the daemon's remote login: the system's own password check
// (PAM service "login"), then its account check (expired or locked accounts fail), then membership of
// the administrators' group, since a logged-in session gets the daemon's root file access.
//
// Threads: any thread may call accountAccepted; the PAM calls of the whole process run one at a time.
#pragma once

#include <security/pam_appl.h>

#include "foundation/TString.h"

// The group whose members may log in with their system password.
constexpr const char* kAdministratorsGroup = "sudo";

// The user name and password that pamConversation hands to PAM.
struct SPamCredentials {
  TString user;
  TString password;
};

// The conversation of the remote login (application data: an SPamCredentials). Each message gets a
// response allocated with malloc (PAM frees them): a hidden prompt the password, a visible prompt the
// user name, error and information messages no text. Another style of message discards the responses
// and answers PAM_CONV_ERR.
extern "C" int pamConversation(int count, const struct pam_message** messages, struct pam_response** responses,
                               void* data);

// True when PAM's "login" service accepts user and password for a peer at `remoteHost` (dotted
// address), the account is valid and the user belongs to kAdministratorsGroup. Blocks as long as the
// PAM modules take (a refusal of "login" is delayed some seconds).
bool accountAccepted(const TString& user, const TString& password, const TString& remoteHost);
