// Access control lists of a node as one text, never following a final symbolic link.
//
// The text holds the entries of the node's access list, one per line, with numeric user and group
// ids ("user::rw-", "user:65534:r--", "group::r--", "mask::r--", "other::r--"); for a folder with a
// default list (what new items inside inherit), its entries follow, each line beginning with
// "default:". Lines are separated by "\n"; there is no line feed at the end. A node has an ACL when
// its access list says more than its permission bits or when it has a default list. Symbolic links
// carry no ACL on this system.
#pragma once

#include <string>

namespace platform {

// Which step of reading or applying an ACL failed.
enum EAclStep {
  aclStepRead,     // the list could not be read from the node
  aclStepText,     // the list could not be turned into text
  aclStepRelease,  // the list or its text could not be released
  aclStepParse,    // the text is not a valid list
  aclStepApply,    // the list could not be set on the node
};

// Reads the node's ACL text into `text`. `present` is false (and `text` unchanged) when the node has
// no ACL, is a symbolic link, is missing, or lies on a file system that keeps no ACLs. Returns 0, or an
// errno value with `failedStep` telling where. Any thread may call it.
int readAclText(const char* path, std::string& text, bool& present, EAclStep& failedStep);

// Applies an ACL text of the form above: its access lines replace the node's access list (which also
// sets the permission bits the list implies); on a folder its "default:" lines replace the default
// list, and a text without them removes it. Default lines for any other node are ignored, and so is
// the whole text for a symbolic link. Returns 0, or an errno value with `failedStep` telling where.
// Any thread may call it.
int applyAclText(const char* path, const std::string& text, EAclStep& failedStep);

}  // namespace platform
