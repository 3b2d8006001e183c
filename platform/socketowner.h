// Which account owns the other end of a TCP connection that comes from this computer.
//
// A loopback peer's process runs on this computer, so the kernel knows the account that owns its
// socket. (The credentials passed on local sockets do not exist for TCP.)
#pragma once

#include <sys/types.h>

namespace platform {

// The owner of the peer socket of the connected IPv4 TCP socket `descriptor`: the socket whose
// local end is this connection's remote end and whose remote end is this connection's local end.
// The kernel is asked for that one socket by its exact ends (socket diagnostics over netlink), so
// other connections opening and closing meanwhile cannot hide it; only when the kernel refuses that
// query is its text table read instead. A socket that no descriptor holds (its process closed it and
// the kernel ends the connection alone, or the connection is still being opened) names no owner.
// Returns 0 with uid filled, ENOENT when no such socket exists (the peer is on another computer or
// has gone, or closed its end), or the errno of reading the addresses or the table.
// Any thread may call it.
int tcpPeerOwner(int descriptor, uid_t& uid);

// The kernel's number (inode) of the IPv4 TCP socket that listens on `port` (on any address), from
// the kernel's list of listening sockets (the text table when the kernel refuses that query): a
// process that starts listening anew gets a new one. Returns 0 with `inode` filled, ENOENT when
// nothing listens there, or the errno of reading the table. Any thread may call it.
int tcpListenerInode(int port, unsigned long& inode);

}  // namespace platform
