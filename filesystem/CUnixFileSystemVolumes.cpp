// Mount points and the description of a volume. Bootable copies and the ownership setting of a volume
// are in CUnixFileSystemBootable.cpp.
#include <errno.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <string>
#include <vector>

#include "filesystem/CUnixFileSystem.h"
#include "filesystem/mountpoints.h"
#include "filesystem/unixstatus.h"
#include "foundation/pathutil.h"
#include "platform/partitions.h"
#include "platform/volumes.h"

void CUnixFileSystem::getMountPoints(const TString&, list<TString>& mountPoints, list<int32_t>& devices,
                                     EErrorCode& status) {
  checkVolume(status);
  if (status.isFailure()) return;
  reconnectLoop(
      [&](EErrorCode& s) {
        std::vector<platform::SMountEntry> entries;
        const int error =
            m_mountTablePath.empty() ? platform::readMountTable(entries) : platform::readMountTable(entries, m_mountTablePath);
        if (error) {
          // The kept text names the macOS mount-table call; here the table is /proc/self/mountinfo.
          setErrnoStatus(s, error, "getmntinfo should return >=1");
          return;
        }
        for (const platform::SMountEntry& entry : entries) {
          struct stat st;
          if (stat(entry.mountPoint.c_str(), &st) != 0) continue;
          mountPoints.addTail(withoutTrailingSlash(TString(entry.mountPoint.c_str())).c_str());
          // The same 32-bit form statNode gives a node's device, so the two compare.
          devices.addTail(static_cast<int32_t>(static_cast<uint32_t>(st.st_dev)));
        }
        s.clear();
      },
      status);
}

void CUnixFileSystem::statMountPoint(const TString& path, map<TString, TString>& attributes, EErrorCode& status) {
  TString local;
  if (!beginOperation(path, "cannot stat mount points, ", local, status)) return;
  reconnectLoop(
      [&](EErrorCode& s) {
        platform::SVolumeDescription volume;
        if (int error = platform::describeVolume(local.c_str(), volume)) {
          // statfs here is statvfs and the mount table (platform/volumes.h).
          setErrnoStatus(s, error, "cannot statfs for mount point: %s", local.c_str());
          return;
        }
        struct statvfs space;
        if (statvfs(local.c_str(), &space) != 0) {
          setErrnoStatus(s, errno, "cannot statvfs for mount point: %s", local.c_str());
          return;
        }
        const int caseSensitive = platform::caseSensitivity(local.c_str());
        if (caseSensitive < 0) {
          setErrnoStatus(s, errno, "cannot pathconf for mount point: %s", local.c_str());
          return;
        }
        TString mountPoint;
        mountPointWithPath(this, path, mountPoint, s);
        if (s.isFailure()) {
          s.addPrefix("cannot stat mount point");
          return;
        }
        if (mountPoint.isEmpty()) mountPoint = "/";

        // Everything is known before the caller's map changes, so a failure leaves it as it was.
        const long long unit = static_cast<long long>(space.f_frsize);
        attributes["attr_freespace"] = TString("%lli", static_cast<long long>(space.f_bfree) * unit);
        attributes["attr_availspace"] = TString("%lli", static_cast<long long>(space.f_bavail) * unit);
        attributes["attr_totalspace"] = TString("%lli", static_cast<long long>(space.f_blocks) * unit);
        attributes["attr_ftype"] = volume.typeName.c_str();
        attributes["attr_fdev"] = volume.source.c_str();
        attributes["journaled"] = volume.journaled ? "yes" : "no";
        attributes["case-sensitive"] = caseSensitive > 0 ? "yes" : "no";

        // Not finding the partition scheme is part of the description, not a failure.
        std::string scheme, failure;
        if (platform::partitionScheme(mountPoint.c_str(), scheme, failure))
          attributes["part_scheme"] = scheme.c_str();
        else
          attributes["part_scheme_err"] = failure.c_str();
        s.clear();
      },
      status);
}
