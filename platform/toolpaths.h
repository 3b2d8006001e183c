// Where the helper tools that the programs run are found.
//
// Each tool has a fixed path, resolved like every fixed path of the system (platform/paths.h, so
// TESSALY_ROOT moves it), except the programs of other packages that the share storage runs
// (nmblookup, mount.cifs, smbnetfs, fusermount), which are taken where the system installs them.
// Two settings win over it, the first that is set:
//   - setToolPath, for the whole process (tests point it at tools of their own);
//   - the environment variable TESSALY_TOOL_<NAME> (TESSALY_TOOL_VSDBUTIL, TESSALY_TOOL_BLESS,
//     TESSALY_TOOL_OPENER, TESSALY_TOOL_ELEVATION, TESSALY_TOOL_SYSTEMCTL, TESSALY_TOOL_SUPERVISOR,
//     TESSALY_TOOL_NMBLOOKUP, TESSALY_TOOL_MOUNT_CIFS, TESSALY_TOOL_SMBNETFS, TESSALY_TOOL_FUSERMOUNT),
//     for a developer running the programs from a build folder. A privileged process started for
//     another account never sees that account's variables (platform/authorization.h).
//
// All functions are thread-safe.
#pragma once

#include <string>

namespace platform {

enum class ESystemTool {
  volumeOwnership,  // switches and reports a volume's ownership setting; fixed path "/usr/lib/tessaly/vsdbutil"
  bless,            // makes a copied volume startable; fixed path "/usr/lib/tessaly/bless"
  urlOpener,        // opens a web address in the user's browser; fixed path "/usr/bin/xdg-open"
  elevation,        // runs its arguments as root once an administrator agreed; fixed path "/usr/bin/pkexec"
  serviceControl,   // the service manager's control tool where systemd runs; fixed path "/usr/bin/systemctl"
  supervisor,       // keeps the helper daemon running elsewhere; fixed path "/usr/lib/tessaly/supervisor"
  netbiosLookup,    // finds a computer's address by its NetBIOS name; fixed path "/usr/bin/nmblookup"
  cifsMount,        // mounts an SMB share through the kernel; fixed path "/sbin/mount.cifs"
  smbnetfs,         // mounts the SMB network as a FUSE file system; fixed path "/usr/bin/smbnetfs"
  fuseUnmount,      // unmounts a FUSE file system without root rights; fixed path "/usr/bin/fusermount"
};

// The absolute path to run the tool from.
std::string toolPath(ESystemTool tool);

// Sets the tool's path for the whole process; an empty path removes the setting.
void setToolPath(ESystemTool tool, const std::string& path);

// Whether this process runs in a desktop session the opener can show things in (DISPLAY or
// WAYLAND_DISPLAY set and not empty). Without one, the opener has nowhere to open a file viewer.
bool desktopSessionPresent();

}  // namespace platform
